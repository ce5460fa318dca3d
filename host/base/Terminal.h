// What the terminal a command writes to can do: its size, whether it moves the cursor,
// and a call when it is resized.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace host {

struct TerminalSize {
    int columns = 0;  // 0: not known (not a terminal), no limit
    int rows = 0;
};

// The size of the terminal fd is on; zeros when it is none or will not say.
TerminalSize terminal_size(int fd);

// Whether $TERM names a terminal that takes cursor and erase sequences: not unset,
// empty or "dumb", where they would show as junk.
bool terminal_moves_cursor();

// Calls onResize on a thread of its own at every SIGWINCH while it lives. SIGWINCH is
// blocked in the thread that makes it and so in every thread made after it, which
// keeps the signal from interrupting anyone's system calls; make it before the run's
// threads. A resize the threads made earlier happen to take is lost, so a caller also
// asks for the size whenever it draws.
class ResizeSignal {
public:
    explicit ResizeSignal(std::function<void()> onResize);
    ~ResizeSignal();
    ResizeSignal(const ResizeSignal&) = delete;
    ResizeSignal& operator=(const ResizeSignal&) = delete;

private:
    std::function<void()> fOnResize;
    std::atomic<bool> fEnding{false};
    std::thread fThread;
};

}  // namespace host
