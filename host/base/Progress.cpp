#include "Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Terminal.h"

namespace host {

namespace {
// A step that ends sooner shows nothing; the line is redrawn this often.
constexpr auto kShowAfter = std::chrono::milliseconds(300);
constexpr auto kRedraw = std::chrono::milliseconds(100);

void put(const std::string& text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;  // a progress line that cannot be shown is no failure
}
}  // namespace

ProgressLine::ProgressLine(std::string text) : fText(std::move(text)) {
    if (isatty(STDERR_FILENO))
        fThread = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fDone = true;
        fChanged.notify_all();
    }
    if (fThread.joinable())
        fThread.join();
}

void ProgressLine::SetText(std::string text) {
    std::lock_guard<std::mutex> lock(fLock);
    fText = std::move(text);
}

void ProgressLine::Run() {
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(fLock);
    if (fChanged.wait_until(lock, start + kShowAfter, [&] { return fDone; }))
        return;
    int columns = terminal_size(STDERR_FILENO).columns;
    if (!terminal_moves_cursor()) {
        // A terminal that cannot go back over the line is told once, in a line.
        std::string line = fText + "...";
        if (columns > 0 && line.size() >= static_cast<size_t>(columns))
            line.resize(static_cast<size_t>(columns - 1));
        put(line + "\n");
        return;
    }
    while (!fDone) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char elapsed[32];
        snprintf(elapsed, sizeof(elapsed), "... %.1f s", seconds);
        // \r and "erase to the end of the line" redraw it in place; a line as wide as
        // the terminal would wrap and leave a copy behind at every redraw.
        std::string line = fText + elapsed;
        columns = terminal_size(STDERR_FILENO).columns;
        if (columns > 0 && line.size() >= static_cast<size_t>(columns))
            line.resize(static_cast<size_t>(columns - 1));
        put("\r" + line + "\033[K");
        fChanged.wait_for(lock, kRedraw, [&] { return fDone; });
    }
    put("\r\033[K");
}

}  // namespace host
