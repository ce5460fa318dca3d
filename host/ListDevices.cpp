/*
 * Prints the serial ports and USB devices, with what opening each one showed. The serial half
 * collects and sorts the nodes, tries each one, and on request runs the driver's own detection on
 * those that open. The USB half opens each node before asking the raw USB driver about it, so that
 * a refused open and a missing driver read differently. Failures become text in a row, and the
 * exit code is success either way.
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
#include "ExitCodes.h"
#include "Progress.h"
#include "Tablet.h"
#include "UsbNodes.h"

namespace host {

namespace {

// The serial line names of Linux, then the OS's own, in /dev.
const char* const kLinePrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

struct Port {
    std::string path;    // as the driver names it, "/dev/ttyUSB0"
    std::string prefix;  // the path without its number
    long number;         // for the order: ttyS2 before ttyS10
};

// Accepts a known prefix followed by digits alone: ttyS0 passes, ttyS and ttyS0x do not. The size
// test is needed because the digit search also finds nothing wrong with an empty rest.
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
        if (d == nullptr)
            return;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || !(everything || is_line_name(name)))
                continue;
            // Splits off the trailing number: ttyUSB12 gives 6, so the prefix is /dev/ttyUSB and
            // the number 12. A name without one gets -1 and sorts ahead of numbered names with the
            // same prefix; an all-digit name wraps from npos to 0.
            size_t digits = name.find_last_not_of("0123456789") + 1;
            long number = digits < name.size() ? atol(name.c_str() + digits) : -1;
            ports.push_back({dir + "/" + name, dir + "/" + name.substr(0, digits), number});
        }
        closedir(d);
    };
    scan("/dev", false);
    scan("/dev/ports", true);  // the OS's own names, whatever they are
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return std::tie(a.prefix, a.number, a.path) < std::tie(b.prefix, b.number, b.path);
    });
    return ports;
}

// kNoHardware is a node whose line the kernel reports as absent; kRefused is every other failure,
// including a node that opens but is no terminal.
enum class Access { kOpens, kNoHardware, kRefused };

// Opens the line without setting it up or writing to it, and closes it again.
Access try_port(const std::string& path, std::string* why) {
    std::string resolved = platform::resolve_device_path(path.c_str());
    // Without O_NOCTTY the line could become this process's controlling terminal, and without
    // O_NONBLOCK the open could wait for a carrier signal.
    int fd = open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, as the calls below may change errno.
        int error = errno;
        *why = strerror(error);
        if (error == EIO || error == ENXIO || error == ENODEV)
            return Access::kNoHardware;
        struct stat st;
        group* owner =
            error == EACCES && stat(resolved.c_str(), &st) == 0 ? getgrgid(st.st_gid) : nullptr;
        if (owner != nullptr && st.st_gid != 0)
            *why += std::string(" (the group ") + owner->gr_name + " may open it)";
        return Access::kRefused;
    }
    bool tty = isatty(fd);
    close(fd);
    if (!tty) {
        *why = "not a serial line";
        return Access::kRefused;
    }
    return Access::kOpens;
}

std::string link_target(const std::string& path) {
    char target[PATH_MAX];
    // readlink adds no terminator, which is why one byte is held back for it. A path that is not a
    // link fails here and gives an empty string.
    ssize_t n =
        readlink(platform::resolve_device_path(path.c_str()).c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    return std::string(" (-> ") + target + ")";
}

// Serial detection as the driver runs it, with the family it reports.
std::string probe(const std::string& path) {
    std::mutex lock;
    std::string family;
    platform::set_detection_observer([&](const platform::DetectionReport& report) {
        std::lock_guard<std::mutex> hold(lock);
        if (report.stage == platform::DetectionReport::Stage::kFound)
            family = report.family;
    });
    Tablet tablet(path.c_str());
    bool found;
    {
        ProgressLine progress("probing " + path);
        found = tablet.Init();
    }
    // The observer refers to locals of this function, so it is removed before either return.
    platform::set_detection_observer(nullptr);
    if (!found)
        return "no tablet answered";
    BRect range = tablet.GetRect();
    char text[64];
    snprintf(text, sizeof(text), " %ldx%ld", std::lround(range.right), std::lround(range.bottom));
    std::lock_guard<std::mutex> hold(lock);
    return "tablet: " + family + " \"" + tablet.Model() + "\"" + text;
}

void list_serial(const ListOptions& options, std::ostream& out) {
    out << "serial ports:\n";
    int shown = 0;
    int empty = 0;  // nodes the kernel keeps for lines that are not there
    for (const Port& port : serial_ports()) {
        std::string why;
        Access access = try_port(port.path, &why);
        // Only ttyS nodes are folded into a count: of 32 nodes with 2 real lines, 2 get rows and
        // 30 are counted. A ttyUSB node with the same error keeps its row.
        if (access == Access::kNoHardware && port.prefix == "/dev/ttyS") {
            empty++;
            continue;
        }
        char name[64];
        snprintf(name, sizeof(name), "  %-22s", port.path.c_str());
        out << name;
        if (access == Access::kOpens)
            out << "can open";
        else
            out << "cannot open: " << why;
        out << link_target(port.path);
        if (options.probe && access == Access::kOpens)
            out << "  " << probe(port.path);
        // Flushed row by row, so that finished rows show while a later port is still being probed.
        out << "\n" << std::flush;
        shown++;
    }
    if (shown == 0)
        out << "  (none)\n";
    if (empty > 0)
        out << "  (" << empty << " more /dev/ttyS* with no line behind them)\n";
}

void list_usb(std::ostream& out) {
    out << "USB devices:\n";
    int shown = 0;
    for (const std::string& path : usb_nodes()) {
        char name[64];
        snprintf(name, sizeof(name), "  %-22s", path.c_str());
        out << name;
        shown++;
        // A failure comes back as a negative error code, hence the sign change below. This
        // descriptor only tests access and is closed before USBDevice is given the path.
        int fd = platform::open(path.c_str(), O_RDWR);
        if (fd < 0) {
            out << "cannot open: " << strerror(-fd) << "\n";
            continue;
        }
        platform::close(fd);
        USBDevice device(path.c_str());
        if (device.InitCheck() != B_OK) {
            out << "opens, but no raw USB driver answers for it\n";
            continue;
        }
        char ids[16];
        snprintf(ids, sizeof(ids), "%04x:%04x", device.VendorID(), device.ProductID());
        out << ids << "  \"" << device.ProductString() << "\"";
        if (is_hub(device))
            out << "  hub";
        if (is_tablet_for_driver(device))
            out << "  tablet: taken by this driver";
        out << "\n";
    }
    if (shown == 0)
        out << "  (none)\n";
}

}  // namespace

int run_list(const ListOptions& options, std::ostream& out, std::ostream&) {
    list_serial(options, out);
    list_usb(out);
    return kExitOk;
}

}  // namespace host
