/*
 * Answers questions about one USB endpoint from its stored descriptor and forwards its transfers
 * to the device. Device and configuration are reached through the owning interface, so that
 * interface must outlive the endpoint. The descriptor starts zeroed and USBDevice, a friend, fills
 * it in.
 */
#include "Endpoint.h"

#include <UsbChapter9.h>

#include "Device.h"
#include "Interface.h"

USBEndpoint::USBEndpoint(uint32 index, USBInterface* interface)
    : fInterface(interface), fDescriptor(), fIndex(index) {}

USBEndpoint::~USBEndpoint() = default;

const USBInterface* USBEndpoint::Interface() const {
    return fInterface;
}

const USBConfiguration* USBEndpoint::Configuration() const {
    return fInterface->Configuration();
}

const USBDevice* USBEndpoint::Device() const {
    return fInterface->Device();
}

const usb_endpoint_descriptor* USBEndpoint::Descriptor() const {
    return &fDescriptor;
}

// The mask drops the other bits of bmAttributes: an isochronous endpoint with 0x0D still yields
// type 1.
bool USBEndpoint::IsBulk() const {
    return (fDescriptor.bmAttributes & USB_ENDPOINT_TRANSFER_TYPE_MASK) == USB_ENDPOINT_BULK;
}

bool USBEndpoint::IsInterrupt() const {
    return (fDescriptor.bmAttributes & USB_ENDPOINT_TRANSFER_TYPE_MASK) == USB_ENDPOINT_INTERRUPT;
}

bool USBEndpoint::IsIsochronous() const {
    return (fDescriptor.bmAttributes & USB_ENDPOINT_TRANSFER_TYPE_MASK) == USB_ENDPOINT_ISOCHRONOUS;
}

// Only the top bit counts: address 0x81 is input, 0x02 is output.
bool USBEndpoint::IsInput() const {
    return (fDescriptor.bEndpointAddress & USB_DIRECTION_IN) != 0;
}

bool USBEndpoint::IsOutput() const {
    return (fDescriptor.bEndpointAddress & USB_DIRECTION_IN) == 0;
}

uint16 USBEndpoint::MaxPacketSize() const {
    return fDescriptor.wMaxPacketSize;
}

// The raw field; its unit depends on bus speed and transfer type.
uint8 USBEndpoint::Interval() const {
    return fDescriptor.bInterval;
}

int32 USBEndpoint::InterruptTransfer(void* data, uint32 length) const {
    return Device()->InterruptTransfer(this, data, length);
}

int32 USBEndpoint::BulkTransfer(void* data, uint32 length) const {
    return Device()->BulkTransfer(this, data, length);
}
