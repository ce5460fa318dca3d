// The usbfs I/O behind the raw USB commands (UsbfsCommands.cpp holds the translation).
//
// Each open descriptor keeps a dup of the node and an eventfd of its own. Every request
// that can wait, control requests included, is an URB: submitted, then awaited by
// poll() on the node (usbfs signals a completed URB as writable) beside the eventfd,
// which Cancel and Close write to so that every waiting call returns at once. Several
// threads may wait on one descriptor: one of them polls and reaps whatever completed,
// and hands each URB to its owner; the others wait on a condition meanwhile. An URB
// that waited too long is discarded and still reaped before its buffer goes; one that
// never comes back stays with the descriptor until it is freed (the kernel lets go of
// it when the node is closed).
//
// Opening and reading descriptors only read: nothing is claimed, detached or
// configured until RAW_SET_CONFIGURATION. Freeing the descriptor releases what it
// claimed and reattaches the kernel drivers it detached.
#include "UsbfsDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "UsbfsCommands.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's USB_DEVICE_MAJOR (not in its UAPI headers): usbfs nodes.
const unsigned kUsbDeviceMajor = 189;

// An interrupt or bulk wait ends after this, with nothing moved, so that a reader
// polling a silent tablet sees its stop flag often (the Tablet's Stop stays short),
// unless the descriptor was given a wait of its own (SetTimeout).
const auto kTransferWait = std::chrono::milliseconds(100);
// A Run that waits until the URB completes, a cancel or a close comes, or the device
// goes.
const Clock::duration kNoBound = Clock::duration::max();
// A control request normally completes in a frame or two, or stalls at once.
const auto kControlWait = std::chrono::milliseconds(1000);
// How long a discarded URB is waited for before it is left to the descriptor's end.
const auto kDiscardWait = std::chrono::milliseconds(1000);
// Descriptor data above this is not a device's (wTotalLength is 16 bits, and a
// device has at most a few configurations).
const size_t kMaxDescriptorData = 1 << 20;

int error() {
    return errno > 0 ? -errno : -EIO;
}

// One submitted URB with its buffer; the kernel knows it by its address until reaped.
struct Urb {
    std::vector<uint8> buffer;
    bool reaped = false;
    usbdevfs_urb urb;  // last: the kernel's struct ends in a flexible array
};

class UsbfsNode : public usbfs::Bus {
public:
    // fd is the node, dup'ed already; wake an eventfd. Both are owned from here on.
    UsbfsNode(int fd, int wake, dev_t node) : fFd(fd), fWake(wake), fNode(node) {}
    ~UsbfsNode() override;

    // Every call waiting now returns at once; later calls are served as usual.
    void Cancel();
    // Every call waiting now returns at once, and later ones fail.
    void Close();
    // How long later interrupt and bulk transfers wait: negative for no bound.
    void SetTransferWait(bigtime_t microseconds);

    int Control(uint8 requestType, uint8 request, uint16 value, uint16 index, void* data,
                uint16 length) override;
    int Transfer(uint8 endpoint, bool interrupt, void* data, uint32 length) override;
    int ActiveConfiguration() override;
    int DetachKernelDriver(uint8 interfaceNumber) override;
    int SetConfiguration(uint8 value) override;
    int ClaimInterface(uint8 interfaceNumber) override;
    int ClearHalt(uint8 endpoint) override;

private:
    // Submits urb and waits for it until wait has passed (never, for kNoBound) or a
    // cancel comes, when it is discarded. The URB's status (its actual_length says
    // what moved), or -ETIMEDOUT or -ECANCELED for one discarded before it moved
    // anything. urb is null afterwards when it never came back: the node keeps it.
    int Run(std::unique_ptr<Urb>& urb, Clock::duration wait);
    // Hands every completed URB to its owner. Called with fLock held.
    void ReapCompleted();
    // Until is Clock::time_point::max() for no bound.
    void Poll(Clock::time_point until);
    void Wake();

    const int fFd;
    const int fWake;
    const dev_t fNode;

    std::mutex fLock;
    std::condition_variable fReaped;  // an URB was reaped, or a cancel came
    bool fPolling = false;            // a thread polls and reaps for every waiter
    bool fClosed = false;
    bool fGone = false;   // the device was unplugged: nothing more completes
    uint64 fCancels = 0;  // counts Cancel calls
    Clock::duration fTransferWait = kTransferWait;
    std::set<Urb*> fInFlight;
    std::set<uint8> fClaimed;   // interfaces claimed, to be released
    std::set<uint8> fDetached;  // interfaces whose kernel driver was detached
};

UsbfsNode::~UsbfsNode() {
    // No call runs any more; discard what is still submitted before letting go.
    for (Urb* urb : fInFlight)
        ::ioctl(fFd, USBDEVFS_DISCARDURB, &urb->urb);
    for (uint8 number : fClaimed) {
        unsigned int interface = number;
        ::ioctl(fFd, USBDEVFS_RELEASEINTERFACE, &interface);
    }
    // UNTESTED on real hardware: the test guest has no kernel driver for the tablet.
    for (uint8 number : fDetached) {
        usbdevfs_ioctl command = {};
        command.ifno = number;
        command.ioctl_code = USBDEVFS_CONNECT;
        ::ioctl(fFd, USBDEVFS_IOCTL, &command);
    }
    ::close(fFd);
    ::close(fWake);
    // The kernel has let go of every URB with the node.
    for (Urb* urb : fInFlight)
        delete urb;
}

void UsbfsNode::Wake() {
    uint64_t one = 1;
    if (write(fWake, &one, sizeof(one)) < 0) {
        // EAGAIN: the counter is full, so a wake-up is pending already.
    }
}

void UsbfsNode::Cancel() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fCancels++;
        fReaped.notify_all();
    }
    Wake();
}

void UsbfsNode::Close() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fClosed = true;
        fReaped.notify_all();
    }
    Wake();
}

void UsbfsNode::SetTransferWait(bigtime_t microseconds) {
    std::lock_guard<std::mutex> lock(fLock);
    // Beyond a year is no bound either, and would not fit the clock's nanoseconds.
    const bigtime_t kLongest = 365LL * 24 * 3600 * 1000000;
    fTransferWait = microseconds < 0 || microseconds > kLongest
                        ? kNoBound
                        : Clock::duration(std::chrono::microseconds(microseconds));
}

void UsbfsNode::ReapCompleted() {
    for (;;) {
        void* reaped = nullptr;
        if (::ioctl(fFd, USBDEVFS_REAPURBNDELAY, &reaped) != 0) {
            if (errno == ENODEV)
                fGone = true;
            break;
        }
        // The kernel hands back the address submitted, that of the Urb's member.
        for (Urb* urb : fInFlight) {
            if (&urb->urb == reaped) {
                urb->reaped = true;
                break;
            }
        }
    }
    fReaped.notify_all();
}

void UsbfsNode::Poll(Clock::time_point until) {
    int timeout = -1;
    if (until != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd fds[2] = {{fFd, POLLOUT, 0}, {fWake, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t count;
        if (read(fWake, &count, sizeof(count)) < 0) {
            // EAGAIN: drained already; only the polling thread reads it.
        }
    }
}

int UsbfsNode::Run(std::unique_ptr<Urb>& urb, Clock::duration wait) {
    std::unique_lock<std::mutex> lock(fLock);
    if (fClosed)
        return -ECANCELED;
    uint64 cancels = fCancels;
    urb->urb.buffer = urb->buffer.data();
    urb->urb.buffer_length = static_cast<int>(urb->buffer.size());
    if (::ioctl(fFd, USBDEVFS_SUBMITURB, &urb->urb) != 0)
        return error();
    fInFlight.insert(urb.get());

    const Clock::time_point deadline =
        wait == kNoBound ? Clock::time_point::max() : Clock::now() + wait;
    Clock::time_point giveUp;
    int ending = 0;  // why it was discarded: -ETIMEDOUT or -ECANCELED
    while (!urb->reaped) {
        Clock::time_point now = Clock::now();
        if (ending == 0) {
            if (fCancels != cancels || fClosed)
                ending = -ECANCELED;
            else if (now >= deadline)
                ending = -ETIMEDOUT;
            if (ending != 0) {
                // Fails when it completed meanwhile; it is reaped as it is then.
                ::ioctl(fFd, USBDEVFS_DISCARDURB, &urb->urb);
                giveUp = now + kDiscardWait;
            }
        }
        if (fGone || (ending != 0 && now >= giveUp))
            break;
        Clock::time_point until = ending != 0 ? giveUp : deadline;
        if (!fPolling) {
            fPolling = true;
            lock.unlock();
            Poll(until);
            lock.lock();
            fPolling = false;
            ReapCompleted();
        } else if (until == Clock::time_point::max()) {
            fReaped.wait(lock);
        } else {
            fReaped.wait_until(lock, until);
        }
    }
    if (!urb->reaped) {
        // The kernel may still write to it: it stays in fInFlight until the node closes.
        urb.release();
        return fGone ? -ENODEV : ending;
    }
    fInFlight.erase(urb.get());
    int status = urb->urb.status;
    // What arrived before a discard is kept.
    if (ending != 0 && (status == -ECONNRESET || status == -ENOENT))
        status = urb->urb.actual_length > 0 ? 0 : ending;
    return status;
}

int UsbfsNode::Control(uint8 requestType, uint8 request, uint16 value, uint16 index, void* data,
                       uint16 length) {
    // The buffer is the setup packet, then the data stage.
    auto urb = std::make_unique<Urb>();
    urb->buffer.resize(sizeof(usb_ctrlrequest) + length);
    usb_ctrlrequest setup = {};
    setup.bRequestType = requestType;
    setup.bRequest = request;
    setup.wValue = value;  // little-endian, as the wire has it
    setup.wIndex = index;
    setup.wLength = length;
    memcpy(urb->buffer.data(), &setup, sizeof(setup));
    bool in = (requestType & USB_DIR_IN) != 0;
    if (!in && length > 0)
        memcpy(urb->buffer.data() + sizeof(setup), data, length);
    urb->urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb->urb.endpoint = 0;

    int status = Run(urb, kControlWait);
    if (status != 0)
        return status;
    int moved = std::clamp(urb->urb.actual_length, 0, static_cast<int>(length));
    if (in && moved > 0)
        memcpy(data, urb->buffer.data() + sizeof(setup), static_cast<size_t>(moved));
    return moved;
}

int UsbfsNode::Transfer(uint8 endpoint, bool interrupt, void* data, uint32 length) {
    auto urb = std::make_unique<Urb>();
    urb->buffer.resize(length);
    bool in = (endpoint & USB_DIR_IN) != 0;
    if (!in && length > 0)
        memcpy(urb->buffer.data(), data, length);
    urb->urb.type = interrupt ? USBDEVFS_URB_TYPE_INTERRUPT : USBDEVFS_URB_TYPE_BULK;
    urb->urb.endpoint = endpoint;

    Clock::duration wait;
    {
        std::lock_guard<std::mutex> lock(fLock);
        wait = fTransferWait;
    }
    int status = Run(urb, wait);
    if (status == -ETIMEDOUT)
        return 0;  // the wait expired: nothing moved, as on an idle device
    if (status != 0)
        return status;
    int moved = std::clamp(urb->urb.actual_length, 0, static_cast<int>(length));
    if (in && moved > 0)
        memcpy(data, urb->buffer.data(), static_cast<size_t>(moved));
    return moved;
}

int UsbfsNode::ActiveConfiguration() {
    // sysfs knows it without a word to the device.
    char path[64];
    snprintf(path, sizeof(path), "/sys/dev/char/%u:%u/bConfigurationValue", major(fNode),
             minor(fNode));
    if (FILE* file = fopen(path, "re")) {
        int value = 0;
        int fields = fscanf(file, "%d", &value);
        fclose(file);
        // An unconfigured device has an empty value.
        return fields == 1 ? value : 0;
    }
    uint8 value = 0;
    int n = Control(USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, &value, 1);
    return n < 0 ? n : n == 1 ? value : 0;
}

int UsbfsNode::DetachKernelDriver(uint8 interfaceNumber) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fClaimed.count(interfaceNumber) != 0)
        return 0;  // held by this descriptor already
    usbdevfs_getdriver driver = {};
    driver.interface = interfaceNumber;
    if (::ioctl(fFd, USBDEVFS_GETDRIVER, &driver) != 0)
        // ENODATA: no driver; EINVAL: no such interface in the active configuration.
        return errno == ENODATA || errno == EINVAL ? 0 : error();
    // Another program holds it through usbfs: not ours to take.
    if (strcmp(driver.driver, "usbfs") == 0)
        return -EBUSY;
    // UNTESTED on real hardware: the test guest has no kernel driver for the tablet.
    usbdevfs_ioctl command = {};
    command.ifno = interfaceNumber;
    command.ioctl_code = USBDEVFS_DISCONNECT;
    if (::ioctl(fFd, USBDEVFS_IOCTL, &command) < 0)
        return error();
    fDetached.insert(interfaceNumber);
    return 0;
}

int UsbfsNode::SetConfiguration(uint8 value) {
    unsigned int configuration = value;
    return ::ioctl(fFd, USBDEVFS_SETCONFIGURATION, &configuration) == 0 ? 0 : error();
}

int UsbfsNode::ClaimInterface(uint8 interfaceNumber) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fClaimed.count(interfaceNumber) != 0)
        return 0;
    usbdevfs_getdriver driver = {};
    driver.interface = interfaceNumber;
    bool held = ::ioctl(fFd, USBDEVFS_GETDRIVER, &driver) == 0;
    // Another program holds it through usbfs: not ours to take.
    if (held && strcmp(driver.driver, "usbfs") == 0)
        return -EBUSY;
    // Detach and claim in one step, so that no kernel driver binds between them; one
    // that holds it through usbfs meanwhile is left alone and the claim fails.
    usbdevfs_disconnect_claim claim = {};
    claim.interface = interfaceNumber;
    claim.flags = USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER;
    snprintf(claim.driver, sizeof(claim.driver), "usbfs");
    if (::ioctl(fFd, USBDEVFS_DISCONNECT_CLAIM, &claim) != 0)
        return error();
    fClaimed.insert(interfaceNumber);
    // UNTESTED on real hardware: the test guest has no kernel driver for the tablet.
    if (held)
        fDetached.insert(interfaceNumber);
    return 0;
}

int UsbfsNode::ClearHalt(uint8 endpoint) {
    // UNTESTED on real hardware: the test guest's tablet stalls no interrupt endpoint.
    unsigned int number = endpoint;
    return ::ioctl(fFd, USBDEVFS_CLEAR_HALT, &number) == 0 ? 0 : error();
}

// One open descriptor: its node and the commands served on it.
struct Handle {
    std::unique_ptr<UsbfsNode> node;
    std::unique_ptr<usbfs::Commands> commands;
};

// Everything read() gives: the device descriptor, then every configuration.
std::vector<uint8> read_descriptors(int fd) {
    std::vector<uint8> data;
    uint8 chunk[4096];
    for (off_t offset = 0; data.size() < kMaxDescriptorData;) {
        ssize_t n = pread(fd, chunk, sizeof(chunk), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
        offset += n;
    }
    return data;
}

class UsbfsDriver : public DeviceDriver {
public:
    status_t Open(const char* /*path*/, int fd, int /*mode*/, void** cookie) override {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return B_IO_ERROR;
        int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return B_IO_ERROR;
        int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::close(own);
            return B_IO_ERROR;
        }
        auto* handle = new Handle();
        handle->node = std::make_unique<UsbfsNode>(own, wake, st.st_rdev);
        handle->commands = std::make_unique<usbfs::Commands>(
            usbfs::DescriptorSet(read_descriptors(own)), *handle->node);
        *cookie = handle;
        return B_OK;
    }

    status_t Control(void* cookie, uint32 op, void* buffer, size_t length) override {
        return static_cast<Handle*>(cookie)->commands->Serve(op, buffer, length);
    }

    void Cancel(void* cookie) override { static_cast<Handle*>(cookie)->node->Cancel(); }

    status_t SetTimeout(void* cookie, bigtime_t timeout) override {
        static_cast<Handle*>(cookie)->node->SetTransferWait(timeout);
        return B_OK;
    }

    void Close(void* cookie) override { static_cast<Handle*>(cookie)->node->Close(); }

    void Free(void* cookie) override { delete static_cast<Handle*>(cookie); }
};

}  // namespace

std::shared_ptr<DeviceDriver> usbfs_driver_for(const struct stat& st, bool realBusPath) {
    if (!S_ISCHR(st.st_mode) || (major(st.st_rdev) != kUsbDeviceMajor && !realBusPath))
        return nullptr;
    // It keeps no state of its own: every descriptor's lives in its cookie.
    static const std::shared_ptr<DeviceDriver> driver = std::make_shared<UsbfsDriver>();
    return driver;
}

}  // namespace platform
