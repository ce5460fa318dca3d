#include <platform/Detection.h>

#include <mutex>

namespace {
std::mutex gObserverLock;
platform::DetectionObserver gObserver;
std::mutex gProximityLock;
platform::ProximityObserver gProximity;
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
