// Evdev events as text for comparisons: "CODE=value ...;" with ';' for SYN_REPORT.
#pragma once

#include <libevdev/libevdev.h>

#include <string>
#include <vector>

#include "desktop/PenTranslator.h"

namespace testing_support {

// Joins the events in order, so ABS_X 5, a report, BTN_TOUCH 1 and a report give "ABS_X=5;
// BTN_TOUCH=1;".
inline std::string describe(const std::vector<host::EvdevEvent>& events) {
    std::string text;
    for (const host::EvdevEvent& e : events) {
        if (e.type == EV_SYN && e.code == SYN_REPORT) {
            text += ";";
            continue;
        }
        if (!text.empty())
            text += " ";
        // Null for a code libevdev has no name for; a string cannot be built from that, hence the
        // "?".
        const char* name = libevdev_event_code_get_name(e.type, e.code);
        text += (name != nullptr ? name : "?") + std::string("=") + std::to_string(e.value);
    }
    return text;
}

}  // namespace testing_support
