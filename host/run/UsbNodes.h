// The USB devices the driver can reach: the nodes below /dev/bus/usb (under the
// device root), as `list` shows them and `record` finds its tablet among them.
#pragma once

#include <string>
#include <vector>

class USBDevice;

namespace host {

// Every node below /dev/bus/usb, as the path the USB kit opens ("/dev/bus/usb/001/002"),
// in sorted order.
std::vector<std::string> usb_nodes();

// Whether USB detection takes the device: the tablet maker's vendor, and not a hub.
bool is_tablet_for_driver(const USBDevice& device);
// Whether USB detection counts the device a hub.
bool is_hub(const USBDevice& device);

}  // namespace host
