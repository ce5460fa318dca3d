#include "VirtualTablet.h"

#include "Uinput.h"

#include <errno.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <platform/DeviceRoot.h>

#include <cstring>

namespace host {

namespace {
constexpr size_t kMaxName = 79;  // the kernel keeps 80 bytes of a uinput device's name
}  // namespace

std::string virtual_tablet_name(const std::string& model) {
    std::string tidy = model;
    if (tidy.compare(0, 2, "~#") == 0)
        tidy.erase(0, 2);
    for (char& c : tidy)
        if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    std::string words;
    for (char c : tidy) {  // single blanks, none at the ends
        if (c == ' ' && (words.empty() || words.back() == ' '))
            continue;
        words += c;
    }
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    std::string name = words.empty() ? "Quorvane Pen Tablet" : "Quorvane " + words;
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    return name;
}

VirtualTablet::~VirtualTablet() {
    if (fUinput != nullptr)
        libevdev_uinput_destroy(fUinput);
    if (fDevice != nullptr)
        libevdev_free(fDevice);
    if (fFd >= 0)
        close(fFd);
}

bool VirtualTablet::Open(std::string* error) {
    return open_uinput(&fFd, &fPath, error);
}

int virtual_product(const std::string& family) {
    // One a family, each with its entry in dist/libwacom.
    static const struct {
        const char* family;
        int product;
    } kProducts[] = {{"UD", 0xFF01}, {"Graphire", 0xFF02}, {"PenPartner", 0xFF03},
                     {"KT", 0xFF04}, {"USB", 0xFF05},      {"USB-PenPartner", 0xFF06}};
    for (const auto& row : kProducts) {
        if (family == row.family)
            return row.product;
    }
    return kVirtualProduct;
}

bool VirtualTablet::Create(const std::string& name, const TabletSize& size, int product,
                           std::string* error) {
    fDevice = libevdev_new();
    if (fDevice == nullptr) {
        *error = "cannot make the virtual tablet: out of memory";
        return false;
    }
    libevdev_set_name(fDevice, name.c_str());
    libevdev_set_id_bustype(fDevice, kVirtualBus);
    libevdev_set_id_vendor(fDevice, kVirtualVendor);
    libevdev_set_id_product(fDevice, product);
    libevdev_set_id_version(fDevice, 1);
    // Moved over like a mouse, not a screen under the pen.
    libevdev_enable_property(fDevice, INPUT_PROP_POINTER);
    for (const PenAxis& axis : pen_axes(size).axes) {
        input_absinfo info{};
        info.minimum = axis.minimum;
        info.maximum = axis.maximum;
        info.resolution = axis.resolution;
        libevdev_enable_event_code(fDevice, EV_ABS, axis.code, &info);
    }
    for (size_t i = 0; i < kPenKeyCount; i++)
        libevdev_enable_event_code(fDevice, EV_KEY, kPenKeys[i], nullptr);
    for (size_t i = 0; i < kPenRelativeCount; i++)
        libevdev_enable_event_code(fDevice, EV_REL, kPenRelative[i], nullptr);
    libevdev_enable_event_code(fDevice, EV_MSC, kPenMisc, nullptr);

    int result = libevdev_uinput_create_from_device(fDevice, fFd, &fUinput);
    if (result < 0) {
        fUinput = nullptr;
        *error = "cannot make the virtual tablet on " + fPath + ": " + strerror(-result);
        return false;
    }
    return true;
}

bool VirtualTablet::Write(const std::vector<EvdevEvent>& events) {
    if (fUinput == nullptr)
        return false;
    return write_events(libevdev_uinput_get_fd(fUinput), events, &fBatch);
}

std::string VirtualTablet::DeviceNode() const {
    const char* node = fUinput != nullptr ? libevdev_uinput_get_devnode(fUinput) : nullptr;
    return node != nullptr ? node : "";
}

}  // namespace host
