// The node monitor on inotify: one inotify instance and one thread for the process.
// inotify names entries but gives no node numbers, so each watched directory keeps a
// record of its entries' names and nodes: it fills in the node of a removed entry and
// lets a directory be compared with what was reported after an overflow.
#include "NodeMonitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <platform/DeviceRoot.h>
#include "OS.h"
#include "StoragePaths.h"

namespace {

// IN_ONLYDIR is no event: it makes adding the watch fail on anything but a directory. IN_IGNORED
// and IN_Q_OVERFLOW, which _Handle also relies on, arrive without being asked for.
constexpr uint32 kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// Volumes by their low 32 bits, as the messages carry them.
using WatchKey = std::pair<uint32, ino_t>;

// Keys must be built here, so that a node_ref whose device was cut to 32 bits finds the same
// watch: devices 0x100000803 and 0x803 both give 0x803.
WatchKey key_of(const node_ref& node) {
    return {static_cast<uint32>(node.device), node.node};
}

// One watched directory, shared by all its targets. Nothing closes dirFd on destruction, so an
// entry has to leave fWatches through _Drop.
struct Watch {
    node_ref node;
    int dirFd = -1;  // the directory itself, so it can be read wherever it has moved
    int wd = -1;     // -1 once the system has dropped the watch (the directory is gone)
    std::vector<BMessenger> targets;
    std::map<std::string, ino_t> names;  // what was last reported of the entries
};

// A message paired with its receiver, so that it can be built under fLock and sent after the lock
// is released.
struct Outgoing {
    BMessenger target;
    BMessage message;
};

class NodeMonitor {
public:
    status_t Start(const node_ref& node, const BMessenger& target);
    status_t Stop(const node_ref& node, const BMessenger& target);

private:
    status_t _Open();
    static int32 _ThreadEntry(void* data);
    void _Run();
    void _Handle(const inotify_event* event, std::vector<Outgoing>* out);
    void _Notify(const Watch& watch, int32 opcode, ino_t node, const std::string& name,
                 std::vector<Outgoing>* out);
    std::map<std::string, ino_t> _ReadNames(const Watch& watch);
    void _Resync(Watch& watch, std::vector<Outgoing>* out);
    void _Drop(std::map<WatchKey, Watch>::iterator it);
    void _ForgetTargets(const std::vector<BMessenger>& gone);

    std::mutex fLock;  // never held while a message is sent
    // Set once, before the thread is resumed, and not changed after that, which is why _Run reads
    // it without fLock.
    int fInotify = -1;
    std::map<WatchKey, Watch> fWatches;
    // Each key here must be present in fWatches, because _Handle looks it up with at(), which
    // throws on a missing key.
    std::map<int, WatchKey> fByDescriptor;
};

NodeMonitor& monitor() {
    // Never destroyed: its thread runs until the process ends.
    static NodeMonitor* instance = new NodeMonitor();
    return *instance;
}

// Called under fLock by each Start; only the first success creates anything. A failure leaves
// fInotify at -1, so the next Start tries again.
status_t NodeMonitor::_Open() {
    if (fInotify >= 0)
        return B_OK;
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return platform::storage_error(errno);
    thread_id thread = spawn_thread(_ThreadEntry, "node monitor", B_NORMAL_PRIORITY, this);
    if (thread < 0) {
        close(fd);
        return thread;
    }
    // Must come before resume_thread: the thread was spawned suspended and reads fInotify as its
    // first step.
    fInotify = fd;
    resume_thread(thread);
    return B_OK;
}

status_t NodeMonitor::Start(const node_ref& node, const BMessenger& target) {
    std::lock_guard<std::mutex> lock(fLock);
    status_t status = _Open();
    if (status != B_OK)
        return status;
    // A further target joins the existing watch. The same target added twice is kept once, so it
    // gets each message once and a single Stop removes it.
    auto it = fWatches.find(key_of(node));
    if (it != fWatches.end()) {
        for (const BMessenger& known : it->second.targets)
            if (known == target)
                return B_OK;
        it->second.targets.push_back(target);
        return B_OK;
    }

    std::string path;
    // Finds only directories recorded earlier with remember_directory; for others Start ends here
    // with B_ENTRY_NOT_FOUND.
    status = platform::directory_path(node.device, node.node, &path);
    if (status != B_OK)
        return status;
    std::string real = platform::resolve_device_path(path.c_str());
    Watch watch;
    watch.dirFd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (watch.dirFd < 0)
        return platform::storage_error(errno);
    // The path may lead to another directory by the time it is opened, so the open descriptor is
    // compared with the node asked for.
    struct stat st;
    if (fstat(watch.dirFd, &st) != 0 || key_of(node_ref(st.st_dev, st.st_ino)) != key_of(node)) {
        close(watch.dirFd);
        return B_ENTRY_NOT_FOUND;
    }
    watch.node = node_ref(st.st_dev, st.st_ino);
    // Through the open descriptor, so the watch is on the directory just checked.
    std::string self = "/proc/self/fd/" + std::to_string(watch.dirFd);
    watch.wd = inotify_add_watch(fInotify, self.c_str(), kEvents);
    // The fallback when the /proc path cannot be used. IN_DONT_FOLLOW refuses a link in the last
    // place, as O_NOFOLLOW did for the open.
    if (watch.wd < 0)
        watch.wd = inotify_add_watch(fInotify, real.c_str(), kEvents | IN_DONT_FOLLOW);
    if (watch.wd < 0) {
        status = platform::storage_error(errno);
        close(watch.dirFd);
        return status;
    }
    // Read after the watch is set, so nothing falls between the two.
    watch.names = _ReadNames(watch);
    watch.targets.push_back(target);
    // fLock is still held, so events that have arrived since inotify_add_watch wait until both
    // maps know the descriptor. An entry created between the watch and the reading is in names
    // already, and its queued event still reports it as created.
    fByDescriptor[watch.wd] = key_of(node);
    fWatches.emplace(key_of(node), std::move(watch));
    return B_OK;
}

// Looks up by numbers alone, so it also works for a directory that has since been deleted.
// B_BAD_VALUE means the directory is not watched or the target is not among its targets.
status_t NodeMonitor::Stop(const node_ref& node, const BMessenger& target) {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fWatches.find(key_of(node));
    if (it == fWatches.end())
        return B_BAD_VALUE;
    std::vector<BMessenger>& targets = it->second.targets;
    for (auto t = targets.begin(); t != targets.end(); ++t) {
        if (*t == target) {
            targets.erase(t);
            if (targets.empty())
                _Drop(it);
            return B_OK;
        }
    }
    return B_BAD_VALUE;
}

// The caller holds fLock. The iterator and references to its Watch are invalid afterwards, so a
// loop must take its next iterator first.
void NodeMonitor::_Drop(std::map<WatchKey, Watch>::iterator it) {
    Watch& watch = it->second;
    if (watch.wd >= 0) {
        inotify_rm_watch(fInotify, watch.wd);
        // Events still queued for it find no watch and are dropped.
        fByDescriptor.erase(watch.wd);
    }
    close(watch.dirFd);
    fWatches.erase(it);
}

// Pairs each name with the node from fstatat, the same source _Handle uses, so the two compare.
// d_ino would differ at a mount point. A symbolic link counts as itself, and an entry that
// vanishes during the reading is left out.
std::map<std::string, ino_t> NodeMonitor::_ReadNames(const Watch& watch) {
    std::map<std::string, ino_t> names;
    // Opening "." anew gives a separate read position that starts at the beginning, and closedir
    // can close this descriptor while dirFd stays open.
    int fd = openat(watch.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (fstatat(watch.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            names[name] = st.st_ino;
    }
    closedir(dir);
    return names;
}

// Queues one copy for each target and sends nothing. It leaves watch.names alone: the caller must
// update the record to match what it reports.
void NodeMonitor::_Notify(const Watch& watch, int32 opcode, ino_t node, const std::string& name,
                          std::vector<Outgoing>* out) {
    BMessage message(B_NODE_MONITOR);
    message.AddInt32("opcode", opcode);
    message.AddInt32("device", static_cast<int32>(watch.node.device));
    message.AddInt64("directory", static_cast<int64>(watch.node.node));
    message.AddInt64("node", static_cast<int64>(node));
    message.AddString("name", name.c_str());
    for (const BMessenger& target : watch.targets)
        out->push_back(Outgoing{target, message});
}

// Reports the difference between the record and the directory, removals first. With a:10 and b:11
// on record and a:12 and c:13 found, it reports a (10) and b (11) removed, then a (12) and c (13)
// created.
void NodeMonitor::_Resync(Watch& watch, std::vector<Outgoing>* out) {
    if (watch.wd < 0)
        return;
    std::map<std::string, ino_t> now = _ReadNames(watch);
    for (auto it = watch.names.begin(); it != watch.names.end();) {
        auto found = now.find(it->first);
        if (found == now.end() || found->second != it->second) {
            // Must precede the erase, which destroys the name passed by reference.
            _Notify(watch, B_ENTRY_REMOVED, it->second, it->first, out);
            it = watch.names.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, node] : now) {
        if (watch.names.count(name) == 0) {
            _Notify(watch, B_ENTRY_CREATED, node, name, out);
            watch.names[name] = node;
        }
    }
}

void NodeMonitor::_Handle(const inotify_event* event, std::vector<Outgoing>* out) {
    // Tested before the descriptor lookup, because an overflow event carries wd -1 and belongs to
    // no single watch.
    if (event->mask & IN_Q_OVERFLOW) {
        fprintf(stderr,
                "node monitor: the system dropped notifications (inotify queue overflow); "
                "reading every watched directory again\n");
        for (auto& [key, watch] : fWatches)
            _Resync(watch, out);
        return;
    }
    auto descriptor = fByDescriptor.find(event->wd);
    if (descriptor == fByDescriptor.end())
        return;
    Watch& watch = fWatches.at(descriptor->second);
    // The system has removed the watch itself. The Watch stays so that its targets can still be
    // stopped, and wd -1 keeps _Drop from removing it again.
    if (event->mask & IN_IGNORED) {
        fByDescriptor.erase(descriptor);
        watch.wd = -1;
        return;
    }
    // An event without a name concerns the directory itself, such as a change of its own
    // attributes, and is not reported.
    if (event->len == 0)
        return;
    std::string name = event->name;
    auto known = watch.names.find(name);
    if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        // The entry is looked at now, so it may already differ from the one created.
        struct stat st;
        bool exists = fstatat(watch.dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // If 11 is renamed over a known "a" with node 10, this reports 10 removed and the code
        // below reports 11 created. An unknown entry that is already gone produces nothing here,
        // nor when its deletion event follows.
        if (known != watch.names.end() && (!exists || known->second != st.st_ino)) {
            // Moved over an entry of that name, which is gone with it.
            _Notify(watch, B_ENTRY_REMOVED, known->second, name, out);
            watch.names.erase(known);
        }
        if (exists) {
            watch.names[name] = st.st_ino;
            _Notify(watch, B_ENTRY_CREATED, st.st_ino, name, out);
        }
    } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        if (known != watch.names.end()) {
            _Notify(watch, B_ENTRY_REMOVED, known->second, name, out);
            watch.names.erase(known);
        }
    } else if (event->mask & IN_ATTRIB) {
        if (known != watch.names.end())
            _Notify(watch, B_STAT_CHANGED, known->second, name, out);
    }
}

// Takes fLock itself, so it must be called without it. A watch left without targets is dropped, as
// in Stop.
void NodeMonitor::_ForgetTargets(const std::vector<BMessenger>& gone) {
    std::lock_guard<std::mutex> lock(fLock);
    for (auto it = fWatches.begin(); it != fWatches.end();) {
        auto next = std::next(it);
        std::vector<BMessenger>& targets = it->second.targets;
        for (const BMessenger& target : gone)
            for (auto t = targets.begin(); t != targets.end();)
                t = *t == target ? targets.erase(t) : std::next(t);
        if (targets.empty())
            _Drop(it);
        it = next;
    }
}

int32 NodeMonitor::_ThreadEntry(void* data) {
    static_cast<NodeMonitor*>(data)->_Run();
    return B_OK;
}

void NodeMonitor::_Run() {
    // The alignment is needed because events are read in place through a cast pointer. inotify
    // returns whole events only, so none is split between two reads.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t length = read(fInotify, buffer, sizeof(buffer));
        if (length < 0) {
            if (errno == EINTR)
                continue;
            perror("node monitor: reading inotify");
            return;
        }
        std::vector<Outgoing> out;
        {
            std::lock_guard<std::mutex> lock(fLock);
            for (size_t offset = 0; offset < static_cast<size_t>(length);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                _Handle(event, &out);
                // len counts the padding after the name, which keeps the next event aligned: a
                // 16-byte header with len 16 moves the offset by 32, even for the name "a".
                offset += sizeof(inotify_event) + event->len;
            }
        }
        // Sent without the lock: a full looper may wait for a thread that is itself
        // waiting in watch_node.
        std::vector<BMessenger> gone;
        // Only B_BAD_PORT_ID removes a target; after another failure the message is lost but the
        // target stays. As the lock is free here, a message may still arrive after Stop has
        // returned.
        for (const Outgoing& message : out)
            if (message.target.SendMessage(&message.message) == B_BAD_PORT_ID)
                gone.push_back(message.target);
        if (!gone.empty())
            _ForgetTargets(gone);
    }
}

}  // namespace

status_t watch_node(const node_ref* node, uint32 flags, const BMessenger& target) {
    if (node == nullptr)
        return B_BAD_VALUE;
    // Handled before the IsValid test, so a target that is no longer valid can still be removed.
    if (flags == B_STOP_WATCHING)
        return monitor().Stop(*node, target);
    // Only directories are watched.
    if (flags != B_WATCH_DIRECTORY || !target.IsValid())
        return B_BAD_VALUE;
    return monitor().Start(*node, target);
}
