/*
 * Plays a USB device behind a raw-driver style node, answering control calls from descriptors,
 * strings, rules and queued reports held as plain data. UsbDriver serves calls on open
 * descriptors, while UsbDevice is the owner's side and reaches into the driver's fields under the
 * same lock, fLock. Publish puts a locked node under the device root and starts a new plug number;
 * Remove ends that publication and wakes whoever waits. A report goes from QueueReport into a
 * queue per endpoint address, where a transfer in Control picks it up. The make_ functions build
 * consistent descriptor data to start from.
 */
#include "UsbDevice.h"

#include <UsbChapter9.h>
#include <errno.h>
#include <fcntl.h>
#include <platform/DeviceRoot.h>
#include <platform/Drivers.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace sim {

namespace {

const size_t kMaxStringUnits = 126;  // bLength is 8 bits: 2 + 2 * 126 = 254

// Word 0 of the record, for the commands that have a status there.
void set_status(raw_request* request, status_t status) {
    memcpy(request, &status, sizeof(status));
}

// With length 0 nothing is inserted, so an empty write may come with a null data pointer.
void append(Bytes& to, const void* data, size_t length) {
    const uint8* bytes = static_cast<const uint8*>(data);
    to.insert(to.end(), bytes, bytes + length);
}

// Copies what fits of bytes into a caller's buffer of length bytes.
uint32 copy_out(const Bytes& bytes, void* buffer, uint32 length) {
    uint32 count = static_cast<uint32>(std::min<size_t>(bytes.size(), length));
    // Callers let a null buffer through when there is nothing to copy; the test keeps memcpy from
    // being handed one.
    if (count > 0)
        memcpy(buffer, bytes.data(), count);
    return count;
}

// Makes the path and its parents from the top down: "/a/b/c" gives "/a", "/a/b", then "/a/b/c"
// when no slash is left. The search starts at 1 so that the leading slash does not yield an empty
// prefix. On failure errno still tells why, which Publish passes on.
bool make_directories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// What every node holds, so that one left behind by a process that died is told from
// any other file. The publisher keeps the node locked (flock) while it serves it; the
// lock goes with the process.
const char kNodeMark[] = "quorvane simulated USB node\n";

// Whether fd is a node of ours that nobody serves, now locked by us.
bool take_stale_node(int fd) {
    struct stat st;
    // One byte more than is read, since sizeof(kNodeMark) counts the terminating zero that is not
    // written to the node.
    char content[sizeof(kNodeMark)] = {};
    // Type, owner, size and content are checked before the lock is tried, so a file that is not a
    // node of ours is left unlocked.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size != static_cast<off_t>(sizeof(kNodeMark) - 1) ||
        pread(fd, content, sizeof(content) - 1, 0) != static_cast<ssize_t>(sizeof(content) - 1) ||
        memcmp(content, kNodeMark, sizeof(kNodeMark) - 1) != 0)
        return false;
    // LOCK_NB makes a served node fail here at once instead of waiting for its publisher to end.
    // On success the lock lasts until the caller closes fd.
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Puts the staged node at resolved in place of a stale node there: B_NAME_IN_USE when
// what is there is served or is no node of ours.
status_t replace_stale_node(const std::string& staged, const std::string& resolved) {
    // Other publishers may act between any two steps here, so a lost race starts over with a fresh
    // look at the path, three times at most.
    for (int attempt = 0; attempt < 3; attempt++) {
        // O_NOFOLLOW makes a symbolic link fail, which is then reported as a name in use;
        // O_NONBLOCK keeps the open from hanging on a FIFO.
        int old = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0) {
            if (errno != ENOENT)
                return B_NAME_IN_USE;
            // link does not overwrite: if another publisher took the name first, it fails and the
            // next round examines that node.
            if (link(staged.c_str(), resolved.c_str()) == 0)
                return B_OK;  // gone in the meantime
            continue;
        }
        if (!take_stale_node(old)) {
            ::close(old);
            return B_NAME_IN_USE;
        }
        // Still the file at the path? Another publisher may have replaced it first.
        struct stat held, there;
        // The lock belongs to the file and not to its name, so device and inode numbers must show
        // that the path still leads to the file we locked. Otherwise the rename could displace a
        // node that is being served.
        bool same = fstat(old, &held) == 0 && lstat(resolved.c_str(), &there) == 0 &&
                    held.st_dev == there.st_dev && held.st_ino == there.st_ino;
        // Renamed over while the stale node is locked, so no one else takes it meanwhile.
        bool replaced = same && rename(staged.c_str(), resolved.c_str()) == 0;
        ::close(old);
        // The staged file keeps its inode through the rename, and with it the lock Publish took,
        // so the name leads to a locked node from the start.
        if (replaced)
            return B_OK;
    }
    return B_NAME_IN_USE;
}

// One open descriptor on the node.
struct OpenNode {
    uint64 plug;  // the publication it was opened on
    // Set by Close while the object lives on until Free, so that a transfer still waiting on the
    // descriptor can see it and return.
    bool closed = false;
    uint64 cancels = 0;       // counts Cancel calls on the descriptor
    bool ownTimeout = false;  // SetTimeout was called: timeout replaces the device's
    // In microseconds; a negative value waits without limit.
    bigtime_t timeout = -1;
};

}  // namespace

// The device as the platform's driver layer calls it. fLock guards its fields and is held through
// Control, except while Transfer waits on fChanged. UsbDevice takes the same lock before it
// touches them.
class UsbDriver : public platform::DeviceDriver {
public:
    explicit UsbDriver(UsbDeviceData data) : fData(std::move(data)) {}

    status_t Open(const char* /*path*/, int fd, int /*mode*/, void** cookie) override {
        struct stat st;
        // Refuses a node on which nobody has write permission: mode 0444 is denied, 0644 passes.
        // SetNodeMode can thus make later opens fail.
        if (fstat(fd, &st) != 0 || (st.st_mode & 0222) == 0)
            return B_PERMISSION_DENIED;
        std::lock_guard<std::mutex> lock(fLock);
        if (!fPlugged)
            return B_ENTRY_NOT_FOUND;
        *cookie = new OpenNode{fPlug};
        // fOpens keeps growing, while fOpenNow falls again in Close.
        fOpens++;
        fOpenNow++;
        return B_OK;
    }

    // Wakes the transfers waiting on this descriptor so that they return B_CANCELED. The cookie is
    // not deleted here because they still read it; Free does that, and must come after they have
    // returned.
    void Close(void* cookie) override {
        std::lock_guard<std::mutex> lock(fLock);
        static_cast<OpenNode*>(cookie)->closed = true;
        fOpenNow--;
        fChanged.notify_all();
    }

    void Cancel(void* cookie) override {
        std::lock_guard<std::mutex> lock(fLock);
        // A count instead of a flag: a transfer compares it with the value it saw at its start, so
        // one call ends the transfers now waiting on the descriptor and leaves later ones alone.
        static_cast<OpenNode*>(cookie)->cancels++;
        fChanged.notify_all();
    }

    // Transfer reads the time-out just before its timed wait, so a transfer already in that wait
    // keeps the old one.
    status_t SetTimeout(void* cookie, bigtime_t timeout) override {
        std::lock_guard<std::mutex> lock(fLock);
        auto* open = static_cast<OpenNode*>(cookie);
        open->ownTimeout = true;
        open->timeout = timeout;
        fChanged.notify_all();
        return B_OK;
    }

    void Free(void* cookie) override { delete static_cast<OpenNode*>(cookie); }

    // Failures come in two forms. A bad buffer, an unplugged device or a code in failIoctl makes
    // the call itself fail; most other refusals return B_OK with an error in the request's status
    // word, so a caller has to look at both.
    status_t Control(void* cookie, uint32 op, void* buffer, size_t length) override {
        if (buffer == nullptr || length != sizeof(raw_request))
            return B_BAD_VALUE;
        auto* request = static_cast<raw_request*>(buffer);
        auto* open = static_cast<OpenNode*>(cookie);

        std::unique_lock<std::mutex> lock(fLock);
        // Logged before the checks below, so commands that are refused or come after unplugging
        // are counted too.
        Record(op, *request);
        if (!Serves(open))
            return B_IO_ERROR;  // unplugged
        if (fData.failIoctl.count(op) != 0)
            return B_IO_ERROR;
        // Answered ahead of failStatus because the version reply carries no status word; only
        // failIoctl can make this command fail.
        if (op == RAW_GET_VERSION) {
            request->version = fData.version;
            return B_OK;
        }
        if (fData.failStatus.count(op) != 0) {
            set_status(request, B_ERROR);
            return B_OK;
        }
        switch (op) {
            case RAW_GET_DEVICE_DESCRIPTOR:
                return Answer(request, request->device.descriptor,
                              Raw(&fData.descriptor, sizeof(fData.descriptor)));
            case RAW_GET_CONFIGURATION_DESCRIPTOR: {
                const UsbConfigurationData* c = Configuration(request->config.config_index);
                if (c == nullptr || c->fails)
                    return Fail(request);
                return Answer(request, request->config.descriptor,
                              Raw(&c->descriptor, sizeof(c->descriptor)));
            }
            case RAW_GET_INTERFACE_DESCRIPTOR: {
                const UsbInterfaceData* i =
                    Interface(request->interface.config_index, request->interface.interface_index);
                if (i == nullptr || i->fails)
                    return Fail(request);
                return Answer(request, request->interface.descriptor,
                              Raw(&i->descriptor, sizeof(i->descriptor)));
            }
            case RAW_GET_ENDPOINT_DESCRIPTOR: {
                const UsbEndpointData* e =
                    Endpoint(request->endpoint.config_index, request->endpoint.interface_index,
                             request->endpoint.endpoint_index);
                // Just the endpoint's own fails flag counts here: an endpoint below an interface
                // or configuration marked as failing still answers.
                if (e == nullptr || e->fails)
                    return Fail(request);
                return Answer(request, request->endpoint.descriptor,
                              Raw(&e->descriptor, sizeof(e->descriptor)));
            }
            case RAW_GET_OTHER_DESCRIPTOR:
                return OtherDescriptor(request);
            case RAW_GET_STRING_DESCRIPTOR:
                return StringDescriptor(request);
            case RAW_GET_DESCRIPTOR:
                return Descriptor(request);
            case RAW_SET_CONFIGURATION:
                if (Configuration(request->config.config_index) == nullptr)
                    return Fail(request);
                // An index into fData.configurations, not the descriptor's bConfigurationValue.
                // Transfer looks its endpoints up under it.
                fActive = static_cast<int32>(request->config.config_index);
                set_status(request, B_OK);
                return B_OK;
            case RAW_CONTROL_TRANSFER:
                return ControlTransfer(request);
            case RAW_INTERRUPT_TRANSFER:
            case RAW_BULK_TRANSFER:
                // Interrupt and bulk transfers are served alike, whatever the endpoint's
                // attributes say. The lock goes along because the transfer may have to wait and
                // let go of it.
                return Transfer(lock, open, request);
            default:
                return B_DEV_INVALID_IOCTL;
        }
    }

    // Everything below runs with fLock held.

    bool Serves(const OpenNode* open) const { return fPlugged && open->plug == fPlug; }

    // Keeps the fields that the command's own part of the request holds; the others stay at
    // UsbCommand's defaults. Reading them for another command would pick up unrelated bytes.
    void Record(uint32 op, const raw_request& request) {
        UsbCommand command;
        command.code = op;
        switch (op) {
            case RAW_GET_CONFIGURATION_DESCRIPTOR:
            case RAW_SET_CONFIGURATION:
                command.config = request.config.config_index;
                break;
            case RAW_GET_INTERFACE_DESCRIPTOR:
                command.config = request.interface.config_index;
                command.interface = request.interface.interface_index;
                break;
            case RAW_GET_ENDPOINT_DESCRIPTOR:
                command.config = request.endpoint.config_index;
                command.interface = request.endpoint.interface_index;
                command.endpoint = request.endpoint.endpoint_index;
                break;
            case RAW_GET_OTHER_DESCRIPTOR:
                command.config = request.other.config_index;
                command.interface = request.other.interface_index;
                command.index = request.other.other_index;
                break;
            case RAW_GET_STRING_DESCRIPTOR:
                command.index = request.string.string_index;
                break;
            case RAW_GET_DESCRIPTOR:
                command.index = request.descriptor.index;
                break;
            case RAW_INTERRUPT_TRANSFER:
            case RAW_BULK_TRANSFER:
                command.interface = request.transfer.interface;
                command.endpoint = request.transfer.endpoint;
                break;
            default:
                break;
        }
        fCommands.push_back(command);
        // The log drops its oldest entry past the limit, but fCounts below still counts it, so
        // CountCommands can exceed the number of logged commands.
        if (fCommands.size() > UsbDevice::kMaxRecorded)
            fCommands.pop_front();
        fCounts[op]++;
    }

    static Bytes Raw(const void* data, size_t length) {
        Bytes bytes;
        append(bytes, data, length);
        return bytes;
    }

    // Reports a refusal by the device: the call succeeds and the status word holds the error.
    static status_t Fail(raw_request* request) {
        set_status(request, B_ERROR);
        return B_OK;
    }

    // The walk's descriptors carry no length: the buffer takes the whole descriptor.
    static status_t Answer(raw_request* request, void* buffer, const Bytes& bytes) {
        if (buffer == nullptr)
            return Fail(request);
        memcpy(buffer, bytes.data(), bytes.size());
        set_status(request, B_OK);
        return B_OK;
    }

    // Null past the end. The pointer leads into fData, which Modify may change, so it must not be
    // kept once fLock is let go.
    const UsbConfigurationData* Configuration(uint32 index) const {
        return index < fData.configurations.size() ? &fData.configurations[index] : nullptr;
    }

    const UsbInterfaceData* Interface(uint32 config, uint32 index) const {
        const UsbConfigurationData* c = Configuration(config);
        if (c == nullptr || index >= c->interfaces.size())
            return nullptr;
        return &c->interfaces[index];
    }

    const UsbEndpointData* Endpoint(uint32 config, uint32 interface, uint32 index) const {
        const UsbInterfaceData* i = Interface(config, interface);
        if (i == nullptr || index >= i->endpoints.size())
            return nullptr;
        return &i->endpoints[index];
    }

    status_t OtherDescriptor(raw_request* request) {
        const UsbInterfaceData* i =
            Interface(request->other.config_index, request->other.interface_index);
        if (i == nullptr || request->other.other_index >= i->others.size())
            return Fail(request);
        const Bytes& bytes = i->others[request->other.other_index];
        if (request->other.descriptor == nullptr && !bytes.empty())
            return Fail(request);
        // Cuts the descriptor to the buffer and leaves the length field as the caller set it; a
        // USB descriptor states its own size in its first byte.
        copy_out(bytes, request->other.descriptor, request->other.length);
        set_status(request, B_OK);
        return B_OK;
    }

    status_t StringDescriptor(raw_request* request) {
        auto it = fData.strings.find(request->string.string_index);
        if (it == fData.strings.end())
            return Fail(request);
        const UsbStringData& string = it->second;
        if (request->string.descriptor == nullptr && !string.bytes.empty())
            return Fail(request);
        uint32 written = copy_out(string.bytes, request->string.descriptor, request->string.length);
        // A count of 0 or more in the data is reported in place of the number of bytes copied, so
        // a device can claim another length than it delivered. A negative count reports the true
        // one.
        request->string.length = string.count >= 0 ? static_cast<uint32>(string.count) : written;
        set_status(request, B_OK);
        return B_OK;
    }

    status_t Descriptor(raw_request* request) {
        uint8 type = request->descriptor.type;
        uint8 index = request->descriptor.index;
        Bytes bytes;
        // The key has the form of wValue in a GET_DESCRIPTOR request: type 3 with index 2 gives
        // 0x0302. An entry here wins over what would be built from the other data below.
        auto given = fData.descriptors.find(static_cast<uint16>(type << 8 | index));
        if (given != fData.descriptors.end()) {
            bytes = given->second;
        } else if (type == USB_DESCRIPTOR_DEVICE && index == 0) {
            bytes = Raw(&fData.descriptor, sizeof(fData.descriptor));
        } else if (type == USB_DESCRIPTOR_CONFIGURATION && Configuration(index) != nullptr) {
            // The whole set and not just the 9-byte header, so a host can read the header first
            // and then ask again with the total length.
            bytes = ConfigurationSet(*Configuration(index));
        } else if (type == USB_DESCRIPTOR_STRING && fData.strings.count(index) != 0) {
            bytes = fData.strings[index].bytes;
        } else {
            return Fail(request);
        }
        if (request->descriptor.data == nullptr && !bytes.empty())
            return Fail(request);
        // On return the length is the number of bytes copied: a 34-byte set read into a 9-byte
        // buffer gives 9.
        request->descriptor.length =
            copy_out(bytes, request->descriptor.data, request->descriptor.length);
        set_status(request, B_OK);
        return B_OK;
    }

    // A configuration as GET_DESCRIPTOR delivers it: each interface followed by its
    // other descriptors and its endpoints.
    static Bytes ConfigurationSet(const UsbConfigurationData& configuration) {
        // With the standard sizes, one interface with a 9-byte HID descriptor and one endpoint
        // gives 9 + 9 + 9 + 7 = 34 bytes. The others go before the endpoints, where HID places its
        // descriptor.
        Bytes bytes = Raw(&configuration.descriptor, sizeof(configuration.descriptor));
        for (const UsbInterfaceData& interface : configuration.interfaces) {
            append(bytes, &interface.descriptor, sizeof(interface.descriptor));
            for (const Bytes& other : interface.others)
                bytes.insert(bytes.end(), other.begin(), other.end());
            for (const UsbEndpointData& endpoint : interface.endpoints)
                append(bytes, &endpoint.descriptor, sizeof(endpoint.descriptor));
        }
        return bytes;
    }

    // Logs the request, then looks for a rule that accepts it. Requests without a rule are thus
    // found in ControlRequests as well, but do not reach the control hook.
    status_t ControlTransfer(raw_request* request) {
        UsbControlRequest logged{request->control.request_type, request->control.request,
                                 request->control.value,        request->control.index,
                                 request->control.length,       {}};
        bool in = (request->control.request_type & USB_DIRECTION_IN) != 0;
        // Limits what is moved and reported back; the logged request keeps the length the host
        // asked for.
        uint32 length = std::min<uint32>(request->control.length, fData.maxTransferLength);
        if (!in && request->control.data != nullptr)
            append(logged.data, request->control.data, request->control.length);
        fControl.push_back(std::move(logged));
        if (fControl.size() > UsbDevice::kMaxRecorded)
            fControl.pop_front();

        const UsbControlRule* rule = nullptr;
        // The first rule that matches in type and request wins. Value, index and length are not
        // compared, so one rule answers for all of them.
        for (const UsbControlRule& candidate : fData.controlRules) {
            if (candidate.requestType == request->control.request_type &&
                candidate.request == request->control.request) {
                rule = &candidate;
                break;
            }
        }
        if (rule == nullptr)
            return Fail(request);  // stalled
        if (request->control.data == nullptr && request->control.length > 0)
            return Fail(request);
        // For a request to the device the limited length stands as the number of bytes taken; for
        // one from the device the reply may shorten it further.
        if (in)
            length = copy_out(rule->reply, request->control.data, length);
        request->control.length = static_cast<uint16>(length);
        set_status(request, B_OK);
        // The last entry is still this request, as fLock has been held since it was added. The
        // hook therefore runs under fLock and must not call UsbDevice methods that take it, or it
        // would deadlock.
        if (fControlHook)
            fControlHook(fControl.back());
        return B_OK;
    }

    // Data to the device is stored at once. For data from it, the transfer waits until a report, a
    // cancel, a release, a close, the unplugging or the time-out ends the wait, then works out
    // which it was.
    status_t Transfer(std::unique_lock<std::mutex>& lock, OpenNode* open, raw_request* request) {
        if (fActive < 0)
            return Fail(request);
        const UsbEndpointData* endpoint = Endpoint(
            static_cast<uint32>(fActive), request->transfer.interface, request->transfer.endpoint);
        if (endpoint == nullptr)
            return Fail(request);
        if (request->transfer.data == nullptr && request->transfer.length > 0)
            return Fail(request);
        uint8 address = endpoint->descriptor.bEndpointAddress;
        uint32 length = std::min(request->transfer.length, fData.maxTransferLength);

        if ((address & USB_DIRECTION_IN) == 0) {
            Bytes sent;
            append(sent, request->transfer.data, length);
            // Kept in order for Written; neither a new publication nor ClearCommands empties it.
            fWritten[address].push_back(std::move(sent));
            request->transfer.length = length;
            set_status(request, B_OK);
            return B_OK;
        }

        // Both counts are noted at the start, so releases and cancels that came earlier do not end
        // this transfer.
        uint64 release = fRelease;
        uint64 cancels = open->cancels;
        // Looked up afresh each time: a new publication clears the queues.
        auto queued = [&] { return !fReports[address].empty(); };
        auto done = [&] {
            return !Serves(open) || open->closed || fRelease != release ||
                   open->cancels != cancels || queued();
        };
        // Counted before the wait lets go of fLock and after the counts above were noted. Whoever
        // sees the transfer in fWaiting can therefore rely on a release or cancel from then on
        // reaching it.
        fWaiting++;
        fChanged.notify_all();
        if (fData.transfersMissACancel) {
            // Waits for the first cancel as if it had not come yet, then for the next.
            fChanged.wait(lock, [&] {
                return !Serves(open) || open->closed || fRelease != release ||
                       open->cancels != cancels;
            });
            // Taking the new count swallows the first cancel: starting from 4, the move to 5 ends
            // the wait above, and only 6 cancels the transfer. A close, release or unplugging is
            // not swallowed, since the wait below finds it at once.
            cancels = open->cancels;
        }
        // The descriptor's own time-out, once set, goes before the device's. With 0 the wait
        // returns at once with whatever is queued.
        bigtime_t timeout = open->ownTimeout ? open->timeout : fData.transferTimeout;
        if (timeout < 0)
            fChanged.wait(lock, done);
        else
            fChanged.wait_for(lock, std::chrono::microseconds(timeout), done);
        fWaiting--;
        fChanged.notify_all();

        // Checked first, because after a new publication the queues belong to that one and a
        // descriptor from the old one must not take its reports.
        if (!Serves(open))
            return B_IO_ERROR;  // unplugged while waiting
        // Comes before the look at the queue, so a report that arrived together with a cancel
        // stays queued for the next transfer.
        if (open->closed || fRelease != release || open->cancels != cancels) {
            set_status(request, B_CANCELED);
            return B_OK;
        }
        if (!queued()) {  // the time-out passed: nothing moved
            request->transfer.length = 0;
            set_status(request, B_OK);
            return B_OK;
        }
        std::deque<Bytes>& queue = fReports[address];
        // One report a transfer. What does not fit the buffer is lost, as the whole report leaves
        // the queue next.
        request->transfer.length = copy_out(queue.front(), request->transfer.data, length);
        queue.pop_front();
        fChanged.notify_all();  // room for a player that waits to queue more
        set_status(request, B_OK);
        return B_OK;
    }

    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;  // reports, releases, unplugging, waiters
    UsbDeviceData fData;
    bool fPlugged = false;
    // Raised by Publish and copied into the descriptors opened from then on: one opened under 1
    // stays dead once the device is back under 2.
    uint64 fPlug = 0;     // counts publications
    uint64 fRelease = 0;  // counts ReleaseTransfers calls
    // Index of the active configuration, or -1 for none, in which case transfers fail.
    int32 fActive = -1;
    // Transfers from the device now inside their wait.
    int32 fWaiting = 0;
    int32 fOpens = 0;
    int32 fOpenNow = 0;
    // By endpoint address, oldest report first; emptied by Publish.
    std::map<uint8, std::deque<Bytes>> fReports;
    std::map<uint8, std::vector<Bytes>> fWritten;
    // Bounded: an idle tablet gets about 110 commands a second.
    std::deque<UsbCommand> fCommands;
    std::map<uint32, int> fCounts;  // by code, every command since the last clear
    std::deque<UsbControlRequest> fControl;
    std::function<void(const UsbControlRequest&)> fControlHook;  // on each one accepted
};

// A USB 2.0 device. The fields left at zero mean that the class is given by the interfaces and
// that there are no vendor, product or serial strings.
usb_device_descriptor make_device_descriptor(uint16 vendor, uint16 product, uint8 configurations) {
    usb_device_descriptor d = {};
    d.bLength = sizeof(d);
    d.bDescriptorType = USB_DESCRIPTOR_DEVICE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = vendor;
    d.idProduct = product;
    d.bcdDevice = 0x0100;
    d.bNumConfigurations = configurations;
    return d;
}

// The address carries the direction in its top bit: 0x81 is endpoint 1 towards the host, 0x01 the
// same number from it.
UsbEndpointData make_endpoint(uint8 address, uint8 attributes, uint16 maxPacketSize,
                              uint8 interval) {
    UsbEndpointData e;
    e.descriptor = {};
    e.descriptor.bLength = sizeof(e.descriptor);
    e.descriptor.bDescriptorType = USB_DESCRIPTOR_ENDPOINT;
    e.descriptor.bEndpointAddress = address;
    e.descriptor.bmAttributes = attributes;
    e.descriptor.wMaxPacketSize = maxPacketSize;
    e.descriptor.bInterval = interval;
    return e;
}

UsbInterfaceData make_interface(uint8 number, uint8 interfaceClass, uint8 subclass, uint8 protocol,
                                std::vector<UsbEndpointData> endpoints) {
    UsbInterfaceData i;
    i.descriptor = {};
    i.descriptor.bLength = sizeof(i.descriptor);
    i.descriptor.bDescriptorType = USB_DESCRIPTOR_INTERFACE;
    i.descriptor.bInterfaceNumber = number;
    // Has to be read before the vector is moved away below.
    i.descriptor.bNumEndpoints = static_cast<uint8>(endpoints.size());
    i.descriptor.bInterfaceClass = interfaceClass;
    i.descriptor.bInterfaceSubClass = subclass;
    i.descriptor.bInterfaceProtocol = protocol;
    i.endpoints = std::move(endpoints);
    return i;
}

UsbConfigurationData make_configuration(uint8 value, std::vector<UsbInterfaceData> interfaces) {
    UsbConfigurationData c;
    c.descriptor = {};
    c.descriptor.bLength = sizeof(c.descriptor);
    c.descriptor.bDescriptorType = USB_DESCRIPTOR_CONFIGURATION;
    c.descriptor.bNumInterfaces = static_cast<uint8>(interfaces.size());
    c.descriptor.bConfigurationValue = value;
    c.descriptor.bmAttributes = USB_CONFIGURATION_RESERVED_ONE;  // bus powered
    // The field counts units of 2 mA.
    c.descriptor.MaxPower = 50;                                  // 100 mA
    c.interfaces = std::move(interfaces);
    // Comes last because the set is measured from the interfaces just moved in: one interface with
    // one endpoint gives 9 + 9 + 7 = 25. Interfaces changed later do not update it.
    c.descriptor.wTotalLength = static_cast<uint16>(UsbDriver::ConfigurationSet(c).size());
    return c;
}

// Builds a string descriptor: total length, type, then UTF-16 units with the low byte first. "Hi"
// becomes 06 03 48 00 69 00. Text past 126 units is cut so that the length fits its byte.
UsbStringData make_string(const std::u16string& text) {
    size_t units = std::min(text.size(), kMaxStringUnits);
    UsbStringData s;
    s.bytes.push_back(static_cast<uint8>(2 + 2 * units));
    s.bytes.push_back(USB_DESCRIPTOR_STRING);
    for (size_t i = 0; i < units; i++) {
        s.bytes.push_back(static_cast<uint8>(text[i] & 0xff));
        s.bytes.push_back(static_cast<uint8>(text[i] >> 8));
    }
    return s;
}

// Takes each byte as one unit, so the text is read as Latin-1 and not UTF-8. The cast through
// uint8 stops sign extension: 0xE9 becomes 0x00E9 and not 0xFFE9.
UsbStringData make_string(const std::string& text) {
    std::u16string units;
    for (char c : text)
        units.push_back(static_cast<char16_t>(static_cast<uint8>(c)));
    return make_string(units);
}

UsbDevice::UsbDevice(UsbDeviceData data) : fDriver(std::make_shared<UsbDriver>(std::move(data))) {}

UsbDevice::~UsbDevice() {
    Remove();
}

// Brings the device up at path, which must begin with "/dev/" and needs QUORVANE_DEV_ROOT to be
// set. On failure the staged node is removed and the device stays unpublished, so the call can be
// repeated.
status_t UsbDevice::Publish(const std::string& path, mode_t mode) {
    if (IsPublished())
        return B_BUSY;
    const char* root = getenv("QUORVANE_DEV_ROOT");
    if (root == nullptr || root[0] == '\0' || path.compare(0, 5, "/dev/") != 0)
        return B_NOT_ALLOWED;
    // A failed call's reason goes back as -errno, for the line that says why.
    auto failure = [] { return errno > 0 ? static_cast<status_t>(-errno) : B_ERROR; };
    std::string resolved = platform::resolve_device_path(path.c_str());
    size_t leaf = resolved.rfind('/');
    if (!make_directories(resolved.substr(0, leaf)))
        return failure();

    // The node is made and served under a name outside the tree, then linked into
    // place, so that whoever sees its name appear can open it at once.
    std::string staging = std::string(root) + "/.sim-nodes";
    if (mkdir(staging.c_str(), 0755) != 0 && errno != EEXIST)
        return failure();
    std::string node = staging + "/usbXXXXXX";
    // O_CLOEXEC matters for the lock: a program started by this process would otherwise inherit
    // the descriptor and hold the node locked after we are gone.
    int fd = mkostemp(&node[0], O_CLOEXEC);
    if (fd < 0)
        return failure();
    // Mark, mode and lock are in place before the node gets its public name, so another publisher
    // does not mistake it for a stale one.
    if (write(fd, kNodeMark, sizeof(kNodeMark) - 1) !=
            static_cast<ssize_t>(sizeof(kNodeMark) - 1) ||
        fchmod(fd, mode) != 0 || flock(fd, LOCK_EX) != 0) {
        // Taken before close and unlink, which may change errno.
        status_t why = failure();
        ::close(fd);
        unlink(node.c_str());
        return why;
    }

    {
        std::lock_guard<std::mutex> lock(fDriver->fLock);
        // The driver is made ready before its node can be reached, as an open may come the moment
        // the name appears. The first configuration starts out active, without a
        // RAW_SET_CONFIGURATION.
        fDriver->fPlugged = true;
        fDriver->fPlug++;
        fDriver->fActive = fDriver->fData.configurations.empty() ? -1 : 0;
        fDriver->fReports.clear();
    }
    status_t status = platform::install_device_driver(node.c_str(), fDriver);
    if (status == B_OK && link(node.c_str(), resolved.c_str()) != 0) {
        // A taken name may be a leftover of a process that died, which can be replaced; other link
        // errors are final.
        status = errno == EEXIST ? replace_stale_node(node, resolved) : failure();
        if (status != B_OK)
            platform::uninstall_device_driver(fDriver.get());
    }
    unlink(node.c_str());  // after a rename, already gone
    if (status != B_OK) {
        ::close(fd);
        std::lock_guard<std::mutex> lock(fDriver->fLock);
        fDriver->fPlugged = false;
        return status;
    }
    // Set on success alone, since a non-empty fPath is what IsPublished goes by.
    fPath = path;
    fResolved = resolved;
    // Kept open for as long as the node is served, because closing it gives up the lock that marks
    // the node as in use.
    fNodeLock = fd;
    return B_OK;
}

// Does nothing when not published, so the destructor may call it in either case. The driver and
// its data remain, ready for another Publish.
void UsbDevice::Remove() {
    if (!IsPublished())
        return;
    {
        std::lock_guard<std::mutex> lock(fDriver->fLock);
        // Waiting transfers wake and return B_IO_ERROR. The lock is let go before the uninstall
        // because they need it to finish.
        fDriver->fPlugged = false;
        fDriver->fChanged.notify_all();
    }
    platform::uninstall_device_driver(fDriver.get());
    unlink(fResolved.c_str());
    ::close(fNodeLock);  // unlocked only once the name is gone
    fNodeLock = -1;
    fPath.clear();
    fResolved.clear();
}

// Affects later opens, where Open looks at the write bits; descriptors already open go on working.
status_t UsbDevice::SetNodeMode(mode_t mode) {
    if (!IsPublished())
        return B_NO_INIT;
    return chmod(fResolved.c_str(), mode) == 0 ? B_OK : B_ERROR;
}

bool UsbDevice::IsPublished() const {
    return !fPath.empty();
}

// The change runs under fLock, so no command sees it half done. It must not call UsbDevice methods
// that take the lock.
void UsbDevice::Modify(const std::function<void(UsbDeviceData&)>& change) {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    change(fDriver->fData);
    fDriver->fChanged.notify_all();
}

// The address is not checked against the descriptors, and a report for an unknown endpoint just
// stays queued. Publish empties the queues, so reports have to be queued after it.
void UsbDevice::QueueReport(uint8 endpointAddress, Bytes report) {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    fDriver->fReports[endpointAddress].push_back(std::move(report));
    fDriver->fChanged.notify_all();
}

int32 UsbDevice::QueuedReports(uint8 endpointAddress) const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    auto it = fDriver->fReports.find(endpointAddress);
    return it == fDriver->fReports.end() ? 0 : static_cast<int32>(it->second.size());
}

void UsbDevice::ReleaseTransfers() {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    // Ends the transfers waiting now with B_CANCELED, on whichever descriptor; those that start
    // later are not affected.
    fDriver->fRelease++;
    fDriver->fChanged.notify_all();
}

int32 UsbDevice::WaitingTransfers() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return fDriver->fWaiting;
}

// Waits until fewer than count reports are queued: with count 2 and two queued, it returns true
// once a transfer takes one. False at the time-out.
bool UsbDevice::WaitForReportRoom(uint8 endpointAddress, int32 count, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fDriver->fLock);
    return fDriver->fChanged.wait_for(lock, std::chrono::microseconds(timeout), [&] {
        auto it = fDriver->fReports.find(endpointAddress);
        return it == fDriver->fReports.end() || static_cast<int32>(it->second.size()) < count;
    });
}

// Lets a caller act once the host is really waiting, for example to cancel or unplug in the middle
// of a transfer.
bool UsbDevice::WaitForWaitingTransfers(int32 count, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fDriver->fLock);
    return fDriver->fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                                      [&] { return fDriver->fWaiting >= count; });
}

std::vector<UsbCommand> UsbDevice::Commands() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return std::vector<UsbCommand>(fDriver->fCommands.begin(), fDriver->fCommands.end());
}

// Counts since the last ClearCommands, including commands the bounded log has already dropped.
int UsbDevice::CountCommands(uint32 code) const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    auto it = fDriver->fCounts.find(code);
    return it == fDriver->fCounts.end() ? 0 : it->second;
}

// Empties the two logs and the counts together; data written to endpoints and the open counters
// stay.
void UsbDevice::ClearCommands() {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    fDriver->fCommands.clear();
    fDriver->fCounts.clear();
    fDriver->fControl.clear();
}

std::vector<UsbControlRequest> UsbDevice::ControlRequests() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return std::vector<UsbControlRequest>(fDriver->fControl.begin(), fDriver->fControl.end());
}

// Takes fLock, so it waits for a running hook to return before replacing it. An empty function
// turns the hook off.
void UsbDevice::SetControlHook(std::function<void(const UsbControlRequest&)> hook) {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    fDriver->fControlHook = std::move(hook);
}

std::vector<Bytes> UsbDevice::Written(uint8 endpointAddress) const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    auto it = fDriver->fWritten.find(endpointAddress);
    return it == fDriver->fWritten.end() ? std::vector<Bytes>() : it->second;
}

int32 UsbDevice::ActiveConfiguration() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return fDriver->fActive;
}

// Successful opens over the device's whole life, across publications; refused ones are not
// counted.
int32 UsbDevice::CountOpens() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return fDriver->fOpens;
}

int32 UsbDevice::OpenDescriptors() const {
    std::lock_guard<std::mutex> lock(fDriver->fLock);
    return fDriver->fOpenNow;
}

}  // namespace sim
