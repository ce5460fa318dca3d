#include "PortWatch.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/DeviceRoot.h>

#include <algorithm>
#include <filesystem>

#include "Device.h"
#include "UsbNodes.h"

namespace host {

namespace {

const char kUsbBase[] = "/dev/bus/usb";

// Whatever makes a node come or go, or changes who may open it; never reads or writes.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool usb_node_is_tablet(const std::string& node) {
    // A node we may not open is not looked into: the kit would say so on standard
    // error for every such device plugged in while we wait. Its mode changing (udev
    // granting it) makes it new again.
    std::string path = platform::resolve_device_path(node.c_str());
    if (access(path.c_str(), R_OK | W_OK) != 0)
        return false;
    USBDevice device(node.c_str());
    return device.InitCheck() == B_OK && is_tablet_for_driver(device);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using DirectoryNames = std::map<std::string, std::set<std::string>>;

// Each directory from path's up to and including top (or "/" when path is not below
// top), with the name in it that leads to path.
void add_chain(const std::string& path, const std::string& top, DirectoryNames* directories) {
    std::filesystem::path at = std::filesystem::path(path).lexically_normal();
    const bool below = path.compare(0, top.size() + 1, top + "/") == 0;
    while (at.has_parent_path() && at != at.root_path()) {
        std::filesystem::path parent = at.parent_path();
        (*directories)[parent.string()].insert(at.filename().string());
        if ((below && parent.string() == top) || parent == parent.root_path())
            break;
        at = parent;
    }
}

bool digits_only(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

}  // namespace

std::string serial_node(const std::string& port) {
    const std::string prefix = "/dev/ports/serial";
    if (port.compare(0, prefix.size(), prefix) != 0)
        return port;
    if (access(platform::resolve_device_path(port.c_str()).c_str(), F_OK) == 0)
        return port;
    const char* digits = port.c_str() + prefix.size();
    char* end = nullptr;
    long n = strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || n < 1 || n >= 1000)
        return port;
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool port_comes_back(const std::string& port) {
    if (strcasecmp(port.c_str(), "usb") == 0)
        return true;
    if (port.compare(0, 12, "/dev/serial/") == 0 && port.size() > 12)
        return true;
    static const char* const kLines[] = {"/dev/ports/serial", "/dev/ttyUSB", "/dev/ttyACM",
                                         "/dev/ttyS", "/dev/ttyAMA"};
    for (const char* prefix : kLines) {
        size_t length = strlen(prefix);
        if (port.compare(0, length, prefix) == 0 && digits_only(port.c_str() + length))
            return true;
    }
    return false;
}

bool PortWatch::Seen::operator==(const Seen& other) const {
    return inode == other.inode && rdev == other.rdev && mode == other.mode && uid == other.uid &&
           gid == other.gid && changed == other.changed;
}

PortWatch::PortWatch(UsbTabletCheck isTablet)
    : fIsTablet(isTablet ? std::move(isTablet) : usb_node_is_tablet) {
    fInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fInotify < 0)
        fError = std::string("no inotify: ") + strerror(errno);
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fWake < 0 && fError.empty())
        fError = std::string("no eventfd: ") + strerror(errno);
}

PortWatch::~PortWatch() {
    if (fInotify >= 0)
        close(fInotify);
    if (fWake >= 0)
        close(fWake);
}

bool PortWatch::Ready(std::string* why) const {
    if (!fError.empty() && why != nullptr)
        *why = fError;
    return fError.empty();
}

bool PortWatch::IsUsb() const {
    return strcasecmp(fPort.c_str(), "usb") == 0;
}

void PortWatch::SetPort(const std::string& port) {
    if (port == fPort && fArmed)
        return;
    fPort = port;
    fArmed = true;
    Arm();
    fSeen = Look();
}

void PortWatch::Disarm() {
    if (!fArmed)
        return;
    fArmed = false;
    for (const auto& [wd, watched] : fDirectories)
        inotify_rm_watch(fInotify, wd);
    fDirectories.clear();
    bool rearm = false;
    Drain(&rearm);  // what was queued before belongs to no watch now
}

void PortWatch::SetSeen(Nodes seen) {
    fSeen = std::move(seen);
}

bool PortWatch::Present() {
    return !Look().empty();
}

PortWatch::Nodes PortWatch::Look() {
    fLooks++;
    return NodesOf(fPort);
}

PortWatch::Nodes PortWatch::NodesOf(const std::string& port) {
    Nodes nodes;
    auto look = [&nodes](const std::string& node) {
        struct stat st;
        std::string path = platform::resolve_device_path(node.c_str());
        if (stat(path.c_str(), &st) != 0)
            return;
        Seen seen;
        seen.inode = st.st_ino;
        seen.rdev = st.st_rdev;
        seen.mode = st.st_mode;
        seen.uid = st.st_uid;
        seen.gid = st.st_gid;
        seen.changed =
            static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        nodes[node] = seen;
    };
    if (strcasecmp(port.c_str(), "usb") == 0) {
        for (const std::string& node : usb_nodes())
            look(node);
    } else if (!port.empty()) {
        look(serial_node(port));  // followed through a link
    }
    return nodes;
}

DirectoryNames PortWatch::Directories() const {
    const std::string top = platform::resolve_device_path("/dev");
    DirectoryNames directories;
    if (IsUsb()) {
        std::string usb = platform::resolve_device_path(kUsbBase);
        add_chain(usb, top, &directories);  // /dev/bus/usb and above
        directories[usb].insert("");        // every bus
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(usb, error)) {
            if (entry.is_directory(error))
                directories[entry.path().string()].insert("");  // every device
        }
        return directories;
    }
    std::string node = serial_node(fPort);
    if (node.empty() || node[0] != '/')
        return directories;  // a relative name has no directory of the device root to watch
    std::string path = platform::resolve_device_path(node.c_str());
    add_chain(path, top, &directories);
    // A link (under /dev/serial/by-id) moves with its target: watch where it points.
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        target[n] = '\0';
        std::filesystem::path to(target);
        if (to.is_relative())
            to = std::filesystem::path(path).parent_path() / to;
        add_chain(to.lexically_normal().string(), top, &directories);
    }
    return directories;
}

void PortWatch::Arm() {
    if (fInotify < 0)
        return;
    // A watch added now missed what happened in its directory before: what it would
    // have said (a link made, say) may change what is wanted, so look again until
    // nothing new is watched.
    for (bool added = true; added;) {
        added = false;
        DirectoryNames wanted = Directories();
        for (auto it = fDirectories.begin(); it != fDirectories.end();) {
            auto want = wanted.find(it->second.directory);
            if (want == wanted.end()) {
                inotify_rm_watch(fInotify, it->first);
                it = fDirectories.erase(it);
                continue;
            }
            it->second.names = std::move(want->second);  // a link's target may have moved
            wanted.erase(want);
            ++it;
        }
        for (auto& [directory, names] : wanted) {
            if (!is_directory(directory))
                continue;  // its parent's watch sees it made
            int wd = inotify_add_watch(fInotify, directory.c_str(), kEvents);
            if (wd < 0)
                continue;
            // The same directory under another name (a link on the way) is one watch.
            if (fDirectories.count(wd) == 0)
                added = true;
            fDirectories[wd] = Watched{directory, std::move(names)};
        }
    }
}

bool PortWatch::Drain(bool* rearm) {
    alignas(inotify_event) char buffer[16 * 1024];
    bool matters = false;
    for (;;) {
        ssize_t n = read(fInotify, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return matters;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                *rearm = matters = true;  // events were lost: look at everything
                continue;
            }
            auto watched = fDirectories.find(event->wd);
            if (watched == fDirectories.end())
                continue;  // dropped already
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                if ((event->mask & IN_IGNORED) != 0)
                    fDirectories.erase(watched);  // its directory went
                *rearm = matters = true;
                continue;
            }
            const std::set<std::string>& names = watched->second.names;
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (names.count("") == 0 && names.count(name) == 0)
                continue;  // beside the way to the port
            matters = true;
            // A name made, removed or renamed may be a directory on the way, or a link
            // that points elsewhere now.
            if ((event->mask & IN_ATTRIB) == 0)
                *rearm = true;
        }
    }
}

bool PortWatch::Arrived() {
    Nodes now = Look();
    bool arrived = false;
    for (const auto& [node, seen] : now) {
        auto before = fSeen.find(node);
        if (before != fSeen.end() && before->second == seen)
            continue;
        if (!IsUsb() || fIsTablet(node)) {
            arrived = true;
            break;
        }
    }
    fSeen = std::move(now);
    return arrived;
}

PortWatch::Change PortWatch::Wait() {
    if (!fArmed) {
        fArmed = true;
        Arm();
    }
    if (Arrived())
        return Change::kArrived;
    for (;;) {
        pollfd fds[2] = {{fWake, POLLIN, 0}, {fInotify, POLLIN, 0}};
        int count = fInotify >= 0 ? 2 : 1;
        if (poll(fds, static_cast<nfds_t>(count), -1) < 0 && errno != EINTR)
            return Change::kWoken;  // nothing to wait on: the caller looks again
        // What the kernel queued before a wake-up is looked at first.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            bool rearm = false;
            bool matters = Drain(&rearm);
            if (rearm)
                Arm();
            if (matters && Arrived())
                return Change::kArrived;
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t rings;
            if (read(fWake, &rings, sizeof(rings)) < 0) {
                // EAGAIN: drained already
            }
            return Change::kWoken;
        }
    }
}

void PortWatch::Wake() {
    uint64_t one = 1;
    if (write(fWake, &one, sizeof(one)) < 0) {
        // EAGAIN: a wake-up is pending already
    }
}

}  // namespace host
