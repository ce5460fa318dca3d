/*
 * Builds a virtual keyboard or mouse on the node Open provided, according to the kind fixed at
 * construction. Create describes the device, enables the codes it may send and leaves it to Make
 * to have the kernel create it.
 */
#include "VirtualInput.h"

#include <libevdev/libevdev.h>

namespace host {

const uint16_t kMouseButtons[3] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
const uint16_t kMouseRelative[6] = {
    REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};

bool VirtualInput::Create(const std::string& name, std::string* error) {
    const char* what = fKind == Kind::kKeyboard ? "keyboard" : "mouse";
    libevdev* device =
        Describe(what, name, BUS_VIRTUAL, 0,
                 fKind == Kind::kKeyboard ? kVirtualKeyboardProduct : kVirtualMouseProduct, error);
    if (device == nullptr)
        return false;
    if (fKind == Kind::kKeyboard) {
        // Every key a shortcut can name, and no button: a device with buttons would be
        // taken for a pointer or a joystick.
        for (unsigned code = 1; code <= KEY_MAX; code++) {
            // Buttons lie in three stretches among the keys: BTN_MISC up to just before KEY_OK,
            // the four d-pad directions, and all from BTN_TRIGGER_HAPPY up. The codes between them
            // are keys and stay enabled.
            bool button = (code >= BTN_MISC && code < KEY_OK) ||
                          (code >= BTN_DPAD_UP && code <= BTN_DPAD_RIGHT) ||
                          code >= BTN_TRIGGER_HAPPY;
            if (!button)
                libevdev_enable_event_code(device, EV_KEY, code, nullptr);
        }
    } else {
        libevdev_enable_property(device, INPUT_PROP_POINTER);
        for (uint16_t button : kMouseButtons)
            libevdev_enable_event_code(device, EV_KEY, button, nullptr);
        for (uint16_t axis : kMouseRelative)
            libevdev_enable_event_code(device, EV_REL, axis, nullptr);
    }
    return Make(what, error);
}

}  // namespace host
