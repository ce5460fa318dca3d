// The raw USB driver's command interface: the command codes, the one record that
// every command travels in, and the standard descriptors the driver writes.
//
// A command is ioctl(fd, code, &request, sizeof(request)) on a node below
// /dev/bus/usb. The record is six 32-bit words with 32-bit pointers; here pointers
// are native, so the words behind a pointer move out to its alignment and the record
// grows (32 bytes on x86-64). Sender and driver both use this one definition, and
// the size passed is always sizeof(raw_request).
//
//   command                        word 0   then (in/out as marked)
//   RAW_GET_VERSION                version  -
//   RAW_GET_DEVICE_DESCRIPTOR      status   descriptor (18-byte buffer)
//   RAW_GET_CONFIGURATION_DESC.    status   descriptor (9), config_index
//   RAW_SET_CONFIGURATION          status   -, config_index
//   RAW_GET_INTERFACE_DESCRIPTOR   status   descriptor (9), config_index, interface_index
//   RAW_GET_ENDPOINT_DESCRIPTOR    status   descriptor (7), config/interface/endpoint_index
//   RAW_GET_OTHER_DESCRIPTOR       status   descriptor, config/interface/other_index, length
//   RAW_GET_STRING_DESCRIPTOR      status   descriptor, string_index, length (in/out)
//   RAW_GET_DESCRIPTOR             status   type:8 index:8 language_id:16, data, length (in/out)
//   RAW_CONTROL_TRANSFER           status   request_type:8 request:8 value:16 index:16
//                                           length:16 (in/out), data
//   RAW_INTERRUPT/BULK_TRANSFER    status   interface, endpoint, data, length (in/out)
//
// Reading an answer: the command succeeded when ioctl returned 0 and status reads 0
// afterwards; any other status is a failure, and nothing tells failures apart.
// RAW_GET_VERSION has no status: when ioctl returned 0, word 0 is the version.
#pragma once

#include <SupportDefs.h>
#include <stddef.h>
#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "descriptor fields are read in place, as the device's little-endian bytes");

// The only command interface that the kit speaks.
#define RAW_DRIVER_VERSION 0x0015

// The high digit groups the commands: the driver, descriptors by position,
// standard device requests, transfers.
enum : uint32 {
    RAW_GET_VERSION = 0x1000,

    RAW_GET_DEVICE_DESCRIPTOR = 0x2000,
    RAW_GET_CONFIGURATION_DESCRIPTOR = 0x2001,
    RAW_GET_INTERFACE_DESCRIPTOR = 0x2002,
    RAW_GET_ENDPOINT_DESCRIPTOR = 0x2003,
    RAW_GET_STRING_DESCRIPTOR = 0x2004,
    RAW_GET_OTHER_DESCRIPTOR = 0x2005,

    RAW_SET_CONFIGURATION = 0x3000,
    RAW_GET_DESCRIPTOR = 0x3004,

    RAW_CONTROL_TRANSFER = 0x4000,
    RAW_INTERRUPT_TRANSFER = 0x4001,
    RAW_BULK_TRANSFER = 0x4002,
};

// The standard descriptors, byte for byte as the device delivers them.
struct usb_device_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint16 bcdUSB;
    uint8 bDeviceClass;
    uint8 bDeviceSubClass;
    uint8 bDeviceProtocol;
    uint8 bMaxPacketSize0;
    uint16 idVendor;
    uint16 idProduct;
    uint16 bcdDevice;
    uint8 iManufacturer;
    uint8 iProduct;
    uint8 iSerialNumber;
    uint8 bNumConfigurations;
} __attribute__((packed));

struct usb_configuration_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint16 wTotalLength;
    uint8 bNumInterfaces;
    uint8 bConfigurationValue;
    uint8 iConfiguration;
    uint8 bmAttributes;
    uint8 MaxPower;
} __attribute__((packed));

struct usb_interface_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint8 bInterfaceNumber;
    uint8 bAlternateSetting;
    uint8 bNumEndpoints;
    uint8 bInterfaceClass;
    uint8 bInterfaceSubClass;
    uint8 bInterfaceProtocol;
    uint8 iInterface;
} __attribute__((packed));

struct usb_endpoint_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint8 bEndpointAddress;
    uint8 bmAttributes;
    uint16 wMaxPacketSize;
    uint8 bInterval;
} __attribute__((packed));

// bLength bytes, at most 255: bString holds (bLength - 2) / 2 UTF-16LE code units.
struct usb_string_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint8 bString[];
} __attribute__((packed));

// Any further descriptor: bLength bytes, its own bytes after the type.
struct usb_descriptor {
    uint8 bLength;
    uint8 bDescriptorType;
    uint8 data[];
} __attribute__((packed));

static_assert(sizeof(usb_device_descriptor) == 18, "device descriptor is 18 bytes");
static_assert(sizeof(usb_configuration_descriptor) == 9, "configuration descriptor is 9 bytes");
static_assert(sizeof(usb_interface_descriptor) == 9, "interface descriptor is 9 bytes");
static_assert(sizeof(usb_endpoint_descriptor) == 7, "endpoint descriptor is 7 bytes");
static_assert(sizeof(usb_string_descriptor) == 2, "string descriptor header is 2 bytes");
static_assert(sizeof(usb_descriptor) == 2, "descriptor header is 2 bytes");

// One record per command, on the sender's stack; the member to fill is the one named
// after the command's layout.
union raw_request {
    uint32 version;  // RAW_GET_VERSION

    struct {
        status_t status;
        usb_device_descriptor* descriptor;
    } device;

    // RAW_GET_CONFIGURATION_DESCRIPTOR; RAW_SET_CONFIGURATION leaves descriptor unset.
    struct {
        status_t status;
        usb_configuration_descriptor* descriptor;
        uint32 config_index;
    } config;

    struct {
        status_t status;
        usb_interface_descriptor* descriptor;
        uint32 config_index;
        uint32 interface_index;
    } interface;

    struct {
        status_t status;
        usb_endpoint_descriptor* descriptor;
        uint32 config_index;
        uint32 interface_index;
        uint32 endpoint_index;
    } endpoint;

    struct {
        status_t status;
        usb_descriptor* descriptor;
        uint32 config_index;
        uint32 interface_index;
        uint32 other_index;
        uint32 length;  // size of the buffer; not read back
    } other;

    struct {
        status_t status;
        usb_string_descriptor* descriptor;
        uint32 string_index;
        uint32 length;  // in: buffer size; out: bytes written
    } string;

    struct {
        status_t status;
        uint8 type;
        uint8 index;
        uint16 language_id;
        void* data;
        uint32 length;  // in: buffer size; out: bytes written
    } descriptor;

    // Bytes 4 to 11 are the USB setup packet.
    struct {
        status_t status;
        uint8 request_type;
        uint8 request;
        uint16 value;
        uint16 index;
        uint16 length;  // in: wLength; out: bytes moved
        void* data;     // may be null when length is 0
    } control;

    // RAW_INTERRUPT_TRANSFER and RAW_BULK_TRANSFER, on the active configuration.
    struct {
        status_t status;
        uint32 interface;
        uint32 endpoint;
        void* data;
        uint32 length;  // in: bytes to move; out: bytes moved
    } transfer;
};

// The fields ahead of the first pointer sit where the 32-bit layout has them; each
// pointer and what follows it sit where native alignment puts them.
static_assert(offsetof(raw_request, device.descriptor) == sizeof(void*));
static_assert(offsetof(raw_request, descriptor.type) == 4);
static_assert(offsetof(raw_request, descriptor.index) == 5);
static_assert(offsetof(raw_request, descriptor.language_id) == 6);
static_assert(offsetof(raw_request, descriptor.data) == 8);
static_assert(offsetof(raw_request, control.request_type) == 4);
static_assert(offsetof(raw_request, control.request) == 5);
static_assert(offsetof(raw_request, control.value) == 6);
static_assert(offsetof(raw_request, control.index) == 8);
static_assert(offsetof(raw_request, control.length) == 10);
static_assert(offsetof(raw_request, transfer.interface) == 4);
static_assert(offsetof(raw_request, transfer.endpoint) == 8);
static_assert(sizeof(void*) != 4 || sizeof(raw_request) == 24, "six words with 32-bit pointers");

// Word 0 as a status, whichever command's layout the record holds.
inline status_t raw_status(const raw_request& request) {
    status_t status;
    memcpy(&status, &request, sizeof(status));
    return status;
}

// The rule for every command but RAW_GET_VERSION.
inline bool raw_succeeded(status_t ioctlResult, const raw_request& request) {
    return ioctlResult == B_OK && raw_status(request) == B_OK;
}
