// The serial tablet families, one row each: what detection looks for and logs, how
// their packets decode, and what the simulator plays. Detection, the decoder and
// the simulated tablets all read this one table; a new family is a row here (plus
// its decoding, should its packet differ from the common 7-byte form).
#pragma once

#include <SupportDefs.h>
#include <string.h>

#include <iterator>

#include "Position.h"

struct serial_family {
    tablet_type type;
    const char* name;     // in detection reports and recordings
    const char* prefix;   // how its "~#" identification begins
    const char* logLine;  // logged once it is found
    const char* setup;    // a command sent once it is found, or null
    // Asked "~C" for its range; one that is not has a fixed size, its usual range.
    bool asksRange;
    // The usual coordinate range: the fixed size, or what is taken when the tablet
    // does not tell its own.
    float usualMaxX;
    float usualMaxY;
    // The decoded pressure runs 0 .. pressureScale - 1. A clear sign bit adds
    // pressureOffset to the magnitude, so the offset is half the scale; an offset of
    // 256 means an eight-bit magnitude, its low bit in byte 0 bit 2.
    int32 pressureScale;
    int32 pressureOffset;
    bool jitterFilter;  // coordinates go through the jitter filter
};

// Tested in this order: the first whose prefix begins the identification. The UD's
// "~" begins every identification, so it stands last and takes the rest.
inline constexpr serial_family kSerialFamilyTable[] = {
    {TABLET_GRAPHIRE, "Graphire", "~#ET", "Graphire tablet detected", "ZF0\r", false, 1020.0f,
     742.0f, 512, 256, true},
    {TABLET_PENPARTNER, "PenPartner", "~#CT", "PenPartner tablet detected", nullptr, true, 5040.0f,
     3780.0f, 256, 128, false},
    {TABLET_KT, "KT", "~#KT", "KT type tablet", nullptr, true, 10206.0f, 7422.0f, 256, 128, false},
    {TABLET_UD, "UD", "~", "UD type tablet", nullptr, true, 15240.0f, 15240.0f, 256, 128, false},
};

inline constexpr size_t kSerialFamilyCount = std::size(kSerialFamilyTable);

// The row of a family's type code, or null for a type that is no serial family.
constexpr const serial_family* serial_family_of(tablet_type type) {
    for (const serial_family& family : kSerialFamilyTable) {
        if (family.type == type)
            return &family;
    }
    return nullptr;
}

// The family an identification belongs to, or null when none claims it.
inline const serial_family* serial_family_for(const char* identification) {
    for (const serial_family& family : kSerialFamilyTable) {
        if (strncmp(identification, family.prefix, strlen(family.prefix)) == 0)
            return &family;
    }
    return nullptr;
}

namespace serial_family_checks {
constexpr bool well_formed() {
    for (const serial_family& family : kSerialFamilyTable) {
        if (family.type == TABLET_NONE || family.type == TABLET_USB ||
            serial_family_of(family.type) != &family)
            return false;
        if (family.pressureOffset != 128 && family.pressureOffset != 256)
            return false;
        if (family.pressureScale != 2 * family.pressureOffset)
            return false;
    }
    return kSerialFamilyTable[kSerialFamilyCount - 1].prefix[0] == '~' &&
           kSerialFamilyTable[kSerialFamilyCount - 1].prefix[1] == '\0';
}
static_assert(well_formed(),
              "one row a serial type, a pressure offset of 128 or 256 that is half the scale, "
              "and the catch-all \"~\" last");
}  // namespace serial_family_checks
