// The progress line: drawn on a terminal while a step lasts, wiped when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/Progress.h"
#include "test_support.h"

namespace {

// Standard error on the slave of a pty for the life of the object.
class TerminalStderr {
public:
    TerminalStderr() {
        fMaster = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0 ||
            ptsname_r(fMaster, name, sizeof(name)) != 0)
            return;
        fSlave = open(name, O_RDWR | O_NOCTTY);
        fflush(stderr);
        fSaved = dup(2);
        dup2(fSlave, 2);
    }
    ~TerminalStderr() {
        if (fSaved >= 0) {
            dup2(fSaved, 2);
            close(fSaved);
        }
        for (int fd : {fSlave, fMaster}) {
            if (fd >= 0)
                close(fd);
        }
    }
    bool Valid() const { return fSaved >= 0; }
    // Everything the terminal got so far.
    const std::string& Read() {
        pollfd pfd = {fMaster, POLLIN, 0};
        char buffer[256];
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = read(fMaster, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            fText.append(buffer, static_cast<size_t>(n));
        }
        return fText;
    }

private:
    int fMaster = -1;
    int fSlave = -1;
    int fSaved = -1;
    std::string fText;
};

TEST(ProgressLineTest, DrawnOnATerminalWhileTheStepLastsThenWiped) {
    TerminalStderr terminal;
    ASSERT_TRUE(terminal.Valid());
    {
        host::ProgressLine progress("looking for the tablet");
        ASSERT_TRUE(test_support::wait_until([&] {
            return terminal.Read().find("\rlooking for the tablet... ") != std::string::npos;
        }));
        progress.SetText("looking for the tablet on usb");
        ASSERT_TRUE(test_support::wait_until([&] {
            return terminal.Read().find("\rlooking for the tablet on usb... ") != std::string::npos;
        }));
    }
    std::string text = terminal.Read();
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
}

}  // namespace
