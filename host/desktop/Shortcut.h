// A tablet button's shortcut: keys of a virtual keyboard pressed with the button, in the
// order written, and let go in the reverse order when it is let go.
//
//   text                 keys
//   ctrl+z               KEY_LEFTCTRL KEY_Z
//   ctrl+shift+z         KEY_LEFTCTRL KEY_LEFTSHIFT KEY_Z
//   shift                KEY_LEFTSHIFT (a modifier alone: held while the button is)
//
// A name is a kernel key name without its "KEY_" (any letter case: z, f5, leftbrace,
// volumeup) or one of ctrl, shift, alt and super, the left-hand ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Shortcut {
    std::vector<uint16_t> keys;  // pressed in this order; empty: no shortcut

    bool operator==(const Shortcut& other) const { return keys == other.keys; }
};

// More keys than anybody presses at once is a mistake.
constexpr size_t kShortcutMaxKeys = 6;

// False with *error saying what is wrong (an unknown name, an empty one, a key named
// twice, too many), *shortcut left as it was.
bool parse_shortcut(const std::string& text, Shortcut* shortcut, std::string* error);
// The text that reads back as the same keys ("ctrl+z").
std::string format_shortcut(const Shortcut& shortcut);

// Names parse_shortcut as the settings' check of a shortcut's keys (DesktopSettings.h):
// the host does so before it reads any settings.
void install_shortcut_check();

}  // namespace host
