// A keyboard and a mouse beside the virtual tablet, for what a tablet device cannot
// carry: the keys of a button's shortcut, and the pen as a mouse (mode = relative).
// Both are made when the virtual tablet is; a desktop takes a device that sends nothing
// for one that is not there.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

#include "VirtualTablet.h"

namespace host {

class VirtualInput : public UinputDevice {
public:
    enum class Kind { kKeyboard, kMouse };

    explicit VirtualInput(Kind kind) : fKind(kind) {}

    // Makes the device: a keyboard of every key, or a mouse of three buttons, its two
    // axes and its wheels. Open first.
    bool Create(const std::string& name, std::string* error);

private:
    Kind fKind;
};

// The mouse's buttons, for tablet buttons 1, 2 and 4, and its relative axes.
extern const uint16_t kMouseButtons[3];
extern const uint16_t kMouseRelative[6];

// Identity of the keyboard and the mouse: the virtual bus and product ids of no real
// device, under no vendor, so that no quirk or tablet entry of a real device matches.
constexpr int kVirtualKeyboardProduct = 0x5157;
constexpr int kVirtualMouseProduct = 0x5158;

}  // namespace host
