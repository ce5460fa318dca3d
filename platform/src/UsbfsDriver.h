// The usbfs driver: serves the raw USB commands on a real usbfs node through the
// kernel's usbfs ioctls, for a node that no installed driver serves.
#pragma once

#include <sys/stat.h>

#include <memory>

#include <platform/Drivers.h>

namespace platform {

// The driver for the node opened as st, or null when it is no usbfs node: a character
// device of the kernel's USB device major, or any character device under the real
// /dev/bus/usb (realBusPath: the path given was that, with no device root in between).
std::shared_ptr<DeviceDriver> usbfs_driver_for(const struct stat& st, bool realBusPath);

}  // namespace platform
