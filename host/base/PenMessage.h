// A pointer message read once, at the run loop, into typed fields: what every sink
// reads of the pen, so no consumer looks a field up by its name. The names are here
// alone (the table in PenMessage.cpp).
//
//   field                 type    member
//   "when"                int64   when
//   "buttons"             int32   buttons
//   "x", "y"              float   x, y (0..1 over the tablet)
//   "be:tablet_tilt_x/y"  float   tiltX, tiltY
//   "be:tablet_pressure"  float   pressure (0 below the threshold, 1 at full pressure)
//   "be:wheel_delta_x/y"  float   wheelX, wheelY (a wheel message's)
//   "be:tablet_eraser"    bool    eraser
//   "clicks"              int32   clicks (2 in a synthesised double click)
//
// A field that is missing, or of another type, keeps its default; `has` says which
// were there. The message's other fields ("be:tablet_x/y", "modifiers") are read by no
// sink but the JSON lines, which show the message itself.
#pragma once

#include <Message.h>
#include <SupportDefs.h>

namespace host {

struct PenMessage {
    // Bits of `has`, one a member above (tilt and the wheel: both axes).
    enum Field : uint32 {
        kWhen = 1 << 0,
        kButtons = 1 << 1,
        kPosition = 1 << 2,
        kTilt = 1 << 3,
        kPressure = 1 << 4,
        kWheel = 1 << 5,
        kEraser = 1 << 6,
        kClicks = 1 << 7,
    };

    uint32 what = 0;
    bigtime_t when = 0;
    int32 buttons = 0;
    float x = 0, y = 0;
    float tiltX = 0, tiltY = 0;
    float pressure = 0;
    float wheelX = 0, wheelY = 0;
    bool eraser = false;
    int32 clicks = 0;
    uint32 has = 0;  // the fields the message had, as Field bits

    bool Has(Field field) const { return (has & field) != 0; }
};

// What the message says of the pen.
PenMessage pen_message(const BMessage& message);

// The message with the pen's position, tilt and pressure in place of its own (the
// first value of each such field the message has, where `pen` has it too), every field
// in its order: how a mapped pen goes back into a message that is shown whole.
BMessage with_pen(const BMessage& message, const PenMessage& pen);

}  // namespace host
