// One configuration of a USBDevice, owning its interfaces.
#pragma once

#include <List.h>
#include <SupportDefs.h>

#include <UsbRawCommands.h>

class USBDevice;
class USBInterface;

class USBConfiguration {
public:
    USBConfiguration(uint32 index, USBDevice* device);
    ~USBConfiguration();

    // bNumInterfaces; interfaces that could not be read are missing from the list.
    uint32 CountInterfaces() const;
    const USBInterface* InterfaceAt(uint32 index) const;
    const usb_configuration_descriptor* Descriptor() const;
    const USBDevice* Device() const;

private:
    friend class USBDevice;     // fills the descriptor and the list during its walk
    friend class USBInterface;  // addresses its requests by fIndex

    USBConfiguration(const USBConfiguration&) = delete;
    USBConfiguration& operator=(const USBConfiguration&) = delete;

    USBDevice* fDevice;
    uint32 fIndex;  // the driver's configuration index, not bConfigurationValue
    usb_configuration_descriptor fDescriptor;
    BList fInterfaces;
};
