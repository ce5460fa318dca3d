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
};
