// One device node of the raw USB driver: opened and verified by SetTo, with the tree
// of its configurations, interfaces and endpoints read once, and the requests and
// transfers a client makes on it.
//
// Between SetTo and Release the tree never changes, so the const operations (the
// transfers included) may run on several threads at once; each command travels in
// a record on its caller's stack. A string accessor replaces its cached string, so
// one accessor must not run on two threads at once.
#pragma once

#include <List.h>
#include <SupportDefs.h>

#include <UsbRawCommands.h>

class USBConfiguration;
class USBInterface;
class USBEndpoint;

class USBDevice {
public:
    explicit USBDevice(const char* path);
    virtual ~USBDevice();

    // 0, or -1 with the device in its empty state; the reason goes to standard error.
    status_t SetTo(const char* path);
    void Release();
    // -1 while no node is open, else 0.
    virtual status_t InitCheck();

    // The path after "/dev/bus/usb" (a hub's with its node name cut off); null
    // while empty.
    const char* Location() const;
    bool IsHub() const;

    // The device descriptor; its bytes mean nothing while the device is empty.
    const usb_device_descriptor* Descriptor() const;
    uint16 USBVersion() const;
    uint8 Class() const;
    uint8 Subclass() const;
    uint8 Protocol() const;
    uint8 MaxEndpoint0PacketSize() const;
    uint16 VendorID() const;
    uint16 ProductID() const;
    uint16 Version() const;

    // Read from the device on every call, never null (empty when unreadable). A
    // returned pointer is valid until the same accessor runs again or Release.
    const char* ManufacturerString() const;
    const char* ProductString() const;
    const char* SerialNumberString() const;

    // The low bytes of the string's UTF-16LE code units, new[]-allocated for the
    // caller, or null when the answer is unusable.
    char* DecodeStringDescriptor(uint32 index) const;
    // Bytes written, 0 on failure.
    uint32 GetStringDescriptor(uint32 index, usb_string_descriptor* descriptor,
                               uint32 length) const;
    uint32 GetDescriptor(uint8 type, uint8 index, uint16 languageID, void* data,
                         uint32 length) const;

    // bNumConfigurations while open, 0 while empty. Configurations that could not
    // be read are missing from the list, so positions may run short of the count.
    uint32 CountConfigurations() const;
    const USBConfiguration* ConfigurationAt(uint32 index) const;
    const USBConfiguration* ActiveConfiguration() const;
    // Only the configuration's index travels, so pass one of this device's; null
    // sends nothing and fails.
    status_t SetConfiguration(const USBConfiguration* configuration);

    // Bytes moved (0 to 65535), or -1.
    int32 ControlTransfer(uint8 requestType, uint8 request, uint16 value, uint16 index,
                          uint16 length, void* data) const;
    // Bytes moved, or -1; an endpoint of another device, or none, sends nothing.
    int32 InterruptTransfer(const USBEndpoint* endpoint, void* data, uint32 length) const;
    int32 BulkTransfer(const USBEndpoint* endpoint, void* data, uint32 length) const;
    // Every transfer now waiting on the device fails at once (-1), whatever the
    // driver's own wait; later transfers are served as usual. For a reader that must
    // be ended from another thread.
    void CancelTransfers() const;
    // Transfers from now on wait at most timeout µs for the device, or, when it is
    // negative, until the device answers or goes or CancelTransfers is called. B_OK
    // when the driver takes it; otherwise the driver's own wait stays.
    status_t SetTransferTimeout(bigtime_t timeout) const;

    // 0 with the descriptor in the caller's buffer, or -1.
    status_t GetOtherDescr(uint32 configIndex, uint32 interfaceIndex, uint32 otherIndex,
                           usb_descriptor* descriptor, uint32 length) const;

private:
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // The descriptor walk, depth first; a failed request leaves out its own entry
    // and everything below it.
    void PopulateDevice();
    void PopulateConfig(USBConfiguration* configuration,
                        const usb_configuration_descriptor& descriptor);
    void PopulateInterface(USBInterface* interface, const usb_interface_descriptor& descriptor);

    // Sends one command; true by the answer-reading rule.
    bool Command(uint32 code, raw_request* request) const;
    int32 Transfer(uint32 code, const USBEndpoint* endpoint, void* data, uint32 length) const;
    const char* String(uint8 index, char*& cache) const;

    mutable char* fSerialNumberString;
    mutable char* fManufacturerString;
    mutable char* fProductString;
    char* fLocation;
    bool fIsHub;
    int32 fRawFD;
    usb_device_descriptor fDescriptor;
    const USBConfiguration* fActiveConfiguration;
    BList fConfigurations;
};
