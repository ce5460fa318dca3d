#include "TabletWatch.h"

namespace host {

void TabletWatch::Detected(const platform::DetectionReport& report) {
    if (report.stage != platform::DetectionReport::Stage::kFound)
        return;
    std::lock_guard<std::mutex> lock(fLock);
    fModel = report.model;
}

std::string TabletWatch::Model() {
    std::lock_guard<std::mutex> lock(fLock);
    return fModel;
}

}  // namespace host
