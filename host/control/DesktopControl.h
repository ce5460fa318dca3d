// The host's own control requests, beyond the device's: the desktop's settings, which
// the host applies and the device never sees. Each is '_set' with its what code;
// B_BAD_VALUE for a value out of range (see DesktopSettings.h), B_NAME_NOT_FOUND or
// B_BAD_TYPE for a missing or mistyped "value", B_ERROR where the host applies no
// desktop settings (as the device answers a what it does not know).
#pragma once

#include <SupportDefs.h>

#include "ControlProtocol.h"

enum : uint32 {
    CONTROL_DESKTOP_AREA = 'dsAr',      // "value" float x4: x0 y0 x1 y1
    CONTROL_DESKTOP_ROTATION = 'dsRo',  // "value" int32: 0, 90, 180 or 270
    CONTROL_PRESSURE_CURVE = 'dsPc',    // "value" float x4: x1 y1 x2 y2
};

inline bool is_desktop_control(uint32 what) {
    return what == CONTROL_DESKTOP_AREA || what == CONTROL_DESKTOP_ROTATION ||
           what == CONTROL_PRESSURE_CURVE;
}

// The desktop's settings in the host's answer to '_get' 'tblA', after the device's own
// (only where the host applies them), as a saved Tablet_Settings lists them.
inline constexpr ControlSetting kDesktopControlSettings[] = {
    {"area", B_STRING_TYPE, "the part of the tablet mapped to the screen: X0 Y0 X1 Y1"},
    {"rotation", B_INT32_TYPE, "the tablet's turn clockwise: 0, 90, 180 or 270"},
    {"pressure curve", B_STRING_TYPE, "the pressure curve's control points: X1 Y1 X2 Y2"},
};
