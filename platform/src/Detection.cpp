/*
 * Keeps one observer for detection reports and one for taken counts, each behind its own mutex,
 * and calls them on the reporting thread.
 */
#include <platform/Detection.h>

#include <mutex>

namespace {
std::mutex gObserverLock;
platform::DetectionObserver gObserver;
std::mutex gTakenLock;
platform::ReportsTakenObserver gTaken;
}  // namespace

void platform::set_reports_taken_observer(ReportsTakenObserver observer) {
    std::lock_guard<std::mutex> lock(gTakenLock);
    gTaken = std::move(observer);
}

void platform::reports_taken(uint64 count) {
    std::lock_guard<std::mutex> lock(gTakenLock);
    if (gTaken)
        gTaken(count);
}

void platform::set_detection_observer(DetectionObserver observer) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    gObserver = std::move(observer);
}

void platform::report_detection(const DetectionReport& report) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    // Runs under the lock: once the setter returns, the old observer is no longer running. An
    // observer must not call its own setter.
    if (gObserver)
        gObserver(report);
}
