// The decoded state of a tablet and the decoder of its reports.
#pragma once

#include <SupportDefs.h>

// Model type code: selects the packet form.
typedef uint32 tablet_type;
enum : tablet_type {
    TABLET_NONE = 0,  // none detected; decoding fails
    // Serial, 7 bytes; each family's pressure offset and filter in SerialFamily.h.
    TABLET_UD = 1,
    TABLET_GRAPHIRE = 2,
    TABLET_PENPARTNER = 3,
    TABLET_KT = 4,
    // USB; each form's row in UsbForm.h.
    TABLET_USB = 5,  // 8 bytes, filtered
    // The first USB tablets' own form: 7 bytes, unfiltered. Set apart from the codes
    // above, so that those past them stay unknown.
    TABLET_USB_PENPARTNER = 16,
};

struct tablet_position {
    int32 x = 0;  // tablet units
    int32 y = 0;
    int32 buttons = 0;       // serial 0-15, USB 0-7
    int32 raw_pressure = 0;  // serial magnitude before the offset
    int32 pressure = 0;      // tablet units
    int32 tilt_x = 0;        // no decoder writes the tilt
    int32 tilt_y = 0;
    int32 wheel = 0;  // cleared by every decode; set by puck reports
    bool pressure_sign = false;
    bool proximity = false;
    bool stylus = false;
    bool puck = false;
    bool tilt_x_positive = false;
    bool tilt_y_positive = false;
    bool wheel_negative = false;
    // The report names the eraser end outright (the first USB tablets' 7-byte form),
    // rather than marking it by bit 4 of the buttons; written by that form alone.
    bool eraser = false;
};

// The counterpart of tablet_position for the tablet's information record; no
// tablet reports one, so it holds nothing.
struct tablet_info {};

// The jitter filter's state: the last accepted coordinate and the one before it,
// per axis. One set per process, shared by every Tablet and both filtered forms.
namespace jitter {
extern int32 px, ppx, py, ppy;
}

// Decodes one report (7 serial bytes, 8 USB bytes, or the 7 of the first USB
// tablets) into position according to type. 0 when taken, -1 when refused. Never
// reads past the 8th byte.
int convertpositiontostruct(const uint8* packet, tablet_position& position, uint32 type);

// The same decoding without the jitter filter, so it touches no shared state: what
// the report itself carries, as a recording's reader wants to see it.
int convertpositionunfiltered(const uint8* packet, tablet_position& position, uint32 type);

// The bytes of one report of the form type selects; 0 for a type without one.
uint32 report_length(uint32 type);

// Reads nothing, fills nothing: 0.
int convertinfotostruct(const uint32* info, tablet_info& result);
