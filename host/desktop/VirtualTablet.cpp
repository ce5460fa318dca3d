/*
 * Makes the virtual pen tablet and works out the name and product id it carries. Create enables
 * the axes, keys and other codes of the pen translation and remembers name and product, which
 * Remake gives to a replacement of another size.
 */
#include "VirtualTablet.h"

#include <libevdev/libevdev.h>

namespace host {

namespace {
constexpr size_t kMaxName = 79;  // the kernel keeps 80 bytes of a uinput device's name
}  // namespace

std::string virtual_tablet_name(const std::string& model) {
    std::string tidy = model;
    // An empty or one-character model simply compares unequal here, so nothing is erased.
    if (tidy.compare(0, 2, "~#") == 0)
        tidy.erase(0, 2);
    for (char& c : tidy)
        if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    // Traced through, "~#UD-1212-R00," loses its first two characters, its comma becomes a blank,
    // and the result is "UD-1212-R00".
    std::string words;
    for (char c : tidy) {  // single blanks, none at the ends
        if (c == ' ' && (words.empty() || words.back() == ' '))
            continue;
        words += c;
    }
    // The loop above lets one blank through after a word, which may be the last character.
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    std::string name = words.empty() ? "Quorvane Pen Tablet" : "Quorvane " + words;
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    return name;
}

int virtual_product(const std::string& family) {
    // One a family, each with its entry in dist/libwacom.
    static const struct {
        const char* family;
        int product;
    } kProducts[] = {{"UD", 0xFF01}, {"Graphire", 0xFF02}, {"PenPartner", 0xFF03},
                     {"KT", 0xFF04}, {"USB", 0xFF05},      {"USB-PenPartner", 0xFF06}};
    // The whole name must match, so "USB" does not catch "USB-PenPartner".
    for (const auto& row : kProducts) {
        if (family == row.family)
            return row.product;
    }
    return kVirtualProduct;
}

bool VirtualTablet::Create(const std::string& name, const TabletSize& size, int product,
                           std::string* error) {
    fName = name;
    fProduct = product;
    libevdev* device = Describe("tablet", name, kVirtualBus, kVirtualVendor, product, error);
    if (device == nullptr)
        return false;
    // Moved over like a mouse, not a screen under the pen.
    libevdev_enable_property(device, INPUT_PROP_POINTER);
    for (const PenAxis& axis : pen_axes(size).axes) {
        input_absinfo info{};
        info.minimum = axis.minimum;
        info.maximum = axis.maximum;
        info.resolution = axis.resolution;
        libevdev_enable_event_code(device, EV_ABS, axis.code, &info);
    }
    for (size_t i = 0; i < kPenKeyCount; i++)
        libevdev_enable_event_code(device, EV_KEY, kPenKeys[i], nullptr);
    for (size_t i = 0; i < kPenRelativeCount; i++)
        libevdev_enable_event_code(device, EV_REL, kPenRelative[i], nullptr);
    libevdev_enable_event_code(device, EV_MSC, kPenMisc, nullptr);

    return Make("tablet", error);
}

bool VirtualTablet::Remake(const TabletSize& size, std::string* error) {
    // Both devices exist for a moment, so the new one has another event node and DeviceNode must
    // be asked again afterwards. Swap leaves name and product alone, as they are equal on both
    // sides.
    VirtualTablet next;
    if (!next.Open(error) || !next.Create(fName, size, fProduct, error))
        return false;
    Swap(&next);  // the old device goes with `next`
    return true;
}

}  // namespace host
