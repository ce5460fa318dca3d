#include <platform/Detection.h>

#include <mutex>

namespace {
std::mutex gObserverLock;
platform::DetectionObserver gObserver;
}  // namespace

void platform::set_detection_observer(DetectionObserver observer) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    gObserver = std::move(observer);
}

void platform::report_detection(const DetectionReport& report) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    if (gObserver)
        gObserver(report);
}
