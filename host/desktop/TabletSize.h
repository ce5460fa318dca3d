// The tablet's real size, for the virtual tablet the desktop sees: its coordinate
// range over its resolution. The resolution comes from the tablet's size in inches,
// the model's where its identification names one (a UD-1212 is 12 x 12 in) and its
// family's otherwise, taken along the range's longer side; one resolution serves both
// axes, so the size keeps the range's aspect.
//
//   family           size (in)     why
//   UD               12 x 12       the UD-1212, whose range (15240 x 15240) the driver
//                                  takes when a UD tablet does not tell its own
//   UD-WWHH          WW x HH       the model's own (UD-0608, UD-1218, UD-1825)
//   KT               5 x 3.64      the KT-0405's active area (10206 x 7422)
//   Graphire         5 x 3.64      the ET-0405's active area (1020 x 742)
//   PenPartner       4 x 3         the CT-0405's active area (5040 x 3780)
//   USB              5 x 3.64      the first 8-byte USB tablets, ET-0405-U (10206 x 7422)
//   USB-PenPartner   4 x 3         the CT-0405-U (5040 x 3780)
//
// A family that is none of these, or a tablet that found no range, gets 8 x 6 in over
// the range it has (or 4:3).
#pragma once

#include <SupportDefs.h>
#include <platform/Detection.h>

namespace host {

struct TabletSize {
    double width = 0;  // mm, along x as the tablet lies
    double height = 0;

    bool operator==(const TabletSize& other) const {
        return width == other.width && height == other.height;
    }
};

// The size of the tablet a detection report found.
TabletSize tablet_size(const platform::DetectionReport& found);

// The size as a desktop turned by `rotation` degrees sees it: swapped at 90 and 270.
TabletSize turned(const TabletSize& size, int32 rotation);

// The size before any tablet is found: 8 x 6 in.
constexpr TabletSize kUnknownTabletSize{203.2, 152.4};

}  // namespace host
