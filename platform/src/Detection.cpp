/*
 * Holds the process's observers and calls them on whichever thread reports. Each kind has its own
 * mutex, held while an observer is changed and also while it runs. A setter therefore waits for a
 * call in progress, and an observer that sets, adds or removes one of its own kind from inside its
 * call would deadlock.
 */
#include <platform/Detection.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {
std::mutex gObserverLock;
platform::DetectionObserver gObserver;
std::mutex gProximityLock;
platform::ProximityObserver gProximity;
// Held while the observers are called, so that one removed is not running.
std::mutex gTakenLock;
std::vector<std::pair<int32, platform::ReportsTakenObserver>> gTaken;
// Incremented before use, so the first id is 1.
int32 gLastTaken = 0;
}  // namespace

int32 platform::add_reports_taken_observer(ReportsTakenObserver observer) {
    std::lock_guard<std::mutex> lock(gTakenLock);
    gTaken.emplace_back(++gLastTaken, std::move(observer));
    return gLastTaken;
}

void platform::remove_reports_taken_observer(int32 id) {
    std::lock_guard<std::mutex> lock(gTakenLock);
    for (auto it = gTaken.begin(); it != gTaken.end(); ++it) {
        if (it->first == id) {
            // The erase invalidates the iterator, so the loop must end here; ids are not shared,
            // so one match is enough.
            gTaken.erase(it);
            return;
        }
    }
}

void platform::reports_taken(uint64 count) {
    std::lock_guard<std::mutex> lock(gTakenLock);
    for (const auto& [id, observer] : gTaken) {
        // An empty function still gets an id; calling it would throw std::bad_function_call.
        if (observer)
            observer(count);
    }
}

void platform::set_proximity_observer(ProximityObserver observer) {
    std::lock_guard<std::mutex> lock(gProximityLock);
    gProximity = std::move(observer);
}

void platform::report_proximity(const ProximityReport& report) {
    std::lock_guard<std::mutex> lock(gProximityLock);
    if (gProximity)
        gProximity(report);
}

void platform::set_detection_observer(DetectionObserver observer) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    gObserver = std::move(observer);
}

void platform::report_detection(const DetectionReport& report) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    if (gObserver)
        gObserver(report);
}
