/*
 * Builds a picture of the serial lines and USB nodes on the machine and prints it as text or as
 * one JSON object. gather() does the device work: it opens each node briefly to learn whether it
 * can be used and, when probing is asked for, runs the driver's detection through probe(). The
 * result is a Listing, which print_text() and print_json() only read, so both show the same facts.
 * Paths are kept as the driver names them and pass through platform::resolve_device_path() just
 * before a system call uses them.
 */
#include "ListDevices.h"

#include <Rect.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <platform/Detection.h>
#include <platform/DeviceRoot.h>
#include <platform/Drivers.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <vector>

#include "Device.h"
#include "Tablet.h"
#include "base/ExitCodes.h"
#include "base/Progress.h"
#include "run/UsbNodes.h"

namespace host {

namespace {

// The serial line names of Linux, then the OS's own, in /dev.
const char* const kLinePrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

// For "/dev/ttyUSB10" the prefix is "/dev/ttyUSB" and the number 10. gather() also compares the
// prefix, to tell the kernel's ttyS nodes from the others.
struct Port {
    std::string path;    // as the driver names it, "/dev/ttyUSB0"
    std::string prefix;  // the path without its number
    long number;         // for the order: ttyS2 before ttyS10
};

// At least one digit must follow the prefix, and nothing but digits: "ttyS0" passes, while "ttyS"
// and "ttyS0x" do not.
bool is_line_name(const std::string& name) {
    for (const char* prefix : kLinePrefixes) {
        size_t length = strlen(prefix);
        if (name.compare(0, length, prefix) == 0 && name.size() > length &&
            name.find_first_not_of("0123456789", length) == std::string::npos)
            return true;
    }
    return false;
}

// The device paths of the serial ports that have a node, sorted.
std::vector<Port> serial_ports() {
    std::vector<Port> ports;
    auto scan = [&](const std::string& dir, bool everything) {
        // "/dev/" with its slash, so that the device root applies to it too.
        DIR* d = opendir(platform::resolve_device_path((dir + "/").c_str()).c_str());
        // A directory that cannot be opened adds no ports and is no error, so a machine without
        // /dev/ports still gets its /dev lines.
        if (d == nullptr)
            return;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || !(everything || is_line_name(name)))
                continue;
            // Index of the first trailing digit: 6 for "ttyUSB10". A name of digits alone gives
            // npos, which wraps to 0 when 1 is added, so the whole name is the number. A name with
            // no trailing digit gives its own length, and the number becomes -1, which sorts ahead
            // of 0.
            size_t digits = name.find_last_not_of("0123456789") + 1;
            long number = digits < name.size() ? atol(name.c_str() + digits) : -1;
            ports.push_back({dir + "/" + name, dir + "/" + name.substr(0, digits), number});
        }
        closedir(d);
    };
    scan("/dev", false);
    scan("/dev/ports", true);  // the OS's own names, whatever they are
    // Comparing the numbers as numbers puts ttyS2 before ttyS10, which plain text order would not.
    // The path comes last to settle names such as ttyS1 and ttyS01, equal in both prefix and
    // number.
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return std::tie(a.prefix, a.number, a.path) < std::tie(b.prefix, b.number, b.path);
    });
    return ports;
}

// kNoHardware means that the node exists but the kernel reports no device behind it. kRefused
// covers every other failure, including a node that opens but is no terminal.
enum class Access { kOpens, kNoHardware, kRefused };

// Opens the line without setting it up or writing to it, and closes it again.
Access try_port(const std::string& path, std::string* why, std::string* groupName) {
    std::string resolved = platform::resolve_device_path(path.c_str());
    // O_NOCTTY keeps the line from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier signal that may never come.
    int fd = open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the calls below may overwrite errno.
        int error = errno;
        *why = strerror(error);
        if (error == EIO || error == ENXIO || error == ENODEV)
            return Access::kNoHardware;
        struct stat st;
        // The group is looked up only when permission was the obstacle; stat needs no right to
        // open the node itself. Group 0 is passed over below, so nobody is advised to join root's
        // group.
        group* owner =
            error == EACCES && stat(resolved.c_str(), &st) == 0 ? getgrgid(st.st_gid) : nullptr;
        if (owner != nullptr && st.st_gid != 0) {
            *groupName = owner->gr_name;
            *why += " (the group " + *groupName + " may open it)";
        }
        return Access::kRefused;
    }
    // Asked while the descriptor is still open; the answer is used after the close.
    bool tty = isatty(fd);
    close(fd);
    if (!tty) {
        *why = "not a serial line";
        return Access::kRefused;
    }
    return Access::kOpens;
}

// What detection found on a port, or that nothing answered.
struct Found {
    // Together with the next field this gives three states: not probed, probed without an answer,
    // and found. The printers tell them apart, and the remaining fields matter only in the last.
    bool probed = false;
    bool found = false;
    std::string node;  // where the tablet was found
    std::string family;
    std::string model;
    long maxX = 0;
    long maxY = 0;
};

// Detection as the driver runs it on port (a serial line, or "usb"), with what it
// reports.
Found probe(const std::string& port, const std::string& shown) {
    // Guards the result between the observer, which fills in node and family as detection reports
    // them, and the code below that completes it.
    std::mutex lock;
    Found found;
    found.probed = true;
    platform::set_detection_observer([&](const platform::DetectionReport& report) {
        std::lock_guard<std::mutex> hold(lock);
        // Reports of other stages are ignored; if several tablets were reported found, the last
        // would stand.
        if (report.stage == platform::DetectionReport::Stage::kFound) {
            found.node = report.node;
            found.family = report.family;
        }
    });
    Tablet tablet(port.c_str());
    bool answered;
    {
        // The block ends the progress line's life as soon as Init() returns, before any result is
        // printed.
        ProgressLine progress("probing " + shown);
        answered = tablet.Init();
    }
    // The observer holds references to this function's locals, so it has to be removed before they
    // go away.
    platform::set_detection_observer(nullptr);
    std::lock_guard<std::mutex> hold(lock);
    // Init() decides whether a tablet was found, not the report; the report only supplies the node
    // and family.
    found.found = answered;
    if (answered) {
        BRect range = tablet.GetRect();
        found.model = tablet.Model();
        found.maxX = std::lround(range.right);
        found.maxY = std::lround(range.bottom);
    }
    return found;
}

std::string found_text(const Found& found) {
    if (!found.found)
        return "no tablet answered";
    // print_text() cuts the leading "tablet: " off for USB entries by its length of 8 characters,
    // so a change to that word must be made there too.
    return "tablet: " + found.family + " \"" + found.model + "\" " + std::to_string(found.maxX) +
           "x" + std::to_string(found.maxY);
}

struct SerialEntry {
    std::string path;
    bool opens = false;
    std::string why;    // when it does not open
    std::string link;   // what the node links to, "" when it is no link
    std::string group;  // the group that may open it, when we may not
    Found found;
};

// When opens is false, why holds the reason and the fields after refused keep their defaults. The
// ids, name, hub and tablet are filled in only when raw is true.
struct UsbEntry {
    std::string path;
    bool opens = false;
    std::string why;       // when it does not open
    bool refused = false;  // it is there, but we may not open it
    bool raw = false;      // a raw USB driver answers for it
    uint16 vendor = 0;
    uint16 product = 0;
    std::string name;
    bool hub = false;
    bool tablet = false;  // one this driver takes
    Found found;
};

struct Listing {
    std::vector<SerialEntry> serial;
    int emptySerial = 0;  // /dev/ttyS* nodes the kernel keeps for lines that are not there
    std::vector<UsbEntry> usb;
};

std::string link_of(const std::string& path) {
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it. It fails on a node that is no
    // symbolic link, which yields the empty string.
    ssize_t n =
        readlink(platform::resolve_device_path(path.c_str()).c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    return target;
}

// Listing writes to no device; probing runs detection, which does.
Listing gather(const ListOptions& options) {
    Listing listing;
    for (const Port& port : serial_ports()) {
        SerialEntry entry;
        entry.path = port.path;
        Access access = try_port(port.path, &entry.why, &entry.group);
        // Only ttyS nodes are folded into a count. A ttyUSB or ttyACM node that fails in the same
        // way stays in the list with its error.
        if (access == Access::kNoHardware && port.prefix == "/dev/ttyS") {
            listing.emptySerial++;
            continue;
        }
        entry.opens = access == Access::kOpens;
        entry.link = link_of(port.path);
        if (options.probe && entry.opens)
            entry.found = probe(port.path, port.path);
        listing.serial.push_back(entry);
    }
    bool tablets = false;
    for (const std::string& path : usb_nodes()) {
        UsbEntry entry;
        entry.path = path;
        // Unlike the plain open in try_port(), this one returns the error as a negative number,
        // hence -fd below and no errno.
        int fd = platform::open(path.c_str(), O_RDWR);
        entry.opens = fd >= 0;
        if (fd < 0) {
            entry.why = strerror(-fd);
            // Only permission errors count as refused, because print_text() answers them with
            // advice about access; a node that has vanished gets none.
            entry.refused = -fd == EACCES || -fd == EPERM;
        } else {
            // Our own descriptor is released before USBDevice is set up on the same path.
            platform::close(fd);
            USBDevice device(path.c_str());
            entry.raw = device.InitCheck() == B_OK;
            if (entry.raw) {
                entry.vendor = device.VendorID();
                entry.product = device.ProductID();
                entry.name = device.ProductString();
                entry.hub = is_hub(device);
                entry.tablet = is_tablet_for_driver(device);
                tablets = tablets || entry.tablet;
            }
        }
        listing.usb.push_back(entry);
    }
    // The driver takes the first USB tablet it finds: probe that one, once.
    if (options.probe && tablets) {
        Found found = probe("usb", "the USB tablet");
        for (UsbEntry& entry : listing.usb) {
            if (!entry.tablet)
                continue;
            // Detection names the node where it found the tablet, and that is how the one result
            // reaches the right entry when several tablets are plugged in.
            if (found.found && found.node == entry.path)
                entry.found = found;
            else
                entry.found.probed = true;  // another answered, or none did
        }
    }
    return listing;
}

void print_text(const Listing& listing, std::ostream& out) {
    out << "serial ports:\n";
    for (const SerialEntry& entry : listing.serial) {
        char name[64];
        // Pads the path to 22 columns so that the states line up. With the two leading spaces the
        // buffer holds 61 characters of path; a longer one is cut short, not overrun.
        snprintf(name, sizeof(name), "  %-22s", entry.path.c_str());
        out << name << (entry.opens ? "can open" : "cannot open: " + entry.why);
        if (!entry.link.empty())
            out << " (-> " << entry.link << ")";
        if (entry.found.probed)
            out << "  " << found_text(entry.found);
        out << "\n";
    }
    if (listing.serial.empty())
        out << "  (none)\n";
    if (listing.emptySerial > 0)
        out << "  (" << listing.emptySerial << " more /dev/ttyS* with no line behind them)\n";
    out << "USB devices:\n";
    for (const UsbEntry& entry : listing.usb) {
        char name[64];
        snprintf(name, sizeof(name), "  %-22s", entry.path.c_str());
        out << name;
        if (!entry.opens) {
            out << "cannot open: " << entry.why << "\n";
            // Without an open node, or below without a raw driver, there are no ids or names to
            // show.
            continue;
        }
        if (!entry.raw) {
            out << "opens, but no raw USB driver answers for it\n";
            continue;
        }
        char ids[16];
        snprintf(ids, sizeof(ids), "%04x:%04x", entry.vendor, entry.product);
        out << ids << "  \"" << entry.name << "\"";
        if (entry.hub)
            out << "  hub";
        if (entry.tablet)
            out << "  tablet: taken by this driver";
        // substr(8) drops "tablet: " from found_text(), since the line already says so. The call
        // is made only for a found tablet, whose text has that start.
        if (entry.found.probed)
            out << "  "
                << (entry.found.found ? found_text(entry.found).substr(8)
                                      : std::string("did not answer detection"));
        out << "\n";
    }
    if (listing.usb.empty())
        out << "  (none)\n";

    // What to do about what may not be opened, once a group.
    std::vector<std::string> groups;
    // Ten lines of one group give one piece of advice; groups keep the order in which they were
    // first met.
    for (const SerialEntry& entry : listing.serial)
        if (!entry.group.empty() &&
            std::find(groups.begin(), groups.end(), entry.group) == groups.end())
            groups.push_back(entry.group);
    for (const std::string& group : groups)
        out << "To open the lines of the group " << group << ", join it: sudo usermod -aG " << group
            << " $USER, then log in again.\n";
    bool refused = std::any_of(listing.usb.begin(), listing.usb.end(),
                               [](const UsbEntry& entry) { return entry.refused; });
    if (refused)
        out << "A USB node you may not open is another device's, or the tablet's without its\n"
               "udev rule (70-quorvane-usb.rules, which the package installs): plug the tablet\n"
               "in again once it is there.\n";
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char raw : text) {
        // Where char is signed, a byte of 0x80 or more would be negative and be taken for a
        // control character below. As unsigned it passes through unchanged, which keeps UTF-8
        // names intact.
        auto c = static_cast<unsigned char>(raw);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += raw;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += raw;
        }
    }
    return out + "\"";
}

// "found": absent when not probed, null when nothing answered.
std::string json_found(const Found& found) {
    // Each non-empty result starts with its own comma, so a caller can append it straight after
    // another field, whether or not there was a probe.
    if (!found.probed)
        return "";
    if (!found.found)
        return ",\"found\":null";
    return ",\"found\":{\"family\":" + json_string(found.family) +
           ",\"model\":" + json_string(found.model) + ",\"range\":[" + std::to_string(found.maxX) +
           "," + std::to_string(found.maxY) + "]}";
}

void print_json(const Listing& listing, std::ostream& out) {
    out << "{\"serial\":[";
    for (size_t i = 0; i < listing.serial.size(); i++) {
        const SerialEntry& e = listing.serial[i];
        out << (i > 0 ? "," : "") << "{\"port\":" << json_string(e.path)
            << ",\"opens\":" << (e.opens ? "true" : "false");
        if (!e.opens)
            out << ",\"error\":" << json_string(e.why);
        if (!e.link.empty())
            out << ",\"link\":" << json_string(e.link);
        out << json_found(e.found) << "}";
    }
    out << "],\"absentSerial\":" << listing.emptySerial << ",\"usb\":[";
    for (size_t i = 0; i < listing.usb.size(); i++) {
        const UsbEntry& e = listing.usb[i];
        out << (i > 0 ? "," : "") << "{\"node\":" << json_string(e.path)
            << ",\"opens\":" << (e.opens ? "true" : "false");
        // "error" can also stand beside "opens":true, when the node opens but no raw driver
        // answers. A reader should therefore look for "error", not just at "opens", before
        // expecting "vendor" and the fields after it.
        if (!e.opens) {
            out << ",\"error\":" << json_string(e.why);
        } else if (!e.raw) {
            out << ",\"error\":\"no raw USB driver answers for it\"";
        } else {
            char ids[64];
            snprintf(ids, sizeof(ids), ",\"vendor\":\"%04x\",\"product\":\"%04x\"", e.vendor,
                     e.product);
            out << ids << ",\"name\":" << json_string(e.name)
                << ",\"hub\":" << (e.hub ? "true" : "false")
                << ",\"tablet\":" << (e.tablet ? "true" : "false") << json_found(e.found);
        }
        out << "}";
    }
    out << "]}\n";
}

}  // namespace

// Returns kExitOk even when nothing is listed or a port cannot be opened; such failures are part
// of the output.
int run_list(const ListOptions& options, std::ostream& out, std::ostream&) {
    Listing listing = gather(options);
    if (options.json)
        print_json(listing, out);
    else
        print_text(listing, out);
    out << std::flush;
    return kExitOk;
}

}  // namespace host
