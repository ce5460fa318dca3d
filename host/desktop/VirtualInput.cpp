#include "VirtualInput.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cstring>

#include "Uinput.h"

namespace host {

const uint16_t kMouseButtons[3] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
const uint16_t kMouseRelative[6] = {
    REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};

VirtualInput::~VirtualInput() {
    if (fUinput != nullptr)
        libevdev_uinput_destroy(fUinput);
    if (fDevice != nullptr)
        libevdev_free(fDevice);
    if (fFd >= 0)
        close(fFd);
}

bool VirtualInput::Open(std::string* error) {
    return open_uinput(&fFd, &fPath, error);
}

bool VirtualInput::Create(const std::string& name, std::string* error) {
    const char* what = fKind == Kind::kKeyboard ? "keyboard" : "mouse";
    fDevice = libevdev_new();
    if (fDevice == nullptr) {
        *error = std::string("cannot make the virtual ") + what + ": out of memory";
        return false;
    }
    libevdev_set_name(fDevice, name.c_str());
    libevdev_set_id_bustype(fDevice, BUS_VIRTUAL);
    libevdev_set_id_vendor(fDevice, 0);
    libevdev_set_id_product(
        fDevice, fKind == Kind::kKeyboard ? kVirtualKeyboardProduct : kVirtualMouseProduct);
    libevdev_set_id_version(fDevice, 1);
    if (fKind == Kind::kKeyboard) {
        // Every key a shortcut can name, and no button: a device with buttons would be
        // taken for a pointer or a joystick.
        for (unsigned code = 1; code <= KEY_MAX; code++) {
            bool button = (code >= BTN_MISC && code < KEY_OK) ||
                          (code >= BTN_DPAD_UP && code <= BTN_DPAD_RIGHT) ||
                          code >= BTN_TRIGGER_HAPPY;
            if (!button)
                libevdev_enable_event_code(fDevice, EV_KEY, code, nullptr);
        }
    } else {
        libevdev_enable_property(fDevice, INPUT_PROP_POINTER);
        for (uint16_t button : kMouseButtons)
            libevdev_enable_event_code(fDevice, EV_KEY, button, nullptr);
        for (uint16_t axis : kMouseRelative)
            libevdev_enable_event_code(fDevice, EV_REL, axis, nullptr);
    }
    int result = libevdev_uinput_create_from_device(fDevice, fFd, &fUinput);
    if (result < 0) {
        fUinput = nullptr;
        *error = std::string("cannot make the virtual ") + what + " on " + fPath + ": " +
                 strerror(-result);
        return false;
    }
    return true;
}

bool VirtualInput::Write(const std::vector<EvdevEvent>& events) {
    if (fUinput == nullptr)
        return false;
    return write_events(libevdev_uinput_get_fd(fUinput), events, &fBatch);
}

std::string VirtualInput::DeviceNode() const {
    const char* node = fUinput != nullptr ? libevdev_uinput_get_devnode(fUinput) : nullptr;
    return node != nullptr ? node : "";
}

}  // namespace host
