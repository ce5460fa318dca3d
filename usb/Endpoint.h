// One endpoint of a USBInterface, and the transfers on it.
#pragma once

#include <SupportDefs.h>

#include <UsbRawCommands.h>

class USBConfiguration;
class USBDevice;
class USBInterface;

class USBEndpoint {
public:
    USBEndpoint(uint32 index, USBInterface* interface);
    ~USBEndpoint();

    const USBInterface* Interface() const;
    const USBConfiguration* Configuration() const;
    const USBDevice* Device() const;
    const usb_endpoint_descriptor* Descriptor() const;

    // The transfer type in bmAttributes; a control endpoint is none of the three.
    bool IsBulk() const;
    bool IsInterrupt() const;
    bool IsIsochronous() const;
    // The direction bit of bEndpointAddress.
    bool IsInput() const;
    bool IsOutput() const;
    uint16 MaxPacketSize() const;
    uint8 Interval() const;

    // The device's transfers on this endpoint: bytes moved, or -1. Neither tests
    // the endpoint's kind or direction.
    int32 InterruptTransfer(void* data, uint32 length) const;
    int32 BulkTransfer(void* data, uint32 length) const;

private:
    friend class USBDevice;  // copies the descriptor in and addresses transfers

    USBEndpoint(const USBEndpoint&) = delete;
    USBEndpoint& operator=(const USBEndpoint&) = delete;

    USBInterface* fInterface;
    usb_endpoint_descriptor fDescriptor;
    uint32 fIndex;  // position in the driver's enumeration, not bEndpointAddress
};
