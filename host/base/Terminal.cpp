#include "Terminal.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

namespace host {

TerminalSize terminal_size(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_col, size.ws_row};
}

bool terminal_moves_cursor() {
    const char* term = getenv("TERM");
    return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

ResizeSignal::ResizeSignal(std::function<void()> onResize) : fOnResize(std::move(onResize)) {
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, nullptr);
    // The waiting thread takes no other signal: SIGINT and SIGTERM belong to the run's
    // own signal thread, whichever is made first.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    fThread = std::thread([this, winch] {
        for (;;) {
            int sig = 0;
            if (sigwait(&winch, &sig) != 0)
                continue;
            if (fEnding)
                return;
            fOnResize();
        }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ResizeSignal::~ResizeSignal() {
    // The waiting thread ends at the next SIGWINCH, sent to it alone.
    fEnding = true;
    pthread_kill(fThread.native_handle(), SIGWINCH);
    fThread.join();
}

}  // namespace host
