// The tablet driver's client of the USB roster: watches for a device of Wacom's
// vendor ID while USB detection waits, and remembers where the last one reported is.
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Roster.h"

class USBDevice;

class Roster : public USBRoster {
public:
    static constexpr uint16 kWacomVendorID = 0x056A;
    static constexpr uint8 kHubClass = 9;    // bDeviceClass of every hub
    static constexpr size_t kMaxText = 127;  // characters each text below holds

    Roster();
    // Stops the roster first: its threads call this object's hooks until then.
    ~Roster() override;

    // On Linux a hub is a node like any other, named like any other: its class tells.
    static bool IsHub(const USBDevice& device);
    // What USB detection takes: a Wacom device that is no hub.
    static bool IsTablet(const USBDevice& device);

    // Remembers a Wacom device that is no hub; keeps every device, whatever it is.
    status_t DeviceAdded(USBDevice* device) override;
    // Forgets that device; the one reported last of those still present is found.
    void DeviceRemoved(USBDevice* device) override;

    // The found device's texts, copied under the lock while the roster's threads may
    // be rewriting them; false when none is found.
    bool Found(char (&location)[kMaxText + 1], char (&product)[kMaxText + 1]) const;
    // Waits at most timeout for a tablet to be shown (reported, or left found when
    // another goes); false when none was. One shown before the call counts.
    bool WaitForTablet(bigtime_t timeout);

    // Written on the roster's threads under fLock; read through Found.
    std::atomic<bool> fFound;
    char fFoundLocation[kMaxText + 1];  // below "/dev/bus/usb", beginning with "/"
    char fFoundProduct[kMaxText + 1];

private:
    struct Present {
        std::string location;  // as stored: cut to kMaxText
        std::string product;
    };
    void Show(const Present& device);

    mutable std::mutex fLock;
    std::vector<Present> fPresent;  // Wacom devices reported and not removed, oldest first
    sem_id fShown;                  // released each time a tablet is shown
};
