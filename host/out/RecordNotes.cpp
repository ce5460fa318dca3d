/*
 * Finds the decoder type for a detected family's name and puts one report's decoded contents into
 * a comment line.
 */
#include "RecordNotes.h"

#include "SerialFamily.h"
#include "UsbForm.h"

namespace host {

tablet_type recorded_type(const std::string& family) {
    // Serial names are tried first, so a name in both tables takes the serial type.
    for (const serial_family& row : kSerialFamilyTable) {
        if (family == row.name)
            return row.type;
    }
    const usb_form* form = usb_form_named(family.c_str());
    return form != nullptr ? form->type : TABLET_NONE;
}

size_t recorded_report_length(tablet_type type) {
    return report_length(type);
}

std::string describe_report(const uint8* bytes, size_t length, tablet_type type) {
    // TABLET_NONE needs its own test: its length is 0, which an empty report would match.
    if (type == TABLET_NONE || length != recorded_report_length(type))
        return "";
    // The decoder may read up to 8 bytes whatever the type.
    uint8 report[8] = {};
    // Relies on the type's report length being at most 8, the size of the array.
    for (size_t i = 0; i < length; i++)
        report[i] = bytes[i];
    tablet_position position;
    if (convertpositionunfiltered(report, position, type) != 0)
        return "# not a position";
    if (!position.proximity)
        return "# out of proximity";
    return "# x " + std::to_string(position.x) + " y " + std::to_string(position.y) + " pressure " +
           std::to_string(position.pressure) + " buttons " + std::to_string(position.buttons);
}

}  // namespace host
