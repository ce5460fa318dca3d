/*
 * Lists the device nodes below the USB directory by walking it afresh on each call, and answers
 * what an opened device is by asking the roster.
 */
#include "UsbNodes.h"

#include <platform/DeviceRoot.h>

#include <algorithm>
#include <filesystem>

#include "Device.h"
#include "TabletRoster.h"

namespace host {

std::vector<std::string> usb_nodes() {
    namespace fs = std::filesystem;
    const std::string base = "/dev/bus/usb";
    fs::path top = platform::resolve_device_path(base.c_str());
    std::vector<std::string> nodes;
    std::error_code error;
    // A missing directory sets the error, so the loop never runs and the list is empty.
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
    for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error))
            continue;
        // The device root is left out: /tmp/r/dev/bus/usb/001/002 under root /tmp/r becomes
        // /dev/bus/usb/001/002.
        nodes.push_back(base + "/" + it->path().lexically_relative(top).string());
    }
    // Directory iteration has no specified order.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

bool is_tablet_for_driver(const USBDevice& device) {
    return Roster::IsTablet(device);
}

bool is_hub(const USBDevice& device) {
    return Roster::IsHub(device);
}

}  // namespace host
