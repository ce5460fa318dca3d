/*
 * Opens a raw USB device node, checks the driver's version, reads the descriptors into a tree of
 * configurations, interfaces and endpoints, and then serves string, descriptor and transfer
 * requests. Driver commands other than the version check go through Command, each in a zeroed
 * raw_request that its sender fills and that also carries the answer back. The handle fRawFD
 * doubles as the state flag, with -1 meaning empty. Release returns the object to that state; it
 * runs at the start of SetTo, after a failure there once the node is open, and from the
 * destructor.
 */
#include "Device.h"

#include <platform/Drivers.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Configuration.h"
#include "Endpoint.h"
#include "Interface.h"

namespace {

// Nodes of the raw driver live below this directory; the first 12 characters
// of a path are compared, so the final slash is not required.
const char kRawPrefix[] = "/dev/bus/usb";
const size_t kRawPrefixLength = sizeof(kRawPrefix) - 1;

// Read and write, the OS's O_RDWR.
const int kOpenReadWrite = 2;

// The largest string descriptor that an 8-bit bLength allows.
const uint32 kStringBufferSize = 255;

const char kEmptyString[] = "";

}  // namespace

// The members need their empty values before SetTo runs, because it begins with Release, which
// would otherwise close and free garbage. The status is dropped here, so a caller learns of a
// failed open from InitCheck.
USBDevice::USBDevice(const char* path)
    : fSerialNumberString(nullptr),
      fManufacturerString(nullptr),
      fProductString(nullptr),
      fLocation(nullptr),
      fIsHub(false),
      fRawFD(-1),
      fDescriptor(),
      fActiveConfiguration(nullptr) {
    SetTo(path);
}

USBDevice::~USBDevice() {
    Release();
}

status_t USBDevice::SetTo(const char* path) {
    Release();
    // An empty path fails the prefix test like any other wrong path and can still be printed by
    // the message, whereas strncmp must not be given null.
    if (path == nullptr)
        path = "";

    if (strncmp(path, kRawPrefix, kRawPrefixLength) != 0) {
        fprintf(stderr, "USBKit: Not a usb raw device '%s'\n", path);
        return B_ERROR;
    }

    fRawFD = platform::open(path, kOpenReadWrite);
    if (fRawFD < 0) {
        // Release and InitCheck compare with exactly -1, so any other negative result would pass
        // for an open node.
        fRawFD = -1;
        fprintf(stderr, "USBKit: Cannot open '%s'\n", path);
        return B_ERROR;
    }

    raw_request request;
    memset(&request, 0, sizeof(request));
    if (platform::ioctl(fRawFD, RAW_GET_VERSION, &request, sizeof(request)) != B_OK) {
        fprintf(stderr, "USBKit: Device won't verify version\n");
        Release();
        return B_ERROR;
    }
    if (request.version != RAW_DRIVER_VERSION) {
        fprintf(stderr, "USBKit: Driver version 0x%04x != expected version 0x%04x\n",
                static_cast<unsigned>(request.version), RAW_DRIVER_VERSION);
        Release();
        return B_ERROR;
    }

    // Clears out the version answer before the same record carries the next command.
    memset(&request, 0, sizeof(request));
    request.device.descriptor = &fDescriptor;
    if (!Command(RAW_GET_DEVICE_DESCRIPTOR, &request)) {
        fprintf(stderr, "USBKit: Device won't return device descriptor\n");
        Release();
        return B_ERROR;
    }

    // Has to follow the device descriptor: the walk is bounded by CountConfigurations, which takes
    // bNumConfigurations from it.
    PopulateDevice();

    fLocation = strdup(path + kRawPrefixLength);
    size_t length = strlen(fLocation);
    // The last character alone marks a hub. For "/dev/bus/usb/001/hub" the location starts as
    // "/001/hub", 8 characters long, so the terminator lands at position 4 and "/001" remains. The
    // bare directory gives an empty location, and the length test keeps it from being indexed
    // before its start.
    if (length > 0 && fLocation[length - 1] == 'b') {
        fIsHub = true;
        // A hub's node name is four characters; a location too short to hold one
        // stays whole.
        if (length >= 4)
            fLocation[length - 4] = '\0';
    }
    return B_OK;
}

// May run repeatedly, as each handle and pointer is reset once its resource is given up. The
// location comes from strdup and goes back through free, while the three strings come from new[]
// and need delete[]. The bytes of fDescriptor are left as they were.
void USBDevice::Release() {
    fIsHub = false;
    if (fRawFD != -1) {
        platform::close(fRawFD);
        fRawFD = -1;
    }
    if (fLocation != nullptr) {
        free(fLocation);
        fLocation = nullptr;
    }
    delete[] fSerialNumberString;
    fSerialNumberString = nullptr;
    delete[] fManufacturerString;
    fManufacturerString = nullptr;
    delete[] fProductString;
    fProductString = nullptr;

    // BList holds bare pointers and MakeEmpty merely forgets them, so the objects are deleted
    // first; a configuration's destructor takes its interfaces along. ItemAt gives null past the
    // end, which stops the loop.
    for (int32 i = 0;; i++) {
        auto* configuration = static_cast<USBConfiguration*>(fConfigurations.ItemAt(i));
        if (configuration == nullptr)
            break;
        delete configuration;
    }
    fConfigurations.MakeEmpty();
    // It may have pointed at one of the configurations just deleted.
    fActiveConfiguration = nullptr;
}

status_t USBDevice::InitCheck() {
    return fRawFD == -1 ? B_ERROR : B_OK;
}

const char* USBDevice::Location() const {
    return fLocation;
}

bool USBDevice::IsHub() const {
    return fIsHub;
}

const usb_device_descriptor* USBDevice::Descriptor() const {
    return &fDescriptor;
}

uint16 USBDevice::USBVersion() const {
    return fDescriptor.bcdUSB;
}

uint8 USBDevice::Class() const {
    return fDescriptor.bDeviceClass;
}

uint8 USBDevice::Subclass() const {
    return fDescriptor.bDeviceSubClass;
}

uint8 USBDevice::Protocol() const {
    return fDescriptor.bDeviceProtocol;
}

uint8 USBDevice::MaxEndpoint0PacketSize() const {
    return fDescriptor.bMaxPacketSize0;
}

uint16 USBDevice::VendorID() const {
    return fDescriptor.idVendor;
}

uint16 USBDevice::ProductID() const {
    return fDescriptor.idProduct;
}

uint16 USBDevice::Version() const {
    return fDescriptor.bcdDevice;
}

const char* USBDevice::ManufacturerString() const {
    return String(fDescriptor.iManufacturer, fManufacturerString);
}

const char* USBDevice::ProductString() const {
    return String(fDescriptor.iProduct, fProductString);
}

const char* USBDevice::SerialNumberString() const {
    return String(fDescriptor.iSerialNumber, fSerialNumberString);
}

// The cache parameter refers to one of the mutable string members, which is how the const
// accessors can replace it. A failed read leaves the member null, and the static empty string is
// returned without being stored, since a later delete[] must not reach it.
const char* USBDevice::String(uint8 index, char*& cache) const {
    if (index == 0)
        return kEmptyString;  // the device has no such string: nothing to ask
    delete[] cache;
    cache = DecodeStringDescriptor(index);
    return cache != nullptr ? cache : kEmptyString;
}

char* USBDevice::DecodeStringDescriptor(uint32 index) const {
    alignas(usb_string_descriptor) uint8 buffer[kStringBufferSize];
    // A failed request yields 0, which the count test catches before buffer[0] is looked at; the
    // buffer starts uninitialised. A descriptor of just its two header bytes is turned down as
    // well.
    uint32 count = GetStringDescriptor(index, reinterpret_cast<usb_string_descriptor*>(buffer),
                                       kStringBufferSize);
    // An answer that disagrees with its own bLength is not trusted; a count equal
    // to bLength is at most 255, so every byte read below lies in the buffer.
    if (count <= 2 || count != buffer[0])
        return nullptr;

    // Two header bytes come before the two-byte code units. A count of 8 gives 3 characters, from
    // bytes 2, 4 and 6; a count of 7 gives 2 and ignores the last byte; the maximum of 255 gives
    // 126.
    uint32 characters = (count - 2) / 2;
    char* string = new char[characters + 1];
    for (uint32 i = 0; i < characters; i++)
        string[i] = static_cast<char>(buffer[2 + 2 * i]);  // the code unit's low byte
    string[characters] = '\0';
    return string;
}

uint32 USBDevice::GetStringDescriptor(uint32 index, usb_string_descriptor* descriptor,
                                      uint32 length) const {
    raw_request request;
    memset(&request, 0, sizeof(request));
    request.string.descriptor = descriptor;
    request.string.string_index = index;
    // This field works both ways: the buffer's capacity goes in, and the count returned below
    // comes out. GetDescriptor and the transfers use their length fields alike.
    request.string.length = length;
    if (!Command(RAW_GET_STRING_DESCRIPTOR, &request))
        return 0;
    return request.string.length;
}

uint32 USBDevice::GetDescriptor(uint8 type, uint8 index, uint16 languageID, void* data,
                                uint32 length) const {
    raw_request request;
    memset(&request, 0, sizeof(request));
    request.descriptor.type = type;
    request.descriptor.index = index;
    request.descriptor.language_id = languageID;
    request.descriptor.data = data;
    request.descriptor.length = length;
    if (!Command(RAW_GET_DESCRIPTOR, &request))
        return 0;
    return request.descriptor.length;
}

uint32 USBDevice::CountConfigurations() const {
    // The descriptor's bytes survive Release, so without the test of fRawFD an empty device would
    // still report its former count.
    return fRawFD == -1 ? 0 : fDescriptor.bNumConfigurations;
}

const USBConfiguration* USBDevice::ConfigurationAt(uint32 index) const {
    if (index > INT32_MAX)
        return nullptr;
    return static_cast<const USBConfiguration*>(fConfigurations.ItemAt(static_cast<int32>(index)));
}

const USBConfiguration* USBDevice::ActiveConfiguration() const {
    return fActiveConfiguration;
}

status_t USBDevice::SetConfiguration(const USBConfiguration* configuration) {
    if (configuration == nullptr)
        return B_ERROR;  // no index to send
    raw_request request;
    memset(&request, 0, sizeof(request));
    request.config.config_index = configuration->fIndex;
    if (!Command(RAW_SET_CONFIGURATION, &request))
        return B_ERROR;
    // Stored after the driver accepts, so a refused request keeps the previous choice. The walk in
    // SetTo does not set it, which leaves ActiveConfiguration null until the first success here.
    fActiveConfiguration = configuration;
    return B_OK;
}

int32 USBDevice::ControlTransfer(uint8 requestType, uint8 request, uint16 value, uint16 index,
                                 uint16 length, void* data) const {
    raw_request command;
    memset(&command, 0, sizeof(command));
    command.control.request_type = requestType;
    command.control.request = request;
    command.control.value = value;
    command.control.index = index;
    command.control.length = length;
    command.control.data = data;
    if (!Command(RAW_CONTROL_TRANSFER, &command))
        return B_ERROR;
    return static_cast<int32>(command.control.length);  // 16 bits, never negative
}

int32 USBDevice::InterruptTransfer(const USBEndpoint* endpoint, void* data, uint32 length) const {
    return Transfer(RAW_INTERRUPT_TRANSFER, endpoint, data, length);
}

int32 USBDevice::BulkTransfer(const USBEndpoint* endpoint, void* data, uint32 length) const {
    return Transfer(RAW_BULK_TRANSFER, endpoint, data, length);
}

void USBDevice::CancelTransfers() const {
    if (fRawFD != -1)
        platform::cancel_io(fRawFD);
}

status_t USBDevice::SetTransferTimeout(bigtime_t timeout) const {
    // An empty device gets its own status here, whereas CancelTransfers silently does nothing in
    // that state.
    if (fRawFD == -1)
        return B_NO_INIT;
    return platform::set_io_timeout(fRawFD, timeout);
}

int32 USBDevice::Transfer(uint32 code, const USBEndpoint* endpoint, void* data,
                          uint32 length) const {
    // Only interface and endpoint indexes reach the driver, so another device's endpoint would
    // address whatever has the same numbers on this one.
    if (endpoint == nullptr || endpoint->Device() != this)
        return B_ERROR;
    raw_request request;
    memset(&request, 0, sizeof(request));
    request.transfer.interface = endpoint->fInterface->fIndex;
    request.transfer.endpoint = endpoint->fIndex;
    request.transfer.data = data;
    request.transfer.length = length;
    if (!Command(code, &request))
        return B_ERROR;
    return static_cast<int32>(request.transfer.length);
}

status_t USBDevice::GetOtherDescr(uint32 configIndex, uint32 interfaceIndex, uint32 otherIndex,
                                  usb_descriptor* descriptor, uint32 length) const {
    raw_request request;
    memset(&request, 0, sizeof(request));
    request.other.descriptor = descriptor;
    request.other.config_index = configIndex;
    request.other.interface_index = interfaceIndex;
    request.other.other_index = otherIndex;
    request.other.length = length;
    return Command(RAW_GET_OTHER_DESCRIPTOR, &request) ? B_OK : B_ERROR;
}

void USBDevice::PopulateDevice() {
    for (uint32 i = 0; i < CountConfigurations(); i++) {
        usb_configuration_descriptor descriptor;
        raw_request request;
        memset(&request, 0, sizeof(request));
        request.config.descriptor = &descriptor;
        // The driver's index advances past failures while the list does not. If the second of
        // three configurations fails, list positions 0 and 1 hold the driver's indexes 0 and 2,
        // which is why later requests use fIndex and not the position.
        request.config.config_index = i;
        if (!Command(RAW_GET_CONFIGURATION_DESCRIPTOR, &request))
            continue;
        // Created only once its descriptor has arrived, so a skipped entry leaves nothing to
        // delete.
        auto* configuration = new USBConfiguration(i, this);
        PopulateConfig(configuration, descriptor);
        fConfigurations.AddItem(configuration);
    }
}

void USBDevice::PopulateConfig(USBConfiguration* configuration,
                               const usb_configuration_descriptor& descriptor) {
    // Must come before the loop: CountInterfaces reads this copy, and the constructor's zeroed
    // descriptor would end the walk at once. PopulateInterface depends on the same order.
    configuration->fDescriptor = descriptor;
    for (uint32 j = 0; j < configuration->CountInterfaces(); j++) {
        usb_interface_descriptor interfaceDescriptor;
        raw_request request;
        memset(&request, 0, sizeof(request));
        request.interface.descriptor = &interfaceDescriptor;
        request.interface.config_index = configuration->fIndex;
        request.interface.interface_index = j;
        if (!Command(RAW_GET_INTERFACE_DESCRIPTOR, &request))
            continue;
        auto* interface = new USBInterface(j, configuration);
        PopulateInterface(interface, interfaceDescriptor);
        configuration->fInterfaces.AddItem(interface);
    }
}

void USBDevice::PopulateInterface(USBInterface* interface,
                                  const usb_interface_descriptor& descriptor) {
    interface->fDescriptor = descriptor;
    for (uint32 k = 0; k < interface->CountEndpoints(); k++) {
        usb_endpoint_descriptor endpointDescriptor;
        raw_request request;
        memset(&request, 0, sizeof(request));
        request.endpoint.descriptor = &endpointDescriptor;
        // An endpoint is addressed by three indexes, the upper two taken from its parents, so both
        // links must be in place before this walk.
        request.endpoint.config_index = interface->fConfiguration->fIndex;
        request.endpoint.interface_index = interface->fIndex;
        request.endpoint.endpoint_index = k;
        if (!Command(RAW_GET_ENDPOINT_DESCRIPTOR, &request))
            continue;
        auto* endpoint = new USBEndpoint(k, interface);
        endpoint->fDescriptor = endpointDescriptor;
        interface->fEndpoints.AddItem(endpoint);
    }
}

bool USBDevice::Command(uint32 code, raw_request* request) const {
    // Success is judged from the ioctl result and the returned record together, so callers read
    // answer fields only after a true result.
    return raw_succeeded(platform::ioctl(fRawFD, code, request, sizeof(*request)), *request);
}
