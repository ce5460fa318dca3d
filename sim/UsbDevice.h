// A simulated USB device behind the raw USB driver's command interface.
//
// The device is described as data (descriptors, strings, other descriptors, the
// control requests it accepts, faults) and published as a real node under the
// device root, which platform::open routes to it. Tests queue the reports that IN
// transfers deliver and read back what the device was sent.
//
// How it answers, where the command interface leaves it open:
// - Indices are positions in the data's vectors; an index past the end, or an
//   entry marked to fail, answers a non-zero status.
// - Strings: the caller's buffer receives as many of the entry's bytes as it holds;
//   the length answered is the entry's count when set, else the bytes written. The
//   string request carries no language, and none is looked at.
// - Transfers address the active configuration, which is index 0 from publication
//   until a RAW_SET_CONFIGURATION. Interrupt and bulk commands move data the same
//   way: an IN endpoint delivers its queued reports one per transfer (cut to the
//   buffer), waiting for one when none is queued; an OUT endpoint keeps what it is
//   sent.
// - A waiting transfer ends when a report arrives, when ReleaseTransfers is called,
//   its descriptor is cancelled (platform::cancel_io) or closed (status B_CANCELED),
//   when the device is removed (ioctl fails), or after transferTimeout (status 0,
//   0 bytes moved); a descriptor given a timeout of its own (platform::set_io_timeout)
//   waits that long instead.
// - Control requests are all recorded; one that no rule accepts is stalled
//   (non-zero status).
// - After removal every command fails at ioctl, also on descriptors opened before;
//   a device published again does not serve those old descriptors.
// - A node whose mode lets nobody write is refused at open (B_PERMISSION_DENIED),
//   root included, as a user is refused the node udev has not given them yet.
// - The commands and control requests received are recorded, the newest
//   kMaxRecorded of each; the counts per command code are kept whole.
//
// Every call may come from any thread: a control transfer is served while another
// thread waits in an interrupt transfer on the same node.
#pragma once

#include <SupportDefs.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <UsbRawCommands.h>

namespace sim {

using Bytes = std::vector<uint8>;

struct UsbEndpointData {
    usb_endpoint_descriptor descriptor;
    bool fails = false;  // its descriptor request fails
};

struct UsbInterfaceData {
    usb_interface_descriptor descriptor;
    std::vector<UsbEndpointData> endpoints;
    std::vector<Bytes> others;  // served by RAW_GET_OTHER_DESCRIPTOR, by position
    bool fails = false;
};

struct UsbConfigurationData {
    usb_configuration_descriptor descriptor;
    std::vector<UsbInterfaceData> interfaces;
    bool fails = false;
};

struct UsbStringData {
    Bytes bytes;       // the descriptor as the device delivers it
    int64 count = -1;  // the length answered; -1: the bytes written
};

// A control request that the device accepts, for any value and index.
struct UsbControlRule {
    uint8 requestType;
    uint8 request;
    Bytes reply;  // data stage of a device-to-host request
};

struct UsbDeviceData {
    uint32 version = RAW_DRIVER_VERSION;
    usb_device_descriptor descriptor = {};
    std::vector<UsbConfigurationData> configurations;
    std::map<uint32, UsbStringData> strings;  // by string index
    // RAW_GET_DESCRIPTOR answers, by type << 8 | index; without an entry, types 1
    // (device), 2 (a configuration with everything below it) and 3 (a string) are
    // built from the data above.
    std::map<uint16, Bytes> descriptors;
    std::vector<UsbControlRule> controlRules;

    // Faults.
    std::set<uint32> failIoctl;             // these commands fail at ioctl
    std::set<uint32> failStatus;            // these answer a non-zero status
    uint32 maxTransferLength = UINT32_MAX;  // no transfer moves more bytes
    bigtime_t transferTimeout = -1;         // -1: an IN transfer waits as long as it takes
    // An IN transfer lets the first cancel of its descriptor pass by and waits on, as
    // one entered just after that cancel would.
    bool transfersMissACancel = false;
};

// A command as the device received it; fields the command does not carry stay 0.
struct UsbCommand {
    uint32 code = 0;
    uint32 config = 0;
    uint32 interface = 0;
    uint32 endpoint = 0;
    uint32 index = 0;  // string, other-descriptor or descriptor index

    bool operator==(const UsbCommand& other) const {
        return code == other.code && config == other.config && interface == other.interface &&
               endpoint == other.endpoint && index == other.index;
    }
};

struct UsbControlRequest {
    uint8 requestType;
    uint8 request;
    uint16 value;
    uint16 index;
    uint16 length;
    Bytes data;  // the data stage of a host-to-device request
};

// Descriptor builders; the counts in them follow the vectors given.
usb_device_descriptor make_device_descriptor(uint16 vendor, uint16 product, uint8 configurations);
UsbEndpointData make_endpoint(uint8 address, uint8 attributes, uint16 maxPacketSize,
                              uint8 interval);
UsbInterfaceData make_interface(uint8 number, uint8 interfaceClass, uint8 subclass, uint8 protocol,
                                std::vector<UsbEndpointData> endpoints);
UsbConfigurationData make_configuration(uint8 value, std::vector<UsbInterfaceData> interfaces);
// A string descriptor holding text as UTF-16LE, one code unit per byte of text.
UsbStringData make_string(const std::string& text);
// A string descriptor of the given code units.
UsbStringData make_string(const std::u16string& text);

class UsbDriver;

class UsbDevice {
public:
    static constexpr size_t kMaxRecorded = 4096;  // commands, and control requests, kept

    explicit UsbDevice(UsbDeviceData data);
    ~UsbDevice();  // removes the node

    // Creates the node, a path under "/dev/", below the device root, with its
    // directories, already served when its name appears, with mode. Refused
    // (B_NOT_ALLOWED) without a device root of its own, so the real /dev is never
    // written. A node that a process which died left at the path is replaced; one
    // still served, or any other file, is not (B_NAME_IN_USE). A system call that fails
    // gives its -errno.
    status_t Publish(const std::string& path, mode_t mode = 0600);
    // Changes the published node's mode, as udev does when it grants access.
    status_t SetNodeMode(mode_t mode);
    // Unplugs: the node's name disappears and waiting transfers fail.
    void Remove();
    bool IsPublished() const;
    const std::string& Path() const { return fPath; }

    // Changes the description while published, e.g. to inject a fault.
    void Modify(const std::function<void(UsbDeviceData&)>& change);

    // A report for the IN endpoint with this address.
    void QueueReport(uint8 endpointAddress, Bytes report);
    // Reports queued for that endpoint and not yet delivered.
    int32 QueuedReports(uint8 endpointAddress) const;
    // True once fewer than count reports wait for that endpoint, false at the timeout.
    bool WaitForReportRoom(uint8 endpointAddress, int32 count, bigtime_t timeout) const;
    // Every transfer waiting now fails.
    void ReleaseTransfers();
    int32 WaitingTransfers() const;
    // True once at least count transfers wait, false when timeout passed first.
    bool WaitForWaitingTransfers(int32 count, bigtime_t timeout) const;

    // The newest commands received, at most kMaxRecorded.
    std::vector<UsbCommand> Commands() const;
    // How many commands of that code arrived since the last ClearCommands.
    int CountCommands(uint32 code) const;
    void ClearCommands();
    // The newest control requests received, at most kMaxRecorded.
    std::vector<UsbControlRequest> ControlRequests() const;
    // Called with each control request the device accepts, as it accepts it, under
    // the device's lock: the hook must not call the device. Null removes it.
    void SetControlHook(std::function<void(const UsbControlRequest&)> hook);
    // What OUT transfers delivered to the endpoint with this address, in order.
    std::vector<Bytes> Written(uint8 endpointAddress) const;
    // The configuration index made active, -1 when there is none.
    int32 ActiveConfiguration() const;
    int32 CountOpens() const;       // opens since construction
    int32 OpenDescriptors() const;  // open now

private:
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    std::shared_ptr<UsbDriver> fDriver;
    std::string fPath;
    std::string fResolved;
    int fNodeLock = -1;  // the node, open and locked for as long as it is published
};

}  // namespace sim
