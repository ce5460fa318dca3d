#include "Endpoint.h"

#include "Device.h"
#include "Interface.h"

namespace {
// bmAttributes bits 0-1: the transfer type.
const uint8 kTransferTypeMask = 0x03;
const uint8 kIsochronous = 1;
const uint8 kBulk = 2;
const uint8 kInterrupt = 3;
// bEndpointAddress bit 7: set for device-to-host.
const uint8 kDirectionIn = 0x80;
}  // namespace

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

bool USBEndpoint::IsBulk() const {
    return (fDescriptor.bmAttributes & kTransferTypeMask) == kBulk;
}

bool USBEndpoint::IsInterrupt() const {
    return (fDescriptor.bmAttributes & kTransferTypeMask) == kInterrupt;
}

bool USBEndpoint::IsIsochronous() const {
    return (fDescriptor.bmAttributes & kTransferTypeMask) == kIsochronous;
}

bool USBEndpoint::IsInput() const {
    return (fDescriptor.bEndpointAddress & kDirectionIn) != 0;
}

bool USBEndpoint::IsOutput() const {
    return (fDescriptor.bEndpointAddress & kDirectionIn) == 0;
}

uint16 USBEndpoint::MaxPacketSize() const {
    return fDescriptor.wMaxPacketSize;
}

uint8 USBEndpoint::Interval() const {
    return fDescriptor.bInterval;
}

int32 USBEndpoint::InterruptTransfer(void* data, uint32 length) const {
    return Device()->InterruptTransfer(this, data, length);
}

int32 USBEndpoint::BulkTransfer(void* data, uint32 length) const {
    return Device()->BulkTransfer(this, data, length);
}
