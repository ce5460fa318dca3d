#include "Roster.h"

#include <string.h>

#include "Device.h"

namespace {

// Copies at most Roster::kMaxText characters of text; always terminated.
void copy_text(char* to, const char* text) {
    if (text == nullptr)
        text = "";
    strncpy(to, text, Roster::kMaxText);
    to[Roster::kMaxText] = '\0';
}

}  // namespace

Roster::Roster() : fFound(false), fFoundLocation{}, fFoundProduct{} {}

Roster::~Roster() {}

status_t Roster::DeviceAdded(USBDevice* device) {
    if (!device->IsHub() && device->VendorID() == kWacomVendorID) {
        copy_text(fFoundLocation, device->Location());
        copy_text(fFoundProduct, device->ProductString());
        // Released after the texts, so whoever sees the flag sees them whole.
        fFound.store(true, std::memory_order_release);
    }
    return B_OK;
}

void Roster::DeviceRemoved(USBDevice* device) {
    // Compared in the form it was stored in, so a location cut to fit still matches.
    char location[kMaxText + 1];
    copy_text(location, device->Location());
    if (strcmp(location, fFoundLocation) == 0)
        fFound.store(false, std::memory_order_release);
}
