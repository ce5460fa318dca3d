/*
 * Turns shortcut text such as "ctrl+z" into evdev key codes and back, with one table of modifier
 * names serving both directions. Parsing cuts the text at each plus sign, trims and resolves each
 * piece, and hands the keys over only once the whole text has passed. The settings check runs the
 * same parser and keeps only its verdict.
 */
#include "Shortcut.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <cctype>

#include "DesktopSettings.h"

namespace host {

namespace {

struct Modifier {
    const char* name;
    uint16_t code;
};

constexpr Modifier kModifiers[] = {
    {"ctrl", KEY_LEFTCTRL},
    {"shift", KEY_LEFTSHIFT},
    {"alt", KEY_LEFTALT},
    {"super", KEY_LEFTMETA},
};

std::string lower(std::string text) {
    // tolower is undefined for a negative char, hence the cast to unsigned char before the call.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The key a name stands for, or -1.
int key_for(const std::string& name) {
    // The four modifier names are not kernel key names, so the table answers for them before
    // libevdev is asked.
    std::string low = lower(name);
    for (const Modifier& m : kModifiers)
        if (low == m.name)
            return m.code;
    // Only a name, not a number or a button: "KEY_" and the name must be a key's name.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return -1;
    int code = libevdev_event_code_from_name(EV_KEY, ("KEY_" + upper(name)).c_str());
    // KEY_RESERVED is no key at all.
    return code > 0 ? code : -1;
}

std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

}  // namespace

bool parse_shortcut(const std::string& text, Shortcut* shortcut, std::string* error) {
    Shortcut parsed;
    std::string rest = text;
    if (trim(rest).empty()) {
        *error = "no keys named (e.g. ctrl+z)";
        return false;
    }
    for (;;) {
        size_t plus = rest.find('+');
        // With no plus left, find gives npos and substr takes all that remains. "ctrl+" leaves an
        // empty piece at the end and "ctrl++z" one in the middle, so both fail the next test.
        std::string name = trim(rest.substr(0, plus));
        if (name.empty()) {
            *error = "an empty key name in \"" + text + "\" (keys are joined by +, e.g. ctrl+z)";
            return false;
        }
        int code = key_for(name);
        if (code < 0) {
            *error = "no key is called \"" + name +
                     "\" (a kernel key name without KEY_, such as z or f5, or ctrl, shift, "
                     "alt, super)";
            return false;
        }
        uint16_t key = static_cast<uint16_t>(code);
        // Codes are compared, not names, so "ctrl+leftctrl" counts as a repeat too.
        if (std::find(parsed.keys.begin(), parsed.keys.end(), key) != parsed.keys.end()) {
            *error = "\"" + name + "\" is named twice";
            return false;
        }
        parsed.keys.push_back(key);
        // Tested after the push: a sixth key passes and a seventh fails.
        if (parsed.keys.size() > kShortcutMaxKeys) {
            *error = "more than " + std::to_string(kShortcutMaxKeys) + " keys";
            return false;
        }
        if (plus == std::string::npos)
            break;
        rest = rest.substr(plus + 1);
    }
    *shortcut = parsed;
    return true;
}

std::string format_shortcut(const Shortcut& shortcut) {
    std::string text;
    for (uint16_t key : shortcut.keys) {
        if (!text.empty())
            text += '+';
        const char* modifier = nullptr;
        // The table is searched first, so that KEY_LEFTCTRL reads back as "ctrl" and not
        // "leftctrl".
        for (const Modifier& m : kModifiers)
            if (m.code == key)
                modifier = m.name;
        if (modifier) {
            text += modifier;
            continue;
        }
        const char* name = libevdev_event_code_get_name(EV_KEY, key);
        std::string n = name ? name : "";
        text += lower(n.rfind("KEY_", 0) == 0 ? n.substr(4) : n);
    }
    return text;
}

void install_shortcut_check() {
    set_shortcut_check([](const char* text) {
        Shortcut shortcut;
        std::string error;
        return parse_shortcut(text, &shortcut, &error);
    });
}

}  // namespace host
