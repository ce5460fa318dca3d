// The descriptor table and the driver registry behind platform::open/ioctl/close.
#include <platform/Drivers.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <platform/DeviceRoot.h>
#include "UsbfsDriver.h"

namespace {

using NodeKey = std::pair<dev_t, ino_t>;

// One open descriptor. Calls in flight hold a reference, so the driver's Free runs
// only after the last of them has returned, whichever thread that is.
struct Descriptor {
    std::shared_ptr<platform::DeviceDriver> driver;  // null: an ordinary file
    void* cookie = nullptr;

    ~Descriptor() {
        if (driver)
            driver->Free(cookie);
    }
};

std::mutex gLock;  // guards both maps; never held while a driver runs
std::map<NodeKey, std::shared_ptr<platform::DeviceDriver>> gDrivers;
std::map<int, std::shared_ptr<Descriptor>> gDescriptors;

std::shared_ptr<Descriptor> lookup(int fd) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gDescriptors.find(fd);
    return it == gDescriptors.end() ? nullptr : it->second;
}

}  // namespace

status_t platform::install_device_driver(const char* path, std::shared_ptr<DeviceDriver> driver) {
    if (path == nullptr || !driver)
        return B_BAD_VALUE;
    std::string resolved = resolve_device_path(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0)
        return B_ENTRY_NOT_FOUND;
    std::lock_guard<std::mutex> lock(gLock);
    auto inserted = gDrivers.emplace(NodeKey(st.st_dev, st.st_ino), std::move(driver));
    return inserted.second ? B_OK : B_NAME_IN_USE;
}

status_t platform::uninstall_device_driver(DeviceDriver* driver) {
    std::vector<std::shared_ptr<DeviceDriver>> removed;  // released after the lock
    std::lock_guard<std::mutex> lock(gLock);
    for (auto it = gDrivers.begin(); it != gDrivers.end();) {
        if (it->second.get() == driver) {
            removed.push_back(std::move(it->second));
            it = gDrivers.erase(it);
        } else {
            ++it;
        }
    }
    return removed.empty() ? B_ENTRY_NOT_FOUND : B_OK;
}

int platform::open(const char* path, int mode) {
    if (path == nullptr)
        return B_BAD_VALUE;
    std::string resolved = resolve_device_path(path);
    // The OS's access modes (0, 1, 2) are Linux's; no other flag is given a meaning.
    int fd = ::open(resolved.c_str(), (mode & O_ACCMODE) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno > 0 ? -errno : B_ERROR;

    auto descriptor = std::make_shared<Descriptor>();
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        {
            std::lock_guard<std::mutex> lock(gLock);
            auto it = gDrivers.find(NodeKey(st.st_dev, st.st_ino));
            if (it != gDrivers.end())
                descriptor->driver = it->second;
        }
        // A real usbfs node that no installed driver serves.
        if (!descriptor->driver) {
            bool realBus = resolved == path && strncmp(path, "/dev/bus/usb/", 13) == 0;
            descriptor->driver = usbfs_driver_for(st, realBus);
        }
    }
    if (descriptor->driver) {
        status_t status =
            descriptor->driver->Open(resolved.c_str(), fd, mode & O_ACCMODE, &descriptor->cookie);
        if (status != B_OK) {
            descriptor->driver.reset();  // nothing to free: the open never happened
            ::close(fd);
            return status < 0 ? status : B_ERROR;
        }
    }
    std::lock_guard<std::mutex> lock(gLock);
    gDescriptors[fd] = std::move(descriptor);
    return fd;
}

status_t platform::ioctl(int fd, uint32 op, void* buffer, size_t size) {
    std::shared_ptr<Descriptor> descriptor = lookup(fd);
    if (!descriptor)
        return B_BAD_VALUE;
    if (!descriptor->driver)
        return B_DEV_INVALID_IOCTL;
    return descriptor->driver->Control(descriptor->cookie, op, buffer, size);
}

status_t platform::cancel_io(int fd) {
    std::shared_ptr<Descriptor> descriptor = lookup(fd);
    if (!descriptor)
        return B_BAD_VALUE;
    if (descriptor->driver)
        descriptor->driver->Cancel(descriptor->cookie);
    return B_OK;
}

status_t platform::set_io_timeout(int fd, bigtime_t timeout) {
    std::shared_ptr<Descriptor> descriptor = lookup(fd);
    if (!descriptor)
        return B_BAD_VALUE;
    if (!descriptor->driver)
        return B_DEV_INVALID_IOCTL;
    return descriptor->driver->SetTimeout(descriptor->cookie, timeout);
}

status_t platform::close(int fd) {
    std::shared_ptr<Descriptor> descriptor;
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gDescriptors.find(fd);
        if (it == gDescriptors.end())
            return B_BAD_VALUE;
        descriptor = std::move(it->second);
        gDescriptors.erase(it);
    }
    if (descriptor->driver)
        descriptor->driver->Close(descriptor->cookie);
    // The number is free for reuse only now, after it left the table.
    ::close(fd);
    return B_OK;
}
