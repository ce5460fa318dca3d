// The tablet driver's client of the USB roster: watches for a device of Wacom's
// vendor ID while USB detection pauses, and remembers where the last one reported is.
#pragma once

#include <SupportDefs.h>

#include <atomic>

// The USB roster's header; a plain "Roster.h" would name this file.
#include "../usb/Roster.h"

class USBDevice;

class Roster : public USBRoster {
public:
    static constexpr uint16 kWacomVendorID = 0x056A;
    static constexpr size_t kMaxText = 127;  // characters each text below holds

    Roster();
    ~Roster() override;

    // Remembers a non-hub Wacom device; keeps every device, whatever it is.
    status_t DeviceAdded(USBDevice* device) override;
    // Forgets the remembered device when it is the one going.
    void DeviceRemoved(USBDevice* device) override;

    // Written on the roster's threads, read by the Tablet after its pause without a
    // lock: both texts are in place before the flag is set.
    std::atomic<bool> fFound;
    char fFoundLocation[kMaxText + 1];  // below "/dev/bus/usb", beginning with "/"
    char fFoundProduct[kMaxText + 1];
};
