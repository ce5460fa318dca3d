// The USB standard's own numbers, from chapter 9 of the USB 2.0 standard ("USB
// Device Framework"), each beside the table it comes from. The kit, the usbfs driver,
// the simulated devices and the recorder all read them here.
//
// The kernel's linux/usb/ch9.h holds the same numbers but cannot be included beside
// UsbRawCommands.h: it defines descriptor structs of the same names.
#pragma once

#include <SupportDefs.h>

// Table 9-2, bmRequestType: bit 7 the direction, bits 6..5 the type, bits 4..0 the
// recipient. The same bit 7 is the direction of bEndpointAddress (Table 9-13).
constexpr uint8 USB_DIRECTION_IN = 0x80;  // device to host
constexpr uint8 USB_REQUEST_TYPE_CLASS = 0x20;
constexpr uint8 USB_RECIPIENT_INTERFACE = 0x01;

// Table 9-4, bRequest of the standard requests.
constexpr uint8 USB_REQUEST_GET_DESCRIPTOR = 6;

// Table 9-5, bDescriptorType (and the high byte of GET_DESCRIPTOR's wValue).
constexpr uint8 USB_DESCRIPTOR_DEVICE = 1;
constexpr uint8 USB_DESCRIPTOR_CONFIGURATION = 2;
constexpr uint8 USB_DESCRIPTOR_STRING = 3;
constexpr uint8 USB_DESCRIPTOR_INTERFACE = 4;
constexpr uint8 USB_DESCRIPTOR_ENDPOINT = 5;
// Not in the 2.0 text: the Interface Association Descriptor ECN adds it (and USB 3.x's
// Table 9-6 lists it). It groups the interfaces that follow it.
constexpr uint8 USB_DESCRIPTOR_INTERFACE_ASSOCIATION = 11;

// Table 9-10, the configuration's bmAttributes: bit 7 is reserved and set to one; a
// configuration with nothing else set is bus powered without remote wake-up.
constexpr uint8 USB_CONFIGURATION_RESERVED_ONE = 0x80;

// Table 9-13, the endpoint's bmAttributes bits 1..0: its transfer type.
constexpr uint8 USB_ENDPOINT_TRANSFER_TYPE_MASK = 0x03;
constexpr uint8 USB_ENDPOINT_ISOCHRONOUS = 1;
constexpr uint8 USB_ENDPOINT_BULK = 2;
constexpr uint8 USB_ENDPOINT_INTERRUPT = 3;

// Table 9-13, wMaxPacketSize: bits 10..0 the bytes of one transaction, bits 12..11 the
// additional transactions a high-speed high-bandwidth endpoint makes per microframe
// (Table 9-14).
constexpr uint16 USB_MAX_PACKET_SIZE_MASK = 0x07ff;
constexpr int USB_ADDITIONAL_TRANSACTIONS_SHIFT = 11;
constexpr uint16 USB_ADDITIONAL_TRANSACTIONS_MASK = 0x03;
