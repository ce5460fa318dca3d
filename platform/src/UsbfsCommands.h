// The raw USB driver's commands served from what a usbfs node offers: the node's
// descriptor data (read() on it gives the device descriptor, then each configuration's
// wTotalLength bytes) and requests on the bus. This half is the translation: indices
// to descriptors, languages and string lengths, buffers cut to the caller's size. The
// bus is the usbfs I/O (UsbfsDriver.cpp), or a test's stand-in.
//
// How the commands map:
// - Indices are positions in the descriptor data: configuration i is the i-th
//   configuration read; interface j is alternate setting 0 of the j-th interface
//   (alternate settings are extra interface descriptors that bNumInterfaces does not
//   count); endpoint k is the k-th endpoint of that setting; other descriptor n is
//   the n-th descriptor after that interface descriptor that is neither an interface
//   nor an endpoint (the HID descriptor, class-specific ones).
// - The walk's descriptors carry no length: exactly the record's size is written.
// - RAW_GET_STRING_DESCRIPTOR asks for the language first listed in string 0, else
//   0x0409, and answers the bytes received, cut at bLength and at the caller's size.
// - Transfers resolve their indices in the configuration set by RAW_SET_CONFIGURATION,
//   until then in the one the kernel made active.
// - Only RAW_SET_CONFIGURATION claims an interface or detaches the kernel's driver.
#pragma once

#include <SupportDefs.h>

#include <mutex>
#include <vector>

// The raw command records (UsbRawCommands.h) are not included here: their descriptor
// structs share the names of the kernel's, which the usbfs I/O includes.
union raw_request;

namespace platform::usbfs {

// The descriptor data of one device, parsed once. Every length is checked against
// what arrived: a configuration that does not fit is dropped with all after it, and a
// descriptor whose bLength does not fit ends its configuration's walk.
class DescriptorSet {
public:
    struct Span {
        size_t offset = 0;
        size_t length = 0;
    };
    struct Endpoint {
        Span descriptor;
        uint8 address = 0;
        uint8 attributes = 0;
        uint16 maxPacketSize = 0;  // the whole field, with the high-bandwidth bits
    };
    struct Interface {
        Span descriptor;
        uint8 number = 0;
        std::vector<Endpoint> endpoints;
        std::vector<Span> others;
    };
    struct Configuration {
        Span descriptor;
        uint8 value = 0;  // bConfigurationValue
        std::vector<Interface> interfaces;
    };

    explicit DescriptorSet(std::vector<uint8> data);

    // The 18-byte device descriptor, or null when what arrived is not one.
    const uint8* Device() const;
    size_t CountConfigurations() const { return fConfigurations.size(); }
    const Configuration* ConfigurationAt(uint32 index) const;
    const Configuration* ConfigurationByValue(uint8 value) const;
    const Interface* InterfaceAt(uint32 config, uint32 index) const;
    const uint8* Bytes(const Span& span) const { return fData.data() + span.offset; }

private:
    void ParseConfiguration(size_t offset, size_t length);

    std::vector<uint8> fData;
    bool fHasDevice = false;
    std::vector<Configuration> fConfigurations;
};

// What the translation needs of the device. Results are byte counts or B_OK, and
// negative errno values (-ENODEV for a device that is gone).
class Bus {
public:
    virtual ~Bus() = default;
    // One control request on the default pipe; data holds length bytes.
    virtual int Control(uint8 requestType, uint8 request, uint16 value, uint16 index, void* data,
                        uint16 length) = 0;
    // One interrupt or bulk transfer (as the endpoint's kind says) of length bytes;
    // 0 when the bounded wait expired and nothing moved.
    virtual int Transfer(uint8 endpoint, bool interrupt, void* data, uint32 length) = 0;
    // bConfigurationValue of the device's active configuration, 0 when there is none.
    virtual int ActiveConfiguration() = 0;
    // Detaches a kernel driver that holds the interface (remembered, to be reattached
    // when the node is let go); 0 when none holds it. The kernel refuses to change the
    // configuration while a driver holds an interface.
    virtual int DetachKernelDriver(uint8 interfaceNumber) = 0;
    virtual int SetConfiguration(uint8 value) = 0;
    // Claims the interface, detaching a kernel driver that holds it in the same step,
    // so that none can bind between the two (a detached one is remembered, to be
    // reattached); -EBUSY when another program holds it.
    virtual int ClaimInterface(uint8 interfaceNumber) = 0;
    // Clears a halt (a stall) of the endpoint, so that it can be read again.
    virtual int ClearHalt(uint8 endpoint) = 0;
};

class Commands {
public:
    Commands(DescriptorSet descriptors, Bus& bus);

    // One command, its record in buffer of length bytes: the ioctl's result (B_OK
    // when the command was taken). Runs on any thread, on several at once.
    status_t Serve(uint32 op, void* buffer, size_t length);

private:
    status_t Serve(uint32 op, raw_request* request);
    status_t StringDescriptor(raw_request* request);
    status_t Descriptor(raw_request* request);
    status_t SetConfiguration(raw_request* request);
    status_t ControlTransfer(raw_request* request);
    status_t Transfer(raw_request* request);
    uint16 Language();
    int ActiveValue();

    DescriptorSet fDescriptors;
    Bus& fBus;
    std::mutex fLock;      // guards the two below; never held on the bus
    int32 fLanguage = -1;  // of the strings; -1 until string 0 was asked
    int fActive = -1;      // bConfigurationValue transfers resolve in; -1: not known yet
};

// The status a negative errno gives in a command's record.
status_t status_for(int error);

}  // namespace platform::usbfs
