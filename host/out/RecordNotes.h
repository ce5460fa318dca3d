// What a recorded packet or report decodes to, for a person reading a recording: the
// recorder writes it as a comment after the record, and a replay skips comments.
#pragma once

#include <SupportDefs.h>
#include <stddef.h>

#include <string>

#include "Position.h"

namespace host {

// The type the driver decodes with, from the family detection named (a serial
// family's name or a USB form's); TABLET_NONE for "none" or a name it does not know.
tablet_type recorded_type(const std::string& family);

// The bytes one packet or report of the type has; 0 for TABLET_NONE.
size_t recorded_report_length(tablet_type type);

// "# x X y Y pressure P buttons B" for a pen in proximity, "# out of proximity"
// otherwise, "# not a position" for a report the decoder refuses; empty when the
// bytes are not one report of the type. What the report itself carries: the driver's
// decoder without its jitter filter, which would make each one depend on those before.
std::string describe_report(const uint8* bytes, size_t length, tablet_type type);

}  // namespace host
