// The progress line: drawn on a terminal while a step lasts, wiped when it ends; and
// what the host asks of a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "base/Progress.h"
#include "base/Terminal.h"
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
    void SetColumns(int columns) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        ioctl(fMaster, TIOCSWINSZ, &size);
    }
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
    test_support::SavedEnv term("TERM");
    test_support::set_env("TERM", "xterm");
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

// Narrower than the line, the terminal gets it cut short of its last column, as a
// wrapped line would leave a copy of itself at every redraw.
TEST(ProgressLineTest, FitsANarrowTerminal) {
    test_support::SavedEnv term("TERM");
    test_support::set_env("TERM", "xterm");
    TerminalStderr terminal;
    ASSERT_TRUE(terminal.Valid());
    terminal.SetColumns(20);
    {
        host::ProgressLine progress("waiting for a tablet on /dev/ttyUSB0");
        ASSERT_TRUE(test_support::wait_until([&] {
            return terminal.Read().find("\rwaiting for a table\033[K") != std::string::npos;
        }));
    }
}

// A terminal that cannot go back over a line is told once, in a line of its own, and
// gets no escape sequence.
TEST(ProgressLineTest, ADumbTerminalGetsOneLine) {
    test_support::SavedEnv term("TERM");
    test_support::set_env("TERM", "dumb");
    TerminalStderr terminal;
    ASSERT_TRUE(terminal.Valid());
    {
        host::ProgressLine progress("looking for the tablet");
        ASSERT_TRUE(test_support::wait_until([&] {
            return terminal.Read().find("looking for the tablet...") != std::string::npos;
        }));
    }
    std::string text = terminal.Read();
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), text.size() - 2) << text;  // only the terminal's own, ending it
}

// Each SIGWINCH to the process reaches the callback, on a thread of its own.
TEST(TerminalTest, ResizeSignalCallsBackAtEverySigwinch) {
    std::atomic<int> resized{0};
    {
        host::ResizeSignal signal([&resized] { resized++; });
        kill(getpid(), SIGWINCH);
        ASSERT_TRUE(test_support::wait_until([&] { return resized == 1; }));
        kill(getpid(), SIGWINCH);
        ASSERT_TRUE(test_support::wait_until([&] { return resized == 2; }));
    }
    EXPECT_EQ(resized, 2);  // ending it is no resize
}

}  // namespace
