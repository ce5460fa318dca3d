// Any bytes as a stream of reports of any type, decoded one after another (the jitter
// filter keeps state between them): nothing read past the report's own bytes, and
// every decoded field within what its bits can hold.
#include <memory>

#include "Position.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    tablet_position position;
    jitter::px = jitter::ppx = jitter::py = jitter::ppy = 0;
    // Every type, one past them, and the first USB tablets' form.
    const uint32 types[] = {0, 1, 2, 3, 4, 5, 6, TABLET_USB_PENPARTNER};
    while (!input.Empty()) {
        uint32 type = types[input.Byte() % (sizeof(types) / sizeof(types[0]))];
        // Exactly as long as the form: a read past it is caught.
        size_t length = type == TABLET_USB ? 8 : 7;
        std::vector<uint8> bytes = input.Bytes(length);
        bytes.resize(length);
        std::unique_ptr<uint8[]> packet(new uint8[length]);
        memcpy(packet.get(), bytes.data(), length);
        int rc = convertpositiontostruct(packet.get(), position, type);
        if (rc != 0 && rc != -1)
            abort();
        if (rc == -1 && type == TABLET_USB)
            abort();  // a USB report is never refused
        if (rc != 0)
            continue;
        // A USB report of a pointer that left changes nothing but the proximity, so
        // the bounds are those of both forms.
        if (position.x < 0 || position.x > 0xFFFF || position.y < 0 || position.y > 0xFFFF ||
            position.buttons < 0 || position.buttons > 15 || position.pressure < 0 ||
            position.pressure > 0xFFFF || position.wheel < 0 || position.wheel > 127)
            abort();
        if (type != TABLET_USB && position.proximity && position.pressure > 511)
            abort();  // seven or eight bits of magnitude and an offset of at most 256
        // A signed byte counted from no touch, and the tip down exactly when it is above.
        if (type == TABLET_USB_PENPARTNER &&
            (position.pressure > 254 || ((position.buttons & 1) != 0) != (position.pressure > 0)))
            abort();
    }
    return 0;
}
