// The desktop's settings applied to pointer messages: the pure half, between the
// add-on's messages and what the desktop sees (the virtual tablet of `run`, or
// `events --apply-desktop-settings`).
//
//   field (PenMessage)       becomes
//   "x", "y"                 rotated into the user's frame, then taken over the area:
//                            the area's edges are 0 and 1, and what lies outside is held
//                            at the nearest edge
//   "be:tablet_tilt_x/y"     rotated as the position is, so a tilt keeps pointing where
//                            the pen leans
//   "be:tablet_pressure"     through the pressure curve
//   anything else            as it came ("be:tablet_x/y" stay where the pen is on the
//                            tablet; the buttons, so the tip, stay the add-on's)
//
// Rotation, with the tablet turned clockwise as it lies in front of the user:
//
//   rotation   user x    user y
//   0          x         y
//   90         1 - y     x
//   180        1 - x     1 - y
//   270        y         1 - x
//
// Then, in absolute mode, the output (OutputArea.h): the area is first trimmed to the
// output's shape where keep aspect says so, and the position placed in the output's
// part of the desktop. In relative mode the position is only rotated: a mouse moves
// over the whole desktop, by the distance the pen travels (MouseTranslator).
//
// The eraser end takes the eraser pressure curve where the settings give it one.
//
// The curve is the cubic Bezier B(t) = (1-t)^3 P0 + 3(1-t)^2 t P1 + 3(1-t) t^2 P2 +
// t^3 P3 with P0 = (0,0) and P3 = (1,1). With every control coordinate in 0..1 both
// x(t) and y(t) never fall as t grows, so the pressure out is found by the parameter:
// the t whose x(t) is the pressure in, by bisection, then y(t). Bisection keeps the
// order of its inputs, so a firmer press never gives less.
#pragma once

#include <Message.h>

#include <string>
#include <vector>

#include "DesktopSettings.h"
#include "Monitors.h"
#include "TabletSize.h"
#include "base/PenMessage.h"

namespace host {

class DesktopMapping {
public:
    // The settings must be valid (desktop_*_valid). `monitors` are the machine's, for an
    // output that names one; `tabletWidthMm` and `tabletHeightMm` the tablet's size as
    // it lies, for keep aspect (0: unknown, nothing trimmed).
    explicit DesktopMapping(const DesktopSettings& settings = DesktopSettings(),
                            const std::vector<Monitor>& monitors = {}, double tabletWidthMm = 0,
                            double tabletHeightMm = 0);

    // The tablet's size as it lies (0 x 0 while none is found), and the virtual
    // tablet's as the desktop sees it under the rotation (8 x 6 in while none is found).
    TabletSize Tablet() const { return fTablet; }
    TabletSize DesktopSize() const {
        return turned(fTablet.width > 0 ? fTablet : kUnknownTabletSize, fSettings.rotation);
    }

    // A position of 0..1 over the tablet; the result is in 0..1.
    void MapPosition(float* x, float* y) const;
    void MapTilt(float* x, float* y) const;
    // A pressure of 0..1 (held there when outside it); the result is in 0..1. A straight
    // curve passes every pressure unchanged.
    float MapPressure(float pressure, bool eraser = false) const;
    // The pen with the fields above mapped (those it has); `eraser`: the eraser end is
    // the tool.
    PenMessage Apply(const PenMessage& pen, bool eraser = false) const;
    // The message with the fields above mapped, in their order.
    BMessage Apply(const BMessage& message) const;
    // Whether it changes nothing at all.
    bool Identity() const { return fIdentity; }
    const DesktopSettings& Settings() const { return fSettings; }
    // Why the output named could not be placed ("" when it was): the whole desktop is
    // used then.
    const std::string& OutputError() const { return fOutputError; }
    // The area in force, after keep aspect, and the output's part of the desktop.
    const float* Area() const { return fArea; }
    const float* Output() const { return fOutput; }

private:
    DesktopSettings fSettings;
    float fArea[4];
    float fOutput[4];
    std::string fOutputError;
    bool fEraserLinear;
    TabletSize fTablet;
    bool fLinear;    // the curve is the diagonal: pressure passes unchanged
    bool fIdentity;  // nothing to do
};

}  // namespace host
