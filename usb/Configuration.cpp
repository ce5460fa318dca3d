/*
 * Keeps one configuration's descriptor and interface list, which USBDevice fills during its walk,
 * and deletes the interfaces along with itself, while the device pointer is only borrowed.
 */
#include "Configuration.h"

#include "Interface.h"

USBConfiguration::USBConfiguration(uint32 index, USBDevice* device)
    : fDevice(device), fIndex(index), fDescriptor() {}

USBConfiguration::~USBConfiguration() {
    for (int32 i = 0;; i++) {
        auto* interface = static_cast<USBInterface*>(fInterfaces.ItemAt(i));
        if (interface == nullptr)
            break;
        delete interface;
    }
    fInterfaces.MakeEmpty();
}

uint32 USBConfiguration::CountInterfaces() const {
    return fDescriptor.bNumInterfaces;
}

const USBInterface* USBConfiguration::InterfaceAt(uint32 index) const {
    // BList takes a signed position, so 2147483648 would turn negative in the cast below.
    if (index > INT32_MAX)
        return nullptr;
    return static_cast<const USBInterface*>(fInterfaces.ItemAt(static_cast<int32>(index)));
}

const usb_configuration_descriptor* USBConfiguration::Descriptor() const {
    return &fDescriptor;
}

const USBDevice* USBConfiguration::Device() const {
    return fDevice;
}
