#include "TabletWatch.h"

#include <unistd.h>

#include <platform/DeviceRoot.h>

namespace host {

void TabletWatch::Detected(const platform::DetectionReport& report) {
    if (report.stage != platform::DetectionReport::Stage::kFound)
        return;
    // A name that is not there as such (a port of the original OS's numbering, opened
    // as the built-in line it maps to) has no node to watch.
    std::string node = platform::resolve_device_path(report.node.c_str());
    std::lock_guard<std::mutex> lock(fLock);
    fModel = report.model;
    fNode = access(node.c_str(), F_OK) == 0 ? node : "";
}

std::string TabletWatch::Model() {
    std::lock_guard<std::mutex> lock(fLock);
    return fModel;
}

bool TabletWatch::Present() {
    std::string node;
    {
        std::lock_guard<std::mutex> lock(fLock);
        node = fNode;
    }
    return node.empty() || access(node.c_str(), F_OK) == 0;
}

}  // namespace host
