/*
 * Holds one interface's descriptor and owns the endpoints in its list, deleting them when it is
 * destroyed. Lookups of the device go up through the configuration, which must therefore outlive
 * the interface.
 */
#include "Interface.h"

#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"

USBInterface::USBInterface(uint32 index, USBConfiguration* configuration)
    : fConfiguration(configuration), fDescriptor(), fIndex(index) {}

USBInterface::~USBInterface() {
    // ItemAt returns null past the end, which stops the loop; MakeEmpty afterwards only forgets
    // the pointers.
    for (int32 i = 0;; i++) {
        auto* endpoint = static_cast<USBEndpoint*>(fEndpoints.ItemAt(i));
        if (endpoint == nullptr)
            break;
        delete endpoint;
    }
    fEndpoints.MakeEmpty();
}

// May exceed the list: with three declared and two read, this gives 3 while EndpointAt(2) is null.
uint32 USBInterface::CountEndpoints() const {
    return fDescriptor.bNumEndpoints;
}

const USBEndpoint* USBInterface::EndpointAt(uint32 index) const {
    // A larger index would not fit the int32 that BList takes.
    if (index > INT32_MAX)
        return nullptr;
    return static_cast<const USBEndpoint*>(fEndpoints.ItemAt(static_cast<int32>(index)));
}

status_t USBInterface::OtherDescriptorAt(uint32 index, usb_descriptor* descriptor,
                                         uint32 length) const {
    // Both stored indexes are enumeration positions, not numbers from the descriptors.
    return Device()->GetOtherDescr(fConfiguration->fIndex, fIndex, index, descriptor, length);
}

const usb_interface_descriptor* USBInterface::Descriptor() const {
    return &fDescriptor;
}

uint8 USBInterface::Class() const {
    return fDescriptor.bInterfaceClass;
}

uint8 USBInterface::Subclass() const {
    return fDescriptor.bInterfaceSubClass;
}

uint8 USBInterface::Protocol() const {
    return fDescriptor.bInterfaceProtocol;
}

const char* USBInterface::InterfaceString() const {
    return nullptr;
}

const USBConfiguration* USBInterface::Configuration() const {
    return fConfiguration;
}

const USBDevice* USBInterface::Device() const {
    return fConfiguration->Device();
}
