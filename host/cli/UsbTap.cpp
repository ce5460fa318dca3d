/*
 * Records what a driver and a USB tablet say to each other by putting a forwarding driver in front
 * of the real node. Opening the tap finds the tablet, makes a file of the same path under another
 * root and installs the driver there. From then on each open of that file opens the real node, and
 * each raw command is passed on before its outcome is turned into a line for the writer. Answers
 * that describe the tablet are kept once per key, while configurations and reports are written as
 * they come. The search must run while device paths still lead to the real tablet.
 */
#include "UsbTap.h"

#include <fcntl.h>
#include <platform/Clock.h>
#include <platform/DeviceRoot.h>
#include <platform/Drivers.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include <UsbChapter9.h>
#include <UsbRawCommands.h>

#include "Device.h"
#include "Recording.h"
#include "run/UsbNodes.h"

namespace host {

namespace {

// digits is the least width, not a limit: 9 gives "0x09", and 0x110 with four digits gives
// "0x0110".
std::string hex(uint32 value, int digits = 2) {
    char text[16];
    snprintf(text, sizeof(text), "0x%0*x", digits, value);
    return text;
}

}  // namespace

// Stands in front of the tablet's real node: every raw command goes on to it, and its
// answers are noted, each descriptor, string and control request the first time.
class UsbTapDriver : public platform::DeviceDriver {
public:
    UsbTapDriver(RecordWriter& writer, std::string realPath)
        : fWriter(writer), fRealPath(std::move(realPath)) {}

    // Each open of the mirror gets a descriptor of its own on the real node, kept on the heap as
    // the cookie until Free. A failed open hands back the real node's error and leaves the cookie
    // unset.
    status_t Open(const char*, int, int mode, void** cookie) override {
        int fd = platform::open(fRealPath.c_str(), mode);
        if (fd < 0)
            return fd;
        *cookie = new int(fd);
        return B_OK;
    }

    status_t Control(void* cookie, uint32 op, void* buffer, size_t length) override {
        int fd = *static_cast<int*>(cookie);
        // Only a buffer of exactly this size can be read as a raw_request; anything else is
        // forwarded without a record.
        if (buffer == nullptr || length != sizeof(raw_request))
            return platform::ioctl(fd, op, buffer, length);
        auto* request = static_cast<raw_request*>(buffer);
        // The copy is shallow: its data pointers are still the caller's buffers, so after the call
        // they lead to the answer.
        raw_request asked = *request;  // lengths in are overwritten by lengths out
        bool transfer = op == RAW_INTERRUPT_TRANSFER || op == RAW_BULK_TRANSFER;
        // Written before the transfer is forwarded, since that call may wait long for a report.
        // The exchange lets one thread through, so only the first transfer leaves a poll record.
        if (transfer && !fPolled.exchange(true))
            fWriter.Add(platform::monotonic_time(),
                        "poll " + std::to_string(asked.transfer.interface) + " " +
                            std::to_string(asked.transfer.endpoint));
        status_t result = platform::ioctl(fd, op, buffer, length);
        Note(op, result, asked, *request);
        return result;
    }

    // Stop's cancel goes on to the real node, so the tablet's reader ends as promptly
    // while it is recorded.
    void Cancel(void* cookie) override { platform::cancel_io(*static_cast<int*>(cookie)); }
    // As the reader asks the node it sees, so the real node waits.
    status_t SetTimeout(void* cookie, bigtime_t timeout) override {
        return platform::set_io_timeout(*static_cast<int*>(cookie), timeout);
    }
    // Calls may still be in flight on the real node: they are ended here, and the node
    // is closed only once the last of them has returned.
    void Close(void* cookie) override { platform::cancel_io(*static_cast<int*>(cookie)); }
    // The descriptor is deleted here and not in Close, because calls still in flight read it
    // through the cookie.
    void Free(void* cookie) override {
        int* fd = static_cast<int*>(cookie);
        platform::close(*fd);
        delete fd;
    }

private:
    // The first outcome for a key stands, a failure included: after "string 2 fail" a later answer
    // for string 2 adds nothing. The lock covers the set only and is released before the writer is
    // called.
    void Once(const std::string& key, const std::string& record) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (!fSeen.insert(key).second)
                return;
        }
        fWriter.Add(platform::monotonic_time(), record);
    }

    static std::string Bytes(const void* data, size_t length) {
        if (data == nullptr)
            return "";
        return sim::format_record_bytes(static_cast<const uint8*>(data), length);
    }

    void Note(uint32 op, status_t result, const raw_request& asked, const raw_request& answer) {
        status_t status;  // word 0 of every record but the version's
        memcpy(&status, &answer, sizeof(status));
        bool ok = result == B_OK && status == 0;
        // The key is also the start of the record, so "interface 0 1" is followed by either the
        // descriptor's bytes or "fail".
        auto answered = [&](const std::string& key, const void* data, size_t length) {
            Once(key, key + " " + (ok && data != nullptr ? Bytes(data, length) : "fail"));
        };
        auto n = [](uint32 value) { return std::to_string(value); };
        switch (op) {
            case RAW_GET_VERSION:
                // Word 0 holds the version here, so only the call's result counts. A failed call
                // does not use up the key, and a later success is still noted.
                if (result == B_OK)
                    Once("version", "version " + hex(answer.version, 4));
                break;
            case RAW_GET_DEVICE_DESCRIPTOR:
                answered("device", asked.device.descriptor, sizeof(usb_device_descriptor));
                break;
            case RAW_GET_CONFIGURATION_DESCRIPTOR:
                answered("configuration " + n(asked.config.config_index), asked.config.descriptor,
                         sizeof(usb_configuration_descriptor));
                break;
            case RAW_GET_INTERFACE_DESCRIPTOR:
                answered("interface " + n(asked.interface.config_index) + " " +
                             n(asked.interface.interface_index),
                         asked.interface.descriptor, sizeof(usb_interface_descriptor));
                break;
            case RAW_GET_ENDPOINT_DESCRIPTOR:
                answered("endpoint " + n(asked.endpoint.config_index) + " " +
                             n(asked.endpoint.interface_index) + " " +
                             n(asked.endpoint.endpoint_index),
                         asked.endpoint.descriptor, sizeof(usb_endpoint_descriptor));
                break;
            case RAW_GET_OTHER_DESCRIPTOR: {
                // The length written is not reported: the descriptor's own bLength says it.
                const usb_descriptor* d = asked.other.descriptor;
                // A bLength of 9 in a buffer of 64 records 9 bytes; with a buffer of 4 it records
                // 4, never reading past what the caller gave.
                size_t size = d != nullptr && asked.other.length > 0
                                  ? std::min<size_t>(d->bLength, asked.other.length)
                                  : 0;
                answered("other " + n(asked.other.config_index) + " " +
                             n(asked.other.interface_index) + " " + n(asked.other.other_index),
                         d, size);
                break;
            }
            case RAW_GET_STRING_DESCRIPTOR: {
                std::string key = "string " + n(asked.string.string_index);
                if (!ok || asked.string.descriptor == nullptr) {
                    Once(key, key + " fail");
                    break;
                }
                size_t size = std::min(answer.string.length, asked.string.length);
                // The reported length comes before the bytes: 18 reported into a buffer of 4 gives
                // "string 2 18" and four bytes.
                Once(key, key + " " + n(answer.string.length) + " " +
                              Bytes(asked.string.descriptor, size));
                break;
            }
            case RAW_GET_DESCRIPTOR:
                answered(
                    "descriptor " + hex(asked.descriptor.type) + " " + n(asked.descriptor.index),
                    asked.descriptor.data,
                    std::min(answer.descriptor.length, asked.descriptor.length));
                break;
            case RAW_SET_CONFIGURATION:
                // Not passed through Once, so a repeated configuration keeps its place in time
                // among the reports.
                fWriter.Add(platform::monotonic_time(),
                            "configure " + n(asked.config.config_index) + (ok ? " ok" : " fail"));
                break;
            case RAW_CONTROL_TRANSFER: {
                const auto& c = asked.control;
                // All five setup fields make the key, so requests that differ only in length are
                // noted separately. Data sent to the tablet is not in the record.
                std::string key = "control " + hex(c.request_type) + " " + hex(c.request) + " " +
                                  n(c.value) + " " + n(c.index) + " " + n(c.length);
                std::string reply;
                if (ok && (c.request_type & USB_DIRECTION_IN) != 0)  // its data stage
                    reply = " " + Bytes(c.data, std::min(answer.control.length, c.length));
                Once(key, key + (ok ? " ok" + reply : " stall"));
                break;
            }
            case RAW_INTERRUPT_TRANSFER:
            case RAW_BULK_TRANSFER:
                // A failed call ends up as a single "gone", however many transfers fail after it.
                // A call that succeeds with a bad status or no bytes leaves no record.
                if (result != B_OK) {
                    Once("gone", "gone");
                } else if (ok && answer.transfer.length > 0 && asked.transfer.data != nullptr) {
                    const uint8* data = static_cast<const uint8*>(asked.transfer.data);
                    uint32 length = std::min(answer.transfer.length, asked.transfer.length);
                    // The writer gets the raw bytes beside the text form, as it does for a serial
                    // packet.
                    fWriter.Add(platform::monotonic_time(),
                                "report " + n(asked.transfer.interface) + " " +
                                    n(asked.transfer.endpoint) + " " + Bytes(data, length),
                                std::vector<uint8>(data, data + length));
                }
                break;
            default:
                break;
        }
    }

    RecordWriter& fWriter;
    std::string fRealPath;
    // Atomic because transfers can arrive on several threads at once.
    std::atomic<bool> fPolled{false};
    std::mutex fLock;
    std::set<std::string> fSeen;  // what was noted once already
};

UsbTap::~UsbTap() {
    if (fDriver)
        platform::uninstall_device_driver(fDriver.get());
}

// *node must come in empty, as its being empty after the loop is what means no tablet was found.
// The first match is taken.
bool UsbTap::Open(const std::string& root, std::string* node, std::string* error) {
    for (const std::string& path : usb_nodes()) {
        USBDevice device(path.c_str());
        if (device.InitCheck() == B_OK && is_tablet_for_driver(device)) {
            *node = path;
            break;
        }
    }
    if (node->empty()) {
        *error = "no USB tablet under " + platform::resolve_device_path("/dev/bus/usb");
        return false;
    }
    // Once the device root is ours, "/dev/..." would name our own tree; the real
    // node is named so that no device root applies to it.
    std::string real = platform::resolve_device_path(node->c_str());
    // "/dev/bus/usb/001/004" becomes "/./dev/bus/usb/001/004": the same file to the system, but no
    // longer starting with "/dev/". A path already resolved elsewhere is left as it is.
    if (real.compare(0, 5, "/dev/") == 0)
        real = "/." + real;
    std::string mirror = root + *node;
    std::error_code failed;
    std::filesystem::create_directories(mirror.substr(0, mirror.rfind('/')), failed);
    // Makes a plain file to hold the mirror's name; the driver is installed by path, so the
    // descriptor is not kept. A failure to make the directories is reported by the check below
    // too.
    int fd = ::open(mirror.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (failed || fd < 0) {
        *error = "cannot make " + mirror;
        return false;
    }
    ::close(fd);
    fDriver = std::make_shared<UsbTapDriver>(fWriter, real);
    if (platform::install_device_driver(mirror.c_str(), fDriver) != B_OK) {
        // Dropped so that the destructor uninstalls only a driver that was really installed.
        fDriver.reset();
        *error = "cannot serve " + mirror;
        return false;
    }
    return true;
}

}  // namespace host
