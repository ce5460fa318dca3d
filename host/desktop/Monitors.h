// The monitors of the machine as the kernel's DRM connectors show them, for
// "output = monitor NAME", with no display server asked: /sys/class/drm/cardN-NAME holds
// each connector, its "status" ("connected") and its "modes" (the preferred one first,
// "1920x1080").
//
// The kernel knows each monitor's size but not where the desktop puts it, so the layout
// is taken as the usual default: every connected monitor side by side, left to right in
// the connectors' order, tops level. Where the desktop is laid out otherwise, "output =
// X0 Y0 X1 Y1" says it exactly.
#pragma once

#include <string>
#include <vector>

namespace host {

struct Monitor {
    std::string name;  // the connector's, as "HDMI-A-1" or "eDP-1"
    int width = 0;     // the preferred mode, in pixels
    int height = 0;
};

// The connected monitors under `drm` (the class folder), in the connectors' order.
std::vector<Monitor> connected_monitors(const std::string& drm = "/sys/class/drm");

// The named monitor's part of the desktop (fractions, for "output") and its size in
// pixels. False with *error saying why (no such monitor, not connected, no mode), the
// outputs left as they were.
bool monitor_output(const std::vector<Monitor>& monitors, const std::string& name, float output[4],
                    int* width, int* height, std::string* error);

}  // namespace host
