// The end of a simulated tablet's script, for the run it plays into.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Shutdown.h"

namespace host {

// Tells a run when its simulated tablet has sent the last step of its script.
class ScriptEnd {
public:
    void Reached() {
        std::lock_guard<std::mutex> lock(fLock);
        fReached = true;
        fChanged.notify_all();
    }
    // Until the run is over: once the end is reached, the event loop gets a few
    // passes to report it, then the run is asked to stop.
    void StopRunAfterEnd() {
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait(lock, [&] { return fReached || fFinished; });
        if (!fFinished &&
            !fChanged.wait_for(lock, std::chrono::milliseconds(300), [&] { return fFinished; }))
            request_stop();
    }
    void Finished() {
        std::lock_guard<std::mutex> lock(fLock);
        fFinished = true;
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fReached = false;
    bool fFinished = false;
};

}  // namespace host
