// Learns from the kernel when the node of the device's port comes and goes, so that the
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
// One thread uses a watch (Wait); Wake may come from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Shutdown.h"

namespace host {

class PortWatch : public StopWakeable {
public:
    enum class Change {
        kWoken,    // Wake was called
        kArrived,  // waiting for the port: a node of it appeared or changed
        kGone,     // the node held is missing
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

    // The port to watch: a serial line's path, or "usb" (any case, with a suffix). A
    // new port's nodes are taken as seen as they are now.
    void SetPort(const std::string& port);
    // The tablet was found at node: Wait reports kGone once that is missing. Empty:
    // none is held, and Wait waits for an arrival.
    void Hold(const std::string& node);
    // Takes the port's nodes as seen as they are now: a take that begins after this
    // and fails leaves only a later change to arrive.
    void Snapshot();

    // Until the held node is missing (kGone) or, with none held, the port arrives; or
    // until Wake. Checks before it sleeps, so a change since the last call counts.
    Change Wait();
    void Wake() override;

    // Whether the port has a node now (for "usb", any node below /dev/bus/usb).
    bool Present();

private:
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

    bool IsUsb() const;
    // The port's nodes as they are now: the line (followed through a link), or every
    // node below /dev/bus/usb.
    Nodes Look() const;
    // The directories to watch for the port and the node held.
    std::vector<std::string> Directories() const;
    // Adds watches on the directories that exist now and drops those of the old set.
    void Arm();
    // Reads every queued event; false when nothing could be read.
    bool Drain();
    bool Arrived();
    bool HeldGone() const;

    UsbTabletCheck fIsTablet;
    int fInotify = -1;
    int fWake = -1;  // eventfd
    std::string fError;
    std::string fPort;
    std::string fHeld;                        // as the add-on names it; "" for none
    Nodes fSeen;                              // what was last taken as seen
    std::map<int, std::string> fDirectories;  // watch descriptor -> directory
};

// The node a serial port name opens: "/dev/ports/serialN" that is missing stands for
// the line /dev/ttyS(N-1), as the serial port takes it. Unresolved ("/dev/...").
std::string serial_node(const std::string& port);

}  // namespace host
