#include "Position.h"

#include <cstdlib>

#include "SerialFamily.h"
#include "SerialFramer.h"
#include "UsbForm.h"

/*
 * Serial packet (types 1-4), 7 bytes. Bit 7 is set in byte 0 only.
 *
 *   byte  bits  meaning
 *   0     7     sync, always 1
 *   0     6     proximity
 *   0     5     1: stylus, 0: another pointer
 *   0     2     offset 256 (Graphire): bit 0 of the eight-bit pressure magnitude
 *   0     1-0   x bits 15-14
 *   1     6-0   x bits 13-7
 *   2     6-0   x bits 6-0
 *   3     6-3   buttons
 *   3     2     bit 0 of the seven-bit pressure magnitude
 *   3     1-0   y bits 15-14
 *   4     6-0   y bits 13-7
 *   5     6-0   y bits 6-0
 *   6     6     pressure sign (set: the magnitude stands alone; clear: the family's
 *                 offset added, SerialFamily.h)
 *   6     5-0   pressure magnitude bits 6-1
 *
 * The USB forms' rows are in UsbForm.h; each form's layout is drawn here, above its
 * decode function's line in kUsbDecoders.
 *
 * USB report (type 5), 8 bytes; byte 0 is the report ID and not examined.
 *
 *   1     7     1: carries a position, 0: the pointer has left
 *   1     6     1: puck, 0: stylus
 *   1     4     proximity
 *   1     2-0   buttons
 *   2,3         x, little endian
 *   4,5         y, little endian
 *   6,7         stylus: pressure, little endian
 *   6     6-0   puck: wheel magnitude
 *   6     7     puck: wheel direction, 1 = negative
 *
 * USB report of the first USB tablets (TABLET_USB_PENPARTNER, product 0x0000), 7
 * bytes, sent once the tablet is in its tablet mode. It has no in-range bit: a
 * report of ID 2 is the pen in range.
 *
 *   0     7-0   report ID, 2; any other is no pen report and refused
 *   1,2         x, little endian, 0-5040
 *   3,4         y, little endian, 0-3780
 *   5     6     side switch: the second button
 *   5     5     eraser end: bit 2 of the buttons, as the 8-byte form marks it
 *   6     7-0   pressure, signed: -127 not touching; above it the tip is down
 */

namespace jitter {
int32 px = 0, ppx = 0, py = 0, ppy = 0;
}

namespace {

// Lets a coordinate through only when it repeats the last accepted value or lies at
// least 10 units from the value accepted before that; otherwise holds the last one.
int32 filter(int32 v, int32& p, int32& pp) {
    if (v == p)
        return v;
    // Unsigned wrap keeps the 32-bit difference defined for any pair of values.
    int32 d = static_cast<int32>(static_cast<uint32>(v) - static_cast<uint32>(pp));
    if (std::abs(static_cast<double>(d)) < 10.0)
        return p;
    pp = p;
    p = v;
    return v;
}

int decode_serial(const uint8* b, tablet_position& pos, const serial_family& family,
                  bool filtered) {
    if (!is_serial_sync(b[0]))
        return -1;
    pos.proximity = (b[0] & 0x40) != 0;
    pos.stylus = (b[0] & 0x20) != 0;
    pos.x = (b[0] & 0x03) << 14 | (b[1] & 0x7F) << 7 | (b[2] & 0x7F);
    pos.buttons = (b[3] >> 3) & 0x0F;
    pos.y = (b[3] & 0x03) << 14 | (b[4] & 0x7F) << 7 | (b[5] & 0x7F);
    pos.pressure_sign = (b[6] & 0x40) != 0;
    pos.raw_pressure = (b[6] & 0x3F) << 1 | ((b[3] >> 2) & 0x01);

    if (family.jitterFilter && filtered) {
        pos.x = filter(pos.x, jitter::px, jitter::ppx);
        pos.y = filter(pos.y, jitter::py, jitter::ppy);
    }
    if (family.pressureOffset == 256)
        pos.raw_pressure = pos.raw_pressure << 1 | ((b[0] >> 2) & 0x01);
    pos.pressure = pos.pressure_sign ? pos.raw_pressure : family.pressureOffset + pos.raw_pressure;
    if (!pos.proximity)
        pos.pressure = 0;
    return 0;
}

int decode_usb(const uint8* b, tablet_position& pos, bool filtered) {
    if ((b[1] & 0x80) == 0) {
        pos.proximity = false;
        return 0;
    }
    pos.proximity = (b[1] & 0x10) != 0;
    pos.x = b[2] | b[3] << 8;
    pos.y = b[4] | b[5] << 8;
    if (filtered) {
        pos.x = filter(pos.x, jitter::px, jitter::ppx);
        pos.y = filter(pos.y, jitter::py, jitter::ppy);
    }
    pos.buttons = b[1] & 0x07;
    if (b[1] & 0x40) {
        pos.puck = true;
        pos.stylus = false;
        // The form's full scale: a puck reads fully pressed.
        pos.pressure = static_cast<int32>(usb_form_of(TABLET_USB)->maxPressure);
        pos.wheel = b[6] & 0x7F;
        pos.wheel_negative = (b[6] & 0x80) != 0;
    } else {
        pos.puck = false;
        pos.stylus = true;
        pos.pressure = b[6] | b[7] << 8;
    }
    return 0;
}

constexpr uint8 kPenPartnerReport = 2;
constexpr int32 kPenPartnerNoTouch = -127;

int decode_penpartner(const uint8* b, tablet_position& pos, bool /*filtered: never*/) {
    if (b[0] != kPenPartnerReport)
        return -1;
    pos.proximity = true;
    pos.puck = false;
    pos.stylus = true;
    pos.x = b[1] | b[2] << 8;
    pos.y = b[3] | b[4] << 8;
    int32 pressure = static_cast<int8>(b[6]);
    pos.eraser = (b[5] & 0x20) != 0;
    pos.buttons =
        (pressure > kPenPartnerNoTouch ? 1 : 0) | ((b[5] & 0x40) ? 2 : 0) | (pos.eraser ? 4 : 0);
    // Counted from no touch, 0-254; -128, below no touch, reads as none.
    pos.pressure = pressure > kPenPartnerNoTouch ? pressure - kPenPartnerNoTouch : 0;
    return 0;
}

// Each USB form's decode function, one line a form (UsbForm.h).
struct usb_decoder {
    tablet_type type;
    int (*decode)(const uint8* report, tablet_position& position, bool filtered);
};
constexpr usb_decoder kUsbDecoders[] = {
    {TABLET_USB, decode_usb},
    {TABLET_USB_PENPARTNER, decode_penpartner},
};

constexpr const usb_decoder* usb_decoder_of(tablet_type type) {
    for (const usb_decoder& decoder : kUsbDecoders) {
        if (decoder.type == type)
            return &decoder;
    }
    return nullptr;
}

constexpr bool every_form_decodes() {
    for (const usb_form& form : kUsbFormTable) {
        if (usb_decoder_of(form.type) == nullptr || serial_family_of(form.type) != nullptr)
            return false;
    }
    // Each decoder's type looked for by value: GCC's undefined-behaviour sanitizer
    // cannot fold a null test of a pointer into the forms' table at compile time.
    for (const usb_decoder& decoder : kUsbDecoders) {
        bool found = false;
        for (const usb_form& form : kUsbFormTable)
            found = found || form.type == decoder.type;
        if (!found)
            return false;
    }
    return true;
}
static_assert(every_form_decodes(),
              "a decoder for every USB form and none without its row, and no type both a "
              "serial family and a USB form");

int decode(const uint8* packet, tablet_position& position, uint32 type, bool filtered) {
    position.wheel = 0;
    if (packet == nullptr)
        return -1;
    if (const serial_family* family = serial_family_of(type))
        return decode_serial(packet, position, *family, filtered);
    if (const usb_decoder* decoder = usb_decoder_of(type))
        return decoder->decode(packet, position, filtered);
    return -1;
}

}  // namespace

uint32 report_length(uint32 type) {
    if (serial_family_of(type) != nullptr)
        return SerialFramer::kPacketSize;
    const usb_form* form = usb_form_of(type);
    return form != nullptr ? form->reportLength : 0;
}

int convertpositiontostruct(const uint8* packet, tablet_position& position, uint32 type) {
    return decode(packet, position, type, true);
}

int convertpositionunfiltered(const uint8* packet, tablet_position& position, uint32 type) {
    return decode(packet, position, type, false);
}

int convertinfotostruct(const uint32* /*info*/, tablet_info& /*result*/) {
    return 0;
}
