/*
 * Reads the connected monitors and their first listed modes from the DRM class folder, and works
 * out what fraction of the desktop a named one covers. The order of the list is the layout:
 * monitor_output adds up widths from left to right, so reordering the vector moves the result.
 */
#include "Monitors.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace host {

namespace {

// A file that cannot be read gives an empty line: without a status the connector is passed over,
// without modes its size stays 0 x 0.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::vector<Monitor> connected_monitors(const std::string& drm) {
    std::vector<std::string> connectors;
    if (DIR* dir = opendir(drm.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // "card0-HDMI-A-1": a connector of card 0; "card0" itself is the card.
            size_t dash = name.find('-');
            if (name.rfind("card", 0) == 0 && dash != std::string::npos && dash + 1 < name.size())
                connectors.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order, and the layout rests on this one.
    std::sort(connectors.begin(), connectors.end());
    std::vector<Monitor> monitors;
    for (const std::string& connector : connectors) {
        std::string path = drm + "/" + connector;
        if (first_line(path + "/status") != "connected")
            continue;
        Monitor monitor;
        monitor.name = connector.substr(connector.find('-') + 1);
        int w = 0, h = 0;
        char tail = 0;
        std::string mode = first_line(path + "/modes");
        // Two or three conversions are accepted, so a mode with a suffix, such as "1920x1080i",
        // still gives its size.
        if (std::sscanf(mode.c_str(), "%dx%d%c", &w, &h, &tail) >= 2 && w > 0 && h > 0) {
            monitor.width = w;
            monitor.height = h;
        }
        monitors.push_back(monitor);
    }
    return monitors;
}

bool monitor_output(const std::vector<Monitor>& monitors, const std::string& name, float output[4],
                    int* width, int* height, std::string* error) {
    auto found = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor& m) { return m.name == name; });
    if (found == monitors.end()) {
        std::string known;
        for (const Monitor& m : monitors)
            known += (known.empty() ? "" : ", ") + m.name;
        *error = "no connected monitor is called " + name +
                 (known.empty() ? " (the kernel shows none under /sys/class/drm)"
                                : " (connected: " + known + ")");
        return false;
    }
    long total = 0, tallest = 0, left = 0;
    for (const Monitor& m : monitors) {
        // One monitor without a size fails the whole request, even when another is named, because
        // the total width would be wrong.
        if (m.width <= 0) {
            *error = "monitor " + m.name + " has no mode the kernel knows";
            return false;
        }
        if (&m == &*found)
            left = total;
        total += m.width;
        tallest = std::max<long>(tallest, m.height);
    }
    // With 1920x1080 left of 2560x1440, the total is 4480 and the tallest 1440: the first gets 0
    // to about 0.43 across and 0 to 0.75 down, the second about 0.43 to 1 across and the full
    // height.
    output[0] = static_cast<float>(double(left) / double(total));
    output[1] = 0;
    output[2] = static_cast<float>(double(left + found->width) / double(total));
    output[3] = static_cast<float>(double(found->height) / double(tallest));
    *width = found->width;
    *height = found->height;
    return true;
}

}  // namespace host
