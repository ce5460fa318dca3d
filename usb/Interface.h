// One interface of a USBConfiguration, owning its endpoints.
#pragma once

#include <List.h>
#include <SupportDefs.h>

#include <UsbRawCommands.h>

class USBConfiguration;
class USBDevice;
class USBEndpoint;

class USBInterface {
public:
    USBInterface(uint32 index, USBConfiguration* configuration);
    ~USBInterface();

    // bNumEndpoints; endpoints that could not be read are missing from the list.
    uint32 CountEndpoints() const;
    const USBEndpoint* EndpointAt(uint32 index) const;
    // The interface's other descriptor at index into the buffer: 0, or -1.
    status_t OtherDescriptorAt(uint32 index, usb_descriptor* descriptor, uint32 length) const;

    const usb_interface_descriptor* Descriptor() const;
    uint8 Class() const;
    uint8 Subclass() const;
    uint8 Protocol() const;
    // Interface strings are not read: always null.
    const char* InterfaceString() const;

    const USBConfiguration* Configuration() const;
    const USBDevice* Device() const;

private:
    friend class USBDevice;    // fills the descriptor and the list during its walk
    friend class USBEndpoint;  // addresses its transfers by fIndex

    USBInterface(const USBInterface&) = delete;
    USBInterface& operator=(const USBInterface&) = delete;

    USBConfiguration* fConfiguration;
    usb_interface_descriptor fDescriptor;
    uint32 fIndex;  // position in the driver's enumeration, not bInterfaceNumber
    BList fEndpoints;
};
