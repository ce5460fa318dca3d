// The host's copy of the add-on's log: a standard error that nobody reads never holds
// the thread that logs; what does not fit is dropped and said once the stream moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "base/LogMirror.h"
#include "out/FdOutput.h"

namespace {

TEST(LogMirror, AStreamNobodyReadsDropsAndCountsInsteadOfBlocking) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe already full, as one nobody has read for a while.
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    for (char c = 'f'; ::write(pipeFds[1], &c, 1) == 1;)
        filled++;
    fcntl(pipeFds[1], F_SETFL, 0);
    std::string read;
    {
        host::FdOutput buffer(pipeFds[1]);
        std::ostream out(&buffer);
        host::LogMirror mirror(out, 16);
        // Far more than the pipe and the queue hold: every Add returns at once (were
        // one to wait on the pipe, this loop would never end).
        const std::string line(100, 'x');
        for (int i = 0; i < 2000; i++)
            mirror.Add(line);
        EXPECT_GT(mirror.Dropped(), 1000u);
        EXPECT_FALSE(mirror.Flush(1000)) << "the pipe is full: nothing can have been written";

        // Read from now on: the rest is written, with the count of what was dropped.
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        char chunk[4096];
        while (!mirror.Flush(1000)) {
            ssize_t n = ::read(pipeFds[0], chunk, sizeof(chunk));
            if (n > 0)
                read.append(chunk, static_cast<size_t>(n));
        }
        mirror.Add("Graphire tablet detected");
        // Once the mirror is gone, its last line is in the pipe.
    }
    close(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, 0);
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof(chunk))) > 0;)
        read.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    ASSERT_GT(read.size(), filled + 25);
    EXPECT_EQ(read.substr(0, filled), std::string(filled, 'f'));
    EXPECT_NE(read.find(" of the add-on's log lines dropped: standard error did not keep up\n"),
              std::string::npos);
    EXPECT_EQ(read.substr(read.size() - 25), "Graphire tablet detected\n");
}

}  // namespace
