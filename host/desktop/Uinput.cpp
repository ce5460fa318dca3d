/*
 * Opens the uinput node, builds a libevdev description, has the kernel make a device from it and
 * writes event batches to that device. The order is Open, Describe, whatever a subclass enables,
 * then Make; Write returns false until Make has succeeded. The object owns the descriptor, the
 * description and the device.
 */
#include "Uinput.h"

#include <errno.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <platform/DeviceRoot.h>

#include <cstring>
#include <utility>

namespace host {

namespace {
const char kReadme[] = "see THE DESKTOP in man quorvane";
}  // namespace

bool open_uinput(int* fd, std::string* path, std::string* error) {
    *path = platform::resolve_device_path("/dev/uinput");
    *fd = open(path->c_str(), O_RDWR | O_CLOEXEC);
    if (*fd >= 0)
        return true;
    // Saved at once, since building the messages below may change errno.
    int why = errno;
    if (why == ENOENT)
        *error = "/dev/uinput is missing: load the uinput module (sudo modprobe uinput); " +
                 std::string(kReadme);
    else if (why == EACCES || why == EPERM)
        *error =
            "/dev/uinput is not writable for this user: install the udev rule or join "
            "its group; " +
            std::string(kReadme);
    else
        *error = "cannot open /dev/uinput: " + std::string(strerror(why)) + "; " + kReadme;
    return false;
}

bool write_events(int fd, const std::vector<EvdevEvent>& events, std::vector<input_event>* batch) {
    if (events.empty())
        return true;
    batch->resize(events.size());
    for (size_t i = 0; i < events.size(); i++) {
        input_event& out = (*batch)[i];
        // The buffer is reused, so each entry is cleared, its time included, and nothing of an
        // earlier batch goes out.
        out = input_event{};
        out.type = events[i].type;
        out.code = events[i].code;
        out.value = events[i].value;
    }
    const char* bytes = reinterpret_cast<const char*>(batch->data());
    size_t left = batch->size() * sizeof(input_event);
    // A short write goes on from where it stopped and an interrupted one is tried again. A result
    // of 0 counts as failure, as the loop would otherwise make no progress.
    while (left > 0) {
        ssize_t n = write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

UinputDevice::~UinputDevice() {
    // The uinput device goes first because destroying it still uses the descriptor. This class
    // opened that descriptor itself, so libevdev leaves the closing to it.
    if (fUinput != nullptr)
        libevdev_uinput_destroy(fUinput);
    if (fDevice != nullptr)
        libevdev_free(fDevice);
    if (fFd >= 0)
        close(fFd);
}

bool UinputDevice::Open(std::string* error) {
    return open_uinput(&fFd, &fPath, error);
}

libevdev* UinputDevice::Describe(const char* what, const std::string& name, int bus, int vendor,
                                 int product, std::string* error) {
    fDevice = libevdev_new();
    if (fDevice == nullptr) {
        *error = std::string("cannot make the virtual ") + what + ": out of memory";
        return nullptr;
    }
    libevdev_set_name(fDevice, name.c_str());
    libevdev_set_id_bustype(fDevice, bus);
    libevdev_set_id_vendor(fDevice, vendor);
    libevdev_set_id_product(fDevice, product);
    libevdev_set_id_version(fDevice, 1);
    return fDevice;
}

bool UinputDevice::Make(const char* what, std::string* error) {
    // A failure comes back as a negative errno, so its sign is turned for strerror.
    int result = libevdev_uinput_create_from_device(fDevice, fFd, &fUinput);
    if (result < 0) {
        // Write, DeviceNode and the destructor all take null to mean that no device was made.
        fUinput = nullptr;
        *error = std::string("cannot make the virtual ") + what + " on " + fPath + ": " +
                 strerror(-result);
        return false;
    }
    return true;
}

// The batch buffer stays behind: it is scratch space that each write fills afresh.
void UinputDevice::Swap(UinputDevice* other) {
    std::swap(fFd, other->fFd);
    std::swap(fPath, other->fPath);
    std::swap(fDevice, other->fDevice);
    std::swap(fUinput, other->fUinput);
}

bool UinputDevice::Write(const std::vector<EvdevEvent>& events) {
    if (fUinput == nullptr)
        return false;
    return write_events(libevdev_uinput_get_fd(fUinput), events, &fBatch);
}

std::string UinputDevice::DeviceNode() const {
    const char* node = fUinput != nullptr ? libevdev_uinput_get_devnode(fUinput) : nullptr;
    return node != nullptr ? node : "";
}

}  // namespace host
