// A progress line on standard error while a long step runs (USB detection's two-second
// watch, serial detection's pauses): drawn only when standard error is a terminal, only
// once the step has taken a moment, and wiped when it ends.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace host {

class ProgressLine {
public:
    explicit ProgressLine(std::string text);
    ~ProgressLine();  // ends the step: the line is wiped
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // What the line says from its next redraw on; from any thread.
    void SetText(std::string text);

private:
    void Run();

    std::mutex fLock;
    std::condition_variable fChanged;
    std::string fText;
    bool fDone = false;
    std::thread fThread;  // none when standard error is no terminal
};

}  // namespace host
