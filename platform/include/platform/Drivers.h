// Device nodes and the drivers behind them.
//
// The calls a client makes are the OS's open, ioctl and close, kept in namespace
// platform so that they never shadow the C library's: platform::open(path, mode),
// platform::ioctl(fd, op, buffer, size), platform::close(fd). A path under "/dev/"
// is resolved under the device root (platform/DeviceRoot.h).
//
// Behind a node stands a driver: whoever provides one (a simulated device) installs
// it for the node's path, and every descriptor opened on that node routes its ioctls
// to it. A real usbfs node that no installed driver serves gets the usbfs driver,
// which speaks the raw USB commands in usbfs ioctls. Any other node opens as an
// ordinary file, and ioctl on it fails with B_DEV_INVALID_IOCTL. A node is known by
// the file it is (device and inode), so any spelling of its path reaches the driver.
//
// Results follow the kernel's calls rather than POSIX's -1 and errno: open gives a
// descriptor (>= 0) or a negative error, ioctl and close give B_OK or a negative
// error. Only descriptors opened by platform::open are accepted by ioctl and close.
#pragma once

#include <memory>

#include <SupportDefs.h>

enum : status_t {
    B_DEVICE_ERROR_BASE = B_GENERAL_ERROR_BASE + 0xa000,
    B_DEV_INVALID_IOCTL = B_DEVICE_ERROR_BASE + 0,
};

namespace platform {

// A driver object serves its nodes; its calls may come from any thread, and
// Control may run on several threads at once for one descriptor.
class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // A descriptor is being opened on the node at path (as resolved under the device
    // root) with the open mode's access bits. fd is the platform's own descriptor of
    // the node, which it closes at platform::close while calls may still be running:
    // a driver that needs the node afterwards keeps a dup of its own, closed in Free.
    // *cookie travels with the descriptor to the other calls. An error fails the open.
    virtual status_t Open(const char* path, int fd, int mode, void** cookie) {
        (void)path;
        (void)fd;
        (void)mode;
        *cookie = nullptr;
        return B_OK;
    }
    // One ioctl: B_OK when the driver took the command.
    virtual status_t Control(void* cookie, uint32 op, void* buffer, size_t length) = 0;
    // Every call now waiting on the descriptor returns at once (a waiting transfer
    // fails); calls made afterwards are served as usual. The default waits on
    // nothing, so there is nothing to end.
    virtual void Cancel(void* cookie) { (void)cookie; }
    // From now on a call on the descriptor that waits for its device (a transfer
    // waiting for a report) gives up after timeout µs, having moved nothing; with a
    // negative timeout it waits until the device answers, a cancel or a close comes,
    // or the device goes. B_OK when the driver took it; the default keeps the
    // driver's own wait and answers B_DEV_INVALID_IOCTL.
    virtual status_t SetTimeout(void* cookie, bigtime_t timeout) {
        (void)cookie;
        (void)timeout;
        return B_DEV_INVALID_IOCTL;
    }
    // The descriptor was closed; calls still running on it should give up soon.
    virtual void Close(void* cookie) { (void)cookie; }
    // The last call on the descriptor has returned: the cookie may go.
    virtual void Free(void* cookie) { (void)cookie; }
};

// The driver serves the existing node at path from now on, under every name the
// node has or gets (a link made later reaches it too). B_ENTRY_NOT_FOUND when there
// is no such node, B_NAME_IN_USE when another driver serves it already.
status_t install_device_driver(const char* path, std::shared_ptr<DeviceDriver> driver);
// The driver serves no node any more: new opens see ordinary files again, while
// descriptors already open keep it until they are closed. B_ENTRY_NOT_FOUND when it
// served none.
status_t uninstall_device_driver(DeviceDriver* driver);

int open(const char* path, int mode);
status_t ioctl(int fd, uint32 op, void* buffer, size_t size);
// Ends the calls waiting on the descriptor now (the driver's Cancel); B_BAD_VALUE for
// a descriptor platform::open did not give.
status_t cancel_io(int fd);
// The driver's SetTimeout for the descriptor; B_BAD_VALUE for a descriptor
// platform::open did not give, B_DEV_INVALID_IOCTL for an ordinary file.
status_t set_io_timeout(int fd, bigtime_t timeout);
status_t close(int fd);

}  // namespace platform
