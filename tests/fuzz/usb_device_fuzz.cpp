// A simulated raw USB device whose every answer comes from the input: its descriptors
// (counts that lie included), strings of any length and count, other descriptors,
// failing commands. The kit opens it, walks its tree, decodes its strings and reads
// its descriptors; the tablet driver's roster client looks at it as it would at any
// device on the bus.
#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
#include "TabletRoster.h"
#include "UsbDevice.h"
#include "fuzz_support.h"

namespace {

const uint32 kCommands[] = {
    RAW_GET_VERSION,
    RAW_GET_DEVICE_DESCRIPTOR,
    RAW_GET_CONFIGURATION_DESCRIPTOR,
    RAW_GET_INTERFACE_DESCRIPTOR,
    RAW_GET_ENDPOINT_DESCRIPTOR,
    RAW_GET_STRING_DESCRIPTOR,
    RAW_GET_OTHER_DESCRIPTOR,
    RAW_SET_CONFIGURATION,
    RAW_GET_DESCRIPTOR,
    RAW_CONTROL_TRANSFER,
    RAW_INTERRUPT_TRANSFER,
    RAW_BULK_TRANSFER,
};

sim::UsbDeviceData device_from(fuzz::Input& in) {
    sim::UsbDeviceData data;
    if (in.Bit())
        data.version = in.Long();  // otherwise the one the kit speaks
    // Faults: each command may fail at ioctl or answer a bad status.
    uint16 failIoctl = in.Word(), failStatus = in.Word();
    for (size_t i = 0; i < sizeof(kCommands) / sizeof(kCommands[0]); i++) {
        if (failIoctl >> i & 1)
            data.failIoctl.insert(kCommands[i]);
        if (failStatus >> i & 1)
            data.failStatus.insert(kCommands[i]);
    }
    in.Fill(&data.descriptor);
    for (int c = in.Byte() % 4; c > 0; c--) {
        sim::UsbConfigurationData configuration;
        in.Fill(&configuration.descriptor);
        configuration.fails = in.Byte() == 0xFF;
        for (int i = in.Byte() % 4; i > 0; i--) {
            sim::UsbInterfaceData interface;
            in.Fill(&interface.descriptor);
            interface.fails = in.Byte() == 0xFF;
            for (int e = in.Byte() % 4; e > 0; e--) {
                sim::UsbEndpointData endpoint;
                in.Fill(&endpoint.descriptor);
                endpoint.fails = in.Byte() == 0xFF;
                interface.endpoints.push_back(endpoint);
            }
            for (int o = in.Byte() % 3; o > 0; o--)
                interface.others.push_back(in.Counted());
            configuration.interfaces.push_back(interface);
        }
        data.configurations.push_back(configuration);
    }
    for (int s = in.Byte() % 5; s > 0; s--) {
        uint8 index = in.Byte();
        sim::UsbStringData string;
        string.bytes = in.Counted();
        if (in.Bit())
            string.count = in.Word();  // a length that need not be the truth
        data.strings[index] = string;
    }
    for (int d = in.Byte() % 3; d > 0; d--) {
        uint16 key = in.Word();
        data.descriptors[key] = in.Counted();
    }
    if (in.Bit())
        data.maxTransferLength = in.Byte();
    data.transferTimeout = 0;  // no transfer waits for a report
    data.controlRules.push_back({0x21, 0x0B, {}});
    return data;
}

class FuzzRoster : public Roster {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stderr();
    fuzz::private_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::UsbDevice node(device_from(in));
    const char* path = in.Bit() ? "/dev/bus/usb/0/hub" : "/dev/bus/usb/0/1";
    if (node.Publish(path) != B_OK)
        abort();
    USBDevice device(path);
    if (device.InitCheck() != B_OK)
        return 0;

    // What the roster's client does with any device it is offered.
    FuzzRoster roster;
    roster.DeviceAdded(&device);
    roster.DeviceRemoved(&device);

    for (uint32 c = 0; c < device.CountConfigurations() && c < 8; c++) {
        const USBConfiguration* configuration = device.ConfigurationAt(c);
        if (configuration == nullptr)
            continue;
        for (uint32 i = 0; i < configuration->CountInterfaces() && i < 8; i++) {
            const USBInterface* interface = configuration->InterfaceAt(i);
            if (interface == nullptr)
                continue;
            interface->Class();
            uint8 other[64];
            for (uint32 o = 0; o < 3; o++)
                interface->OtherDescriptorAt(o, reinterpret_cast<usb_descriptor*>(other),
                                             in.Byte() % sizeof(other));
            for (uint32 e = 0; e < interface->CountEndpoints() && e < 8; e++) {
                const USBEndpoint* endpoint = interface->EndpointAt(e);
                if (endpoint == nullptr)
                    continue;
                endpoint->IsInterrupt();
                endpoint->MaxPacketSize();
                uint8 report[16];
                endpoint->InterruptTransfer(report, in.Byte() % sizeof(report));
            }
        }
    }
    device.SetConfiguration(device.ConfigurationAt(in.Byte() % 2));
    device.ManufacturerString();
    device.ProductString();
    device.SerialNumberString();
    for (int s = 0; s < 4; s++) {
        delete[] device.DecodeStringDescriptor(in.Byte());
        uint8 buffer[256];
        uint32 length = in.Byte();
        device.GetStringDescriptor(in.Byte(), reinterpret_cast<usb_string_descriptor*>(buffer),
                                   length);
        device.GetDescriptor(in.Byte(), in.Byte(), 0, buffer, in.Byte());
    }
    uint8 control[64];
    device.ControlTransfer(0xA1, 0x01, in.Word(), 0, in.Byte() % sizeof(control), control);
    return 0;
}
