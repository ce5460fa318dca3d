// Learns from the kernel when the node of the device's port comes back, so that the
// host can have the add-on take its tablet again: inotify on the directories from /dev
// (under the device root) down to the port's node, made as they appear, and for
// `port = usb` on /dev/bus/usb and each bus below it. Nothing is polled on a timer: a
// watch with nothing happening sleeps in the kernel.
//
// A serial port is a line's path ("/dev/ttyUSB0", a link under /dev/serial/by-id that
// follows the adapter wherever the kernel numbers it). It arrives when its node is
// there and differs from what was last seen (it was missing, or it was replaced, or
// its owner or mode changed, as when udev grants it a moment after it appeared). The
// USB port arrives when a node below /dev/bus/usb that was not there, or changed,
// opens as a tablet the driver takes.
//
// Quiet: an event for a name that leads nowhere near the port costs one read, and the
// watches are made again only when a directory on the way changed. Disarm drops them
// all, for as long as the tablet is held (its reader tells a loss).
//
// One thread uses a watch (Wait); Wake may come from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Shutdown.h"

namespace host {

class PortWatch : public StopWakeable {
public:
    enum class Change {
        kWoken,    // Wake was called
        kArrived,  // a node of the port appeared or changed
    };

    // Whether the USB node ("/dev/bus/usb/001/002", under the device root) is a tablet
    // the driver takes. The default opens it through the USB kit, descriptors only.
    using UsbTabletCheck = std::function<bool(const std::string& node)>;
    explicit PortWatch(UsbTabletCheck isTablet = {});
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // False, with why, when the kernel gave no watch.
    bool Ready(std::string* why) const;

    // What is seen of one node: changes when it is made again, or chmod or chown.
    struct Seen {
        ino_t inode = 0;
        dev_t rdev = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        long long changed = 0;  // ctime, ns
        bool operator==(const Seen& other) const;
        bool operator!=(const Seen& other) const { return !(*this == other); }
    };
    using Nodes = std::map<std::string, Seen>;  // by the path the add-on opens
    // The port's nodes as they are now (for "usb", every node below /dev/bus/usb), on
    // any thread: what a take saw as it began.
    static Nodes NodesOf(const std::string& port);

    // The port to watch: a serial line's path, or "usb" (any case). A new port, or one
    // watched again after Disarm, has its nodes taken as seen as they are now.
    void SetPort(const std::string& port);
    // Drops every watch: nothing the kernel does wakes it until SetPort.
    void Disarm();
    // Takes these nodes of the port as seen: those of when a take began, so that a
    // node made while the take ran, too late for it, still arrives.
    void SetSeen(Nodes seen);

    // Until the port arrives, or until Wake. Checks before it sleeps, so a change
    // since the last call counts.
    Change Wait();
    void Wake() override;

    // Whether the port has a node now (for "usb", any node below /dev/bus/usb).
    bool Present();
    // Times the port's nodes were looked at (stat) since the watch was made: what
    // events that matter cost. For the tests.
    int Looks() const { return fLooks; }

private:
    // One watched directory and the names in it that lead to the port; "" stands for
    // every name (the USB directories).
    struct Watched {
        std::string directory;
        std::set<std::string> names;
    };

    bool IsUsb() const;
    // NodesOf the port, counted.
    Nodes Look();
    // The directories to watch, each with the names in it that matter.
    std::map<std::string, std::set<std::string>> Directories() const;
    // Watches the directories that exist now: only those not watched yet are added,
    // and those no longer wanted dropped.
    void Arm();
    // Reads every queued event: whether one of them named something that matters.
    // *rearm says that a directory on the way came or went.
    bool Drain(bool* rearm);
    bool Arrived();

    UsbTabletCheck fIsTablet;
    int fInotify = -1;
    int fWake = -1;  // eventfd
    std::string fError;
    std::string fPort;
    bool fArmed = false;
    Nodes fSeen;                          // what was last taken as seen
    std::map<int, Watched> fDirectories;  // watch descriptor -> directory
    int fLooks = 0;
};

// The node a serial port name opens: "/dev/ports/serialN" that is missing stands for
// the line /dev/ttyS(N-1), as the serial port takes it. Unresolved ("/dev/...").
std::string serial_node(const std::string& port);

// Whether the port names a device that can come back after it went: "usb", a USB
// serial or ACM line, a built-in serial line, a name under /dev/serial. Any other
// node (a pseudo-terminal above all, whose number the next terminal opened takes) is
// never opened by the watch.
bool port_comes_back(const std::string& port);

}  // namespace host
