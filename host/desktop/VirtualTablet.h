// The thin end of quorvane run: a virtual pen tablet that the kernel makes through
// /dev/uinput (with libevdev), and a writer of evdev frames to it.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

#include "PenTranslator.h"
#include "Uinput.h"

namespace host {

class VirtualTablet : public UinputDevice {
public:
    // Makes the device, named `name`, with the axes and keys of the translation over a
    // tablet of `size` (as the desktop sees it). Open first.
    bool Create(const std::string& name, const TabletSize& size, int product, std::string* error);
    // Makes it again, of the same name and product, at `size`: a uinput device cannot
    // change its axes. The new device is made before the old one goes, so that a
    // failure (said in *error) leaves the old one as it was.
    bool Remake(const TabletSize& size, std::string* error);
    const std::string& Name() const { return fName; }

private:
    std::string fName;
    int fProduct = 0;
};

// Identity of the virtual device. Wacom's vendor id, since a desktop's input library
// takes a tablet's puck (BTN_TOOL_MOUSE) only from Wacom's tablets, and every tablet this
// driver serves is one. The bus is USB, as the tablet database (libwacom) matches a
// device only by a USB, Bluetooth or I2C id (a serial one by no id at all), and the
// package installs an entry of each family's virtual tablet (dist/libwacom) for the
// desktops' tablet panels. The products are 0xFF01 up, one a family: Wacom numbers its
// tablets from 0x0000 (ISDV4 in 0x4xxx, AES in 0x5xxx), so no real device's entry, and
// no device quirk of libinput or udev's hwdb (which match bus, vendor and product),
// matches ours, and ours matches no real device.
constexpr int kVirtualBus = BUS_USB;
constexpr int kVirtualVendor = 0x056A;
constexpr int kVirtualProduct = 0xFF00;  // a family with no entry

// The product of the virtual tablet of a detection's family ("UD", "USB-PenPartner"...).
int virtual_product(const std::string& family);

// "Quorvane" and the model, tidied of the serial reply's framing ("~#", trailing commas).
std::string virtual_tablet_name(const std::string& model);

}  // namespace host
