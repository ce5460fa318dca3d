// The device's control protocol: the name it answers to and the codes a preferences
// client sends to its Control hook. The device and the host's client share it.
#pragma once

#include <SupportDefs.h>

// The name the device registers under; Control ignores requests for any other.
inline constexpr char kTabletDeviceName[] = "Tablet Device";

// The hook's code argument.
enum : uint32 {
    CONTROL_SET = '_set',  // change what the message's what names
    CONTROL_GET = '_get',  // ask for it
};

// The message's what, with the field each reads or writes.
enum : uint32 {
    CONTROL_BUTTON1 = 'but1',      // '_set', "value" int32: tablet button 1's pointer buttons
    CONTROL_BUTTON2 = 'but2',      // '_set', "value" int32: tablet button 2's
    CONTROL_BUTTON4 = 'but4',      // '_set', "value" int32: tablet button 4's
    CONTROL_SNOOZE = 'tblS',       // '_set', "value" int32: the event loop's pause, µs
    CONTROL_THRESHOLD = 'tblT',    // '_set', "value" float: where the tip counts as pressed
    CONTROL_SERIAL_PORT = 'tblP',  // '_set', "port" string: move to that port
    CONTROL_USB_PORT = 'tblU',     // '_set', "port" string: move to "usb" and the string
    CONTROL_MODEL = 'tblM',        // '_get', "model" string added: the tablet's model
    // Ours, beyond the codes above: '_get', each running setting added as a field
    // named by its Tablet_Settings key, of the type kControlSettings gives it.
    CONTROL_SETTINGS = 'tblA',
};

// The settings 'tblA' answers with, in the order a saved Tablet_Settings lists them.
// A new setting joins with one row here and one field in the device's answer.
struct ControlSetting {
    const char* key;   // the Tablet_Settings key and the answer's field name
    type_code type;    // B_STRING_TYPE, B_INT32_TYPE or B_FLOAT_TYPE
    const char* what;  // for `ctl get`'s help
};
inline constexpr ControlSetting kControlSettings[] = {
    {"port", B_STRING_TYPE, "the port the device reads (\"usb\" for the USB tablet)"},
    {"snooze", B_INT32_TYPE, "pause between two polling passes, microseconds"},
    {"threshold", B_FLOAT_TYPE, "pressure at which the tip counts as pressed"},
    {"button1", B_INT32_TYPE, "pointer buttons of tablet button 1"},
    {"button2", B_INT32_TYPE, "pointer buttons of tablet button 2"},
    {"button4", B_INT32_TYPE, "pointer buttons of tablet button 4"},
    {"wake", B_STRING_TYPE, "what wakes the event thread: poll or report"},
};
