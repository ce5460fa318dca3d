/*
 * Turns a device's descriptor bytes into spans of offset and length once, then serves each command
 * from those spans or by a request on the bus. Serve picks the handler, and the handlers write
 * their outcome into the request record while returning B_OK, so a caller has to look at both. The
 * string language and the active configuration are remembered between calls under fLock, which is
 * let go before the bus is used. Setting a configuration changes the remembered value, and with it
 * the endpoints that later transfers find.
 */
#include "UsbfsCommands.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include <UsbChapter9.h>
#include <UsbRawCommands.h>
#include <platform/Drivers.h>

namespace platform::usbfs {

namespace {

const uint16 kDefaultLanguage = 0x0409;  // US English, when string 0 lists none
const uint16 kMaxStringLength = 255;     // bLength is 8 bits

// The status goes over the record's first bytes whichever member of the union is in use, which
// relies on the answered members beginning with their status.
void set_status(raw_request* request, status_t status) {
    memcpy(request, &status, sizeof(status));
}

// The B_OK returned says only that the command was taken; a failure such as B_BAD_INDEX is found
// in the record.
status_t answer(raw_request* request, status_t status) {
    set_status(request, status);
    return B_OK;
}

// Copies exactly length bytes of span, or fails when the descriptor is shorter.
status_t answer_copy(raw_request* request, void* to, const uint8* from, size_t have,
                     size_t length) {
    // Callers without a descriptor pass a have of 0, so a null from is not read. A longer
    // descriptor is cut rather than refused: of 9 bytes with a length of 7, the first 7 are
    // copied.
    if (to == nullptr || have < length)
        return answer(request, B_ERROR);
    memcpy(to, from, length);
    return answer(request, B_OK);
}

uint16 le16(const uint8* p) {
    // Built from single bytes, so the field may lie at an odd offset and the host's byte order
    // does not matter: 0x22 0x00 gives 34.
    return static_cast<uint16>(p[0] | p[1] << 8);
}

// The bytes one packet of the endpoint can carry: one transaction's, times the extra
// transactions of a high-bandwidth endpoint.
uint32 packet_size(uint16 maxPacketSize) {
    // By the USB layout, bits 0 to 10 are the size and bits 11 and 12 the extra transactions:
    // 0x1400 is 1024 bytes with 2 extra, so 3072.
    uint32 size = maxPacketSize & USB_MAX_PACKET_SIZE_MASK;
    return size * (1 + ((maxPacketSize >> USB_ADDITIONAL_TRANSACTIONS_SHIFT) &
                        USB_ADDITIONAL_TRANSACTIONS_MASK));
}

}  // namespace

status_t status_for(int error) {
    // error is a negative errno and is negated to match the constants. Codes without a case here,
    // -ENODEV and -EPIPE among them, become B_IO_ERROR.
    switch (-error) {
        case ETIMEDOUT:
            return B_TIMED_OUT;
        case ECANCELED:
            return B_CANCELED;
        case EBUSY:
            return B_BUSY;
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        case ENOMEM:
            return B_NO_MEMORY;
        default:
            return B_IO_ERROR;
    }
}

DescriptorSet::DescriptorSet(std::vector<uint8> data) : fData(std::move(data)) {
    const size_t deviceLength = sizeof(usb_device_descriptor);
    // The size is tested first, so the two bytes read after it exist. On a return here the set
    // stays empty: Device() gives null and the lookups find nothing.
    if (fData.size() < deviceLength || fData[0] < deviceLength || fData[1] != USB_DESCRIPTOR_DEVICE)
        return;
    fHasDevice = true;
    uint8 count = reinterpret_cast<const usb_device_descriptor*>(fData.data())->bNumConfigurations;
    // The configurations follow the device descriptor's 18 bytes, whatever its bLength.
    size_t offset = deviceLength;
    // The count is the device's claim and only bounds the loop; the bytes that arrived decide how
    // many configurations are kept.
    for (uint8 i = 0; i < count; i++) {
        const size_t header = sizeof(usb_configuration_descriptor);
        // offset never passes the end of the data, as each total was checked against what was
        // left, so the subtraction cannot wrap. With nothing left, the first test ends the walk
        // before a byte is read.
        if (fData.size() - offset < header || fData[offset] < header ||
            fData[offset + 1] != USB_DESCRIPTOR_CONFIGURATION)
            return;
        size_t total = le16(&fData[offset + 2]);
        // The lower bound also makes offset advance. With 59 bytes of data, a total of 34 at
        // offset 18 fits the 41 left and moves offset to 52; the 7 bytes after that are too few
        // for another header.
        if (total < header || total > fData.size() - offset)
            return;
        ParseConfiguration(offset, total);
        offset += total;
    }
}

void DescriptorSet::ParseConfiguration(size_t offset, size_t length) {
    Configuration configuration;
    // Spans keep offsets, not pointers, so they stay right when the set is copied or moved.
    configuration.descriptor = {offset, fData[offset]};
    configuration.value =
        reinterpret_cast<const usb_configuration_descriptor*>(&fData[offset])->bConfigurationValue;
    // Where the descriptors met belong: an interface's alternate setting 0, or nowhere
    // (before the first interface, in another alternate setting, after a bad one).
    Interface* current = nullptr;
    const size_t end = offset + length;
    // The walk begins after the configuration descriptor's own bLength, which may be more than the
    // struct's size. If that reaches the end already, the configuration is kept without
    // interfaces.
    for (size_t at = offset + fData[offset]; at < end;) {
        // The order matters: two bytes must be left before the length and type are read. A length
        // below 2 could not hold both, and a length of 0 would keep the loop in place for ever.
        if (end - at < 2 || fData[at] < 2 || fData[at] > end - at)
            break;  // a length that does not fit: nothing after it can be placed
        Span span{at, fData[at]};
        uint8 type = fData[at + 1];
        // Moved on before the type is looked at, so that each continue below goes to the next
        // descriptor.
        at += span.length;

        if (type == USB_DESCRIPTOR_INTERFACE) {
            // Cleared before the checks, so that the endpoints after a skipped interface
            // descriptor are not added to the interface before it.
            current = nullptr;
            if (span.length < sizeof(usb_interface_descriptor))
                continue;
            const auto* d = reinterpret_cast<const usb_interface_descriptor*>(Bytes(span));
            bool known =
                std::any_of(configuration.interfaces.begin(), configuration.interfaces.end(),
                            [&](const Interface& i) { return i.number == d->bInterfaceNumber; });
            // A repeated alternate setting 0 of a number already seen is skipped with what follows
            // it, so a number occurs once in a configuration and the later positions do not shift.
            if (d->bAlternateSetting != 0 || known)
                continue;
            configuration.interfaces.emplace_back();
            // This points into the vector and would dangle once another interface is added; that
            // happens only in this branch, which replaces the pointer each time.
            current = &configuration.interfaces.back();
            current->descriptor = span;
            current->number = d->bInterfaceNumber;
        } else if (current == nullptr) {
            continue;
        } else if (type == USB_DESCRIPTOR_ENDPOINT) {
            if (span.length < sizeof(usb_endpoint_descriptor))
                continue;
            const auto* d = reinterpret_cast<const usb_endpoint_descriptor*>(Bytes(span));
            current->endpoints.push_back(
                Endpoint{span, d->bEndpointAddress, d->bmAttributes, d->wMaxPacketSize});
        } else if (type == USB_DESCRIPTOR_INTERFACE_ASSOCIATION) {
            // An association introduces the interfaces after it, so it ends the previous interface
            // and is not counted among its other descriptors.
            current = nullptr;
        } else {
            // Descriptors that follow an endpoint land here too, so their index runs across the
            // whole interface.
            current->others.push_back(span);
        }
    }
    // Stored even when the walk stopped early: what was found before the break stays usable, and
    // the index still matches the position in the data.
    fConfigurations.push_back(std::move(configuration));
}

const uint8* DescriptorSet::Device() const {
    return fHasDevice ? fData.data() : nullptr;
}

const DescriptorSet::Configuration* DescriptorSet::ConfigurationAt(uint32 index) const {
    return index < fConfigurations.size() ? &fConfigurations[index] : nullptr;
}

const DescriptorSet::Configuration* DescriptorSet::ConfigurationByValue(uint8 value) const {
    // If two configurations share a value, the first one is found.
    for (const Configuration& configuration : fConfigurations)
        if (configuration.value == value)
            return &configuration;
    return nullptr;
}

const DescriptorSet::Interface* DescriptorSet::InterfaceAt(uint32 config, uint32 index) const {
    // index is a position, not bInterfaceNumber: interfaces numbered 0 and 2 are found at 0 and 1.
    const Configuration* configuration = ConfigurationAt(config);
    if (configuration == nullptr || index >= configuration->interfaces.size())
        return nullptr;
    return &configuration->interfaces[index];
}

// The descriptors are taken over, but only a reference to the bus is kept, so the bus has to
// outlive this object.
Commands::Commands(DescriptorSet descriptors, Bus& bus)
    : fDescriptors(std::move(descriptors)), fBus(bus) {}

status_t Commands::Serve(uint32 op, void* buffer, size_t length) {
    // The length must be that of the whole union, whichever command it is. The failure is
    // returned, as there is no usable record to write it in.
    if (buffer == nullptr || length != sizeof(raw_request))
        return B_BAD_VALUE;
    return Serve(op, static_cast<raw_request*>(buffer));
}

status_t Commands::Serve(uint32 op, raw_request* request) {
    // Answered ahead of the switch because no status is written for it: only the version is filled
    // in.
    if (op == RAW_GET_VERSION) {
        request->version = RAW_DRIVER_VERSION;
        return B_OK;
    }
    switch (op) {
        case RAW_GET_DEVICE_DESCRIPTOR: {
            const uint8* device = fDescriptors.Device();
            return answer_copy(request, request->device.descriptor, device,
                               device != nullptr ? sizeof(usb_device_descriptor) : 0,
                               sizeof(usb_device_descriptor));
        }
        case RAW_GET_CONFIGURATION_DESCRIPTOR: {
            const auto* c = fDescriptors.ConfigurationAt(request->config.config_index);
            if (c == nullptr)
                return answer(request, B_BAD_INDEX);
            return answer_copy(request, request->config.descriptor,
                               fDescriptors.Bytes(c->descriptor), c->descriptor.length,
                               sizeof(usb_configuration_descriptor));
        }
        case RAW_GET_INTERFACE_DESCRIPTOR: {
            const auto* i = fDescriptors.InterfaceAt(request->interface.config_index,
                                                     request->interface.interface_index);
            if (i == nullptr)
                return answer(request, B_BAD_INDEX);
            return answer_copy(request, request->interface.descriptor,
                               fDescriptors.Bytes(i->descriptor), i->descriptor.length,
                               sizeof(usb_interface_descriptor));
        }
        case RAW_GET_ENDPOINT_DESCRIPTOR: {
            const auto* i = fDescriptors.InterfaceAt(request->endpoint.config_index,
                                                     request->endpoint.interface_index);
            if (i == nullptr || request->endpoint.endpoint_index >= i->endpoints.size())
                return answer(request, B_BAD_INDEX);
            const DescriptorSet::Span& span =
                i->endpoints[request->endpoint.endpoint_index].descriptor;
            return answer_copy(request, request->endpoint.descriptor, fDescriptors.Bytes(span),
                               span.length, sizeof(usb_endpoint_descriptor));
        }
        case RAW_GET_OTHER_DESCRIPTOR: {
            const auto* i = fDescriptors.InterfaceAt(request->other.config_index,
                                                     request->other.interface_index);
            if (i == nullptr || request->other.other_index >= i->others.size())
                return answer(request, B_BAD_INDEX);
            const DescriptorSet::Span& span = i->others[request->other.other_index];
            // A 9-byte descriptor gives 9 bytes to a caller with room for 64, and its first 4 to
            // one with room for 4. The record's length stays as given; the descriptor's own first
            // byte tells its full size.
            size_t length = std::min<size_t>(span.length, request->other.length);
            return answer_copy(request, request->other.descriptor, fDescriptors.Bytes(span),
                               span.length, length);
        }
        case RAW_GET_STRING_DESCRIPTOR:
            return StringDescriptor(request);
        case RAW_GET_DESCRIPTOR:
            return Descriptor(request);
        case RAW_SET_CONFIGURATION:
            return SetConfiguration(request);
        case RAW_CONTROL_TRANSFER:
            return ControlTransfer(request);
        case RAW_INTERRUPT_TRANSFER:
        case RAW_BULK_TRANSFER:
            return Transfer(request);
        default:
            // An unknown command is refused by the return value, and its record is left untouched.
            return B_DEV_INVALID_IOCTL;
    }
}

uint16 Commands::Language() {
    {
        // The lock covers only the look at the remembered value, so two threads may both ask the
        // device; the later one's answer is then kept.
        std::lock_guard<std::mutex> lock(fLock);
        if (fLanguage >= 0)
            return static_cast<uint16>(fLanguage);
    }
    uint8 list[kMaxStringLength];
    int n = fBus.Control(USB_DIRECTION_IN, USB_REQUEST_GET_DESCRIPTOR, USB_DESCRIPTOR_STRING << 8,
                         0, list, sizeof(list));
    if (n < 0)
        return kDefaultLanguage;  // asked again next time: the device may answer then
    // The list has a 2-byte header, then 16-bit languages: 04 03 09 04 gives 0x0409. An answer
    // that lists none settles on the default for good, unlike a failed request.
    uint16 language = n >= 4 && list[0] >= 4 && list[1] == USB_DESCRIPTOR_STRING ? le16(&list[2])
                                                                                 : kDefaultLanguage;
    std::lock_guard<std::mutex> lock(fLock);
    // The field is 32 bits wide, so no 16-bit language can be taken for the -1 that means not
    // asked yet.
    fLanguage = language;
    return language;
}

status_t Commands::StringDescriptor(raw_request* request) {
    uint32 index = request->string.string_index;
    if (index > 0xff)
        return answer(request, B_BAD_INDEX);
    if (request->string.descriptor == nullptr && request->string.length > 0)
        return answer(request, B_BAD_VALUE);
    // String 0 is the language list itself, so it is asked for without a language.
    uint16 language = index == 0 ? 0 : Language();
    // Type and index share the value, 8 bits each: string 2 is 0x0302. An index above 0xff would
    // spill into the type, hence the check above.
    uint16 value = static_cast<uint16>(USB_DESCRIPTOR_STRING << 8 | index);

    uint8 buffer[kMaxStringLength];
    // Read into a full-size buffer however small the caller's is, so that bLength can be applied
    // before anything is copied out.
    int n = fBus.Control(USB_DIRECTION_IN, USB_REQUEST_GET_DESCRIPTOR, value, language, buffer,
                         sizeof(buffer));
    if (n < 2) {
        // Some devices answer only a request for exactly bLength bytes (the kernel's
        // own string reader does the same): ask for the header, then for that much.
        n = fBus.Control(USB_DIRECTION_IN, USB_REQUEST_GET_DESCRIPTOR, value, language, buffer, 2);
        // bLength is one byte, so the second read always fits the buffer. If the header did not
        // come, n keeps that result and a negative one is reported below.
        if (n == 2 && buffer[0] >= 2)
            n = fBus.Control(USB_DIRECTION_IN, USB_REQUEST_GET_DESCRIPTOR, value, language, buffer,
                             buffer[0]);
    }
    if (n < 0)
        return answer(request, status_for(n));
    // Bytes after bLength are not the descriptor's.
    uint32 count = static_cast<uint32>(n);
    // If 255 bytes arrive with a bLength of 18, only 18 count, and a caller with room for 8 gets
    // 8.
    if (count >= 2 && buffer[0] < count)
        count = buffer[0];
    count = std::min(count, request->string.length);
    // A null buffer is accepted together with a length of 0, so the copy is skipped then.
    if (count > 0)
        memcpy(request->string.descriptor, buffer, count);
    request->string.length = count;
    return answer(request, B_OK);
}

status_t Commands::Descriptor(raw_request* request) {
    if (request->descriptor.data == nullptr && request->descriptor.length > 0)
        return answer(request, B_BAD_VALUE);
    // The request's length field is 16 bits: 70000 is cut to 65535 here, where a bare cast would
    // wrap it to 4464.
    uint16 length = static_cast<uint16>(std::min<uint32>(request->descriptor.length, 0xffff));
    int n =
        fBus.Control(USB_DIRECTION_IN, USB_REQUEST_GET_DESCRIPTOR,
                     static_cast<uint16>(request->descriptor.type << 8 | request->descriptor.index),
                     request->descriptor.language_id, request->descriptor.data, length);
    if (n < 0)
        return answer(request, status_for(n));
    request->descriptor.length = static_cast<uint32>(n);
    return answer(request, B_OK);
}

status_t Commands::SetConfiguration(raw_request* request) {
    const auto* configuration = fDescriptors.ConfigurationAt(request->config.config_index);
    if (configuration == nullptr)
        return answer(request, B_BAD_INDEX);
    // Only the first interface is detached and claimed; a configuration without interfaces skips
    // both steps.
    bool hasInterface = !configuration->interfaces.empty();
    uint8 number = hasInterface ? configuration->interfaces[0].number : 0;

    int result = 0;
    int active = ActiveValue();
    // A result of 0 means an unconfigured device, which is no failure: it differs from the wanted
    // value and goes on to the change.
    if (active < 0)
        return answer(request, status_for(active));
    // Setting the active configuration again would reset the device, and any
    // interface held by someone makes the kernel refuse it: set only a change.
    if (active != configuration->value) {
        // A failed detach leaves result negative, so the configuration is not touched after it.
        result = hasInterface ? fBus.DetachKernelDriver(number) : 0;
        if (result >= 0)
            result = fBus.SetConfiguration(configuration->value);
        if (result < 0)
            return answer(request, status_for(result));
    }
    // The kernel binds its drivers to a new configuration's interfaces: the claim
    // detaches whichever holds it in the same step.
    if (hasInterface && (result = fBus.ClaimInterface(number)) < 0)
        return answer(request, status_for(result));
    std::lock_guard<std::mutex> lock(fLock);
    // From here on, Transfer resolves its interface and endpoint indices in this configuration.
    fActive = configuration->value;
    return answer(request, B_OK);
}

int Commands::ActiveValue() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fActive >= 0)
            return fActive;
    }
    int active = fBus.ActiveConfiguration();
    // Neither 0 nor an error is remembered, so the next call asks again and notices a
    // configuration made active meanwhile.
    if (active > 0) {
        std::lock_guard<std::mutex> lock(fLock);
        fActive = active;
    }
    return active;
}

status_t Commands::ControlTransfer(raw_request* request) {
    if (request->control.data == nullptr && request->control.length > 0)
        return answer(request, B_BAD_VALUE);
    // The setup fields are passed on unchanged; the direction bit in request_type decides whether
    // data is sent or filled.
    int n = fBus.Control(request->control.request_type, request->control.request,
                         request->control.value, request->control.index, request->control.data,
                         request->control.length);
    if (n < 0)
        return answer(request, status_for(n));
    request->control.length = static_cast<uint16>(n);
    return answer(request, B_OK);
}

status_t Commands::Transfer(raw_request* request) {
    int active = ActiveValue();
    // No active configuration and a failed query both leave this null, and the caller gets
    // B_BAD_INDEX for either.
    const DescriptorSet::Configuration* configuration =
        active > 0 ? fDescriptors.ConfigurationByValue(static_cast<uint8>(active)) : nullptr;
    if (configuration == nullptr || request->transfer.interface >= configuration->interfaces.size())
        return answer(request, B_BAD_INDEX);
    const DescriptorSet::Interface& interface =
        configuration->interfaces[request->transfer.interface];
    if (request->transfer.endpoint >= interface.endpoints.size())
        return answer(request, B_BAD_INDEX);
    const DescriptorSet::Endpoint& endpoint = interface.endpoints[request->transfer.endpoint];
    // The kind comes from the endpoint's descriptor, not from the command: RAW_BULK_TRANSFER on an
    // interrupt endpoint runs as an interrupt transfer. Control and isochronous endpoints are
    // refused.
    uint8 kind = endpoint.attributes & USB_ENDPOINT_TRANSFER_TYPE_MASK;
    if (kind != USB_ENDPOINT_BULK && kind != USB_ENDPOINT_INTERRUPT)
        return answer(request, B_BAD_VALUE);
    uint32 length = request->transfer.length;
    if (request->transfer.data == nullptr && length > 0)
        return answer(request, B_BAD_VALUE);

    bool interrupt = kind == USB_ENDPOINT_INTERRUPT;
    int n;
    if ((endpoint.address & USB_DIRECTION_IN) == 0) {
        n = fBus.Transfer(endpoint.address, interrupt, request->transfer.data, length);
    } else {
        // Read whole packets: a device whose packet is longer than the caller's buffer
        // would otherwise overflow it. The caller gets the first bytes.
        uint32 packet = std::max<uint32>(packet_size(endpoint.maxPacketSize), 1);
        // Rounded up to whole packets: 10 bytes with a packet of 8 give (10 + 7) / 8 * 8 = 16, and
        // a length of 0 still gives one packet. A packet size of 0 was raised to 1 above, which
        // keeps the division defined.
        std::vector<uint8> buffer((std::max<uint32>(length, 1) + packet - 1) / packet * packet);
        auto size = static_cast<uint32>(buffer.size());
        n = fBus.Transfer(endpoint.address, interrupt, buffer.data(), size);
        // A stalled endpoint stays halted until it is cleared: clear it and read once
        // more, rather than fail every transfer from then on.
        if (n == -EPIPE && fBus.ClearHalt(endpoint.address) >= 0)
            n = fBus.Transfer(endpoint.address, interrupt, buffer.data(), size);
        if (n > 0) {
            // If 12 bytes arrive for a caller that asked for 10, the last 2 are dropped; they are
            // not kept for the next read.
            n = static_cast<int>(std::min<uint32>(static_cast<uint32>(n), length));
            memcpy(request->transfer.data, buffer.data(), static_cast<size_t>(n));
        }
    }
    if (n < 0)
        return answer(request, status_for(n));
    // A wait that expired gives 0, so the caller sees B_OK with a length of 0 rather than a
    // timeout error.
    request->transfer.length = static_cast<uint32>(n);
    return answer(request, B_OK);
}

}  // namespace platform::usbfs
