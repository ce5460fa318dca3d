#include "TabletRoster.h"

#include <string.h>

#include "Device.h"

namespace {

// Copies at most Roster::kMaxText characters of text; always terminated.
void copy_text(char* to, const char* text) {
    if (text == nullptr)
        text = "";
    strncpy(to, text, Roster::kMaxText);
    // strncpy writes no terminator when the text has 127 characters or more.
    to[Roster::kMaxText] = '\0';
}

std::string cut_text(const char* text) {
    char copy[Roster::kMaxText + 1];
    copy_text(copy, text);
    return copy;
}

}  // namespace

Roster::Roster()
    : fFound(false), fFoundLocation{}, fFoundProduct{}, fShown(create_sem(0, "Roster Shown")) {}

Roster::~Roster() {
    Stop();
    if (fShown >= 0)
        delete_sem(fShown);
}

bool Roster::WaitForTablet(bigtime_t timeout) {
    if (fShown < 0) {
        snooze(timeout);  // no semaphore: the whole wait, as it always was
        return fFound.load();
    }
    return acquire_sem_etc(fShown, 1, B_RELATIVE_TIMEOUT, timeout) == B_OK;
}

bool Roster::IsHub(const USBDevice& device) {
    return device.IsHub() || device.Class() == kHubClass;
}

bool Roster::IsTablet(const USBDevice& device) {
    return !IsHub(device) && device.VendorID() == kWacomVendorID;
}

status_t Roster::DeviceAdded(USBDevice* device) {
    if (IsTablet(*device)) {
        Present present{cut_text(device->Location()), cut_text(device->ProductString())};
        std::lock_guard<std::mutex> lock(fLock);
        fPresent.push_back(present);
        Show(present);
    }
    return B_OK;
}

void Roster::DeviceRemoved(USBDevice* device) {
    // Compared in the form it was stored in, so a location cut to fit still matches.
    std::string location = cut_text(device->Location());
    std::lock_guard<std::mutex> lock(fLock);
    for (auto it = fPresent.begin(); it != fPresent.end(); ++it) {
        if (it->location == location) {
            fPresent.erase(it);
            // The erase invalidated the iterator, so the loop must end here.
            break;
        }
    }
    // Another Wacom device that is still there stays found.
    if (fPresent.empty())
        fFound.store(false);
    else
        Show(fPresent.back());
}

void Roster::Show(const Present& device) {
    copy_text(fFoundLocation, device.location.c_str());
    copy_text(fFoundProduct, device.product.c_str());
    fFound.store(true);
    if (fShown >= 0)
        release_sem(fShown);
}

bool Roster::Found(char (&location)[kMaxText + 1], char (&product)[kMaxText + 1]) const {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fFound.load())
        return false;
    // The parameter is an array reference, so sizeof gives all 128 bytes, not a pointer's size.
    memcpy(location, fFoundLocation, sizeof(location));
    memcpy(product, fFoundProduct, sizeof(product));
    return true;
}
