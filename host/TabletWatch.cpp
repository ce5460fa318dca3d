#include "TabletWatch.h"

#include <unistd.h>

#include <platform/DeviceRoot.h>

#include <cstring>

namespace host {

namespace {
bool take(const std::string& text, const char* prefix, std::string* value) {
    size_t n = strlen(prefix);
    if (text.compare(0, n, prefix) != 0)
        return false;
    *value = text.substr(n);
    return true;
}
}  // namespace

void TabletWatch::LogLine(const std::string& line) {
    std::string text = line;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::lock_guard<std::mutex> lock(fLock);
    if (take(text, "Checking for Tablet at ", &fCandidate) ||
        take(text, "Found Wacom tablet at ", &fCandidate))
        return;
    if (take(text, "Tablet model: ", &fModel)) {
        // A name that is not there as such (a port of the original OS's numbering,
        // opened as the built-in line it maps to) has no node to watch.
        std::string node = platform::resolve_device_path(fCandidate.c_str());
        fNode = access(node.c_str(), F_OK) == 0 ? node : "";
    }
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
