/*
 * Brings up one tablet as an input server pointing device, starts and stops its event thread, and
 * answers control messages that change or report the settings. The constructor loads the settings
 * file into the static fields and a Tablet object, then BringUp detects the hardware and registers
 * the device. fValid records that outcome and decides whether Start may run. The event thread
 * shares the static fields, some of them atomics and some guarded by fLock. A port change runs
 * through Stop, a new Tablet, BringUp and Start, in that order.
 */
#include "TabletDevice.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <cmath>
#include <string>

#include "ControlProtocol.h"
#include "Settings.h"
#include "Tablet.h"

std::atomic<bool> STabletDevice::fActive{false};
std::atomic<bool> STabletDevice::fValid{false};
bool STabletDevice::fKilled = false;
thread_id STabletDevice::fThread = -1;
Tablet* STabletDevice::fTablet = nullptr;
int32 STabletDevice::fSnooze = kDefaultSnooze;
BLocker* STabletDevice::fLock = nullptr;
sem_id STabletDevice::fWake = -1;
sem_id STabletDevice::fReports = -1;
WakeMode STabletDevice::fWakeMode = kDefaultWake;
std::atomic<int32> STabletDevice::fButton1{kDefaultButton1};
std::atomic<int32> STabletDevice::fButton2{kDefaultButton2};
std::atomic<int32> STabletDevice::fButton4{kDefaultButton4};

STabletDevice::STabletDevice() : fPortName{}, fThreshold(kDefaultThreshold) {
    // The defaults go in before the file is read, because a missing file or an absent line leaves
    // its target untouched.
    strcpy(fPortName, kDefaultPort);
    float threshold = kDefaultThreshold;
    fLock = new BLocker("Tablet Device Lock");
    // Both semaphores begin at zero, so a wait blocks until something is released.
    fWake = create_sem(0, "Tablet Device Wake");
    fReports = create_sem(0, "Tablet Device Reports");

    // The reader writes through plain int32 pointers, which cannot point at atomics, so the
    // buttons pass through locals that start with the current values.
    int32 button1 = fButton1, button2 = fButton2, button4 = fButton4;
    WakeMode wake = kDefaultWake;
    read_tablet_settings(
        TabletSettings{fPortName, &fSnooze, &threshold, &button1, &button2, &button4, &wake});
    fButton1 = button1;
    fButton2 = button2;
    fButton4 = button4;
    fWakeMode = wake;

    fThreshold = threshold;
    fTablet = new Tablet(fPortName);
    fTablet->SetThreshold(threshold);
    // In poll mode the tablet gets -1 instead of a semaphore, so its reports wake nobody.
    fTablet->WakeOnReport(fWakeMode == WakeMode::kReport ? fReports : -1);
    syslog(LOG_DEBUG, "Threshold set to %f\n", threshold);
    // Comes last, as detection needs the finished tablet object. If no tablet answers,
    // construction still completes and a later port message can try again.
    BringUp();
}

STabletDevice::~STabletDevice() {
    // The event thread uses the lock and the tablet: end it before freeing them.
    if (fThread >= 0) {
        // The flag is cleared before the releases, so a thread woken from either wait finds that
        // it has to end. After Stop, fThread is -1 and this block is skipped.
        fActive = false;
        release_sem(fWake);
        release_sem(fReports);
        wait_for_thread(fThread, nullptr);
        fThread = -1;
    }
    delete_sem(fWake);
    fWake = -1;
    delete_sem(fReports);
    fReports = -1;
    delete fLock;
    fLock = nullptr;
    delete fTablet;
    fTablet = nullptr;
}

void STabletDevice::BringUp() {
    if (!fTablet->Init()) {
        fValid = false;
        return;
    }
    fTablet->SetScale(1.0f, 1.0f);
    // The name field of input_device_ref is a plain char pointer, so it gets a writable copy. The
    // device list ends with a null pointer.
    char name[sizeof(kTabletDeviceName)];
    memcpy(name, kTabletDeviceName, sizeof(kTabletDeviceName));
    input_device_ref ref = {name, B_POINTING_DEVICE, nullptr};
    input_device_ref* devices[] = {&ref, nullptr};
    fValid = RegisterDevices(devices) == B_OK;
}

status_t STabletDevice::InitCheck() {
    return BInputServerDevice::InitCheck();
}

status_t STabletDevice::SystemShuttingDown() {
    return BInputServerDevice::SystemShuttingDown();
}

status_t STabletDevice::Start(const char* device, void* /*cookie*/) {
    if (!fValid)
        return B_ERROR;
    // Running already: a second reader and event thread would send everything twice.
    if (fActive)
        return B_ERROR;
    fTablet->Start();
    // Set before the thread exists, since a thread that began with the flag still false could take
    // it as the order to end.
    fActive = true;
    fThread = spawn_thread(tablet_thread, device, 124, this);
    resume_thread(fThread);
    return B_OK;
}

status_t STabletDevice::Stop(const char* /*device*/, void* /*cookie*/) {
    // Also works with no thread running: waiting for thread -1 fails at once, and the loops below
    // take back the two releases.
    if (fValid) {
        fTablet->Stop();
        fActive = false;
        release_sem(fWake);     // the event thread's pause ends now, whatever its length
        release_sem(fReports);  // and so does its wait for a report
        wait_for_thread(fThread, nullptr);
        fThread = -1;
        // A release the thread did not take would cut the next thread's first pause.
        while (acquire_sem_etc(fWake, 1, B_RELATIVE_TIMEOUT, 0) == B_OK) {
        }
        // Reports release this semaphore too, so more than one count may be left to take.
        while (acquire_sem_etc(fReports, 1, B_RELATIVE_TIMEOUT, 0) == B_OK) {
        }
    } else {
        fActive = false;
    }
    return B_OK;
}

status_t STabletDevice::Control(const char* device, void* /*cookie*/, uint32 code,
                                BMessage* message) {
    // A message for another device name is passed over with B_OK.
    if (device == nullptr || strcmp(device, kTabletDeviceName) != 0)
        return B_OK;
    if (message == nullptr)
        return B_BAD_VALUE;

    if (code == CONTROL_SET) {
        switch (message->what) {
            case CONTROL_BUTTON1:
            case CONTROL_BUTTON2:
            case CONTROL_BUTTON4:
            case CONTROL_SNOOZE: {
                status_t result = B_OK;
                fLock->Lock();
                // Without an int32 "value" the setting stays as it was.
                int32 value;
                // A snooze of 200 becomes 1000 and one of 5000000 becomes 1000000, while -1 is
                // refused. The result is kept in a variable so that the refusal also passes the
                // unlock.
                if (message->FindInt32("value", &value) == B_OK) {
                    if (message->what == CONTROL_BUTTON1)
                        fButton1 = value;
                    else if (message->what == CONTROL_BUTTON2)
                        fButton2 = value;
                    else if (message->what == CONTROL_BUTTON4)
                        fButton4 = value;
                    else if (value < 0)
                        result = B_BAD_VALUE;  // no pause is negative; the old one stays
                    else
                        fSnooze = snooze_within_range(value);
                }
                fLock->Unlock();
                return result;
            }
            case CONTROL_THRESHOLD: {
                float value = kDefaultThreshold;
                message->FindFloat("value", &value);
                // An infinite or NaN threshold makes every pressure NaN; one the
                // settings file refuses is refused here too, and the old one stays.
                if (!std::isfinite(value) || value > kMaxThreshold)
                    return B_BAD_VALUE;
                fLock->Lock();
                // Kept here as well as in the tablet, because a port change deletes the tablet and
                // its successor takes the threshold from this field.
                fThreshold = value;
                if (fTablet != nullptr)
                    fTablet->SetThreshold(value);
                fLock->Unlock();
                syslog(LOG_DEBUG, "Threshold %f\n", value);
                return B_OK;
            }
            case CONTROL_SERIAL_PORT:
            case CONTROL_USB_PORT: {
                // The event thread uses fTablet, so it has to be gone before the object is
                // deleted.
                Stop(nullptr, nullptr);
                delete fTablet;
                fTablet = nullptr;
                const char* port;
                if (message->FindString("port", &port) == B_OK) {
                    // The length check counts the prefix: a USB port of kMaxPortName - 2
                    // characters becomes one too long and is refused. Without a "port" string the
                    // old name stays and the tablet is detected afresh.
                    std::string name = message->what == CONTROL_USB_PORT ? std::string("usb") + port
                                                                         : std::string(port);
                    // A name the tablet cannot hold whole is not cut into another path.
                    if (name.size() > Tablet::kMaxPortName) {
                        fprintf(stderr, "Tablet port name longer than %zu characters, keeping %s\n",
                                Tablet::kMaxPortName, fPortName);
                    } else {
                        // fPortName holds 256 bytes, so kMaxPortName must stay at 255 or less for
                        // this copy to fit.
                        strcpy(fPortName, name.c_str());
                    }
                }
                fTablet = new Tablet(fPortName);
                fTablet->WakeOnReport(fWakeMode == WakeMode::kReport ? fReports : -1);
                // The new tablet works with the threshold the device was given.
                fLock->Lock();
                fTablet->SetThreshold(fThreshold);
                fLock->Unlock();
                BringUp();
                // Start refuses when BringUp found no tablet, yet the answer is still B_OK; asking
                // for CONTROL_MODEL shows the outcome.
                Start(nullptr, nullptr);
                return B_OK;
            }
            default:
                return B_ERROR;
        }
    }
    if (code == CONTROL_GET && message->what == CONTROL_MODEL) {
        message->AddString("model", fValid ? fTablet->Model() : "No tablet detected");
        return B_OK;
    }
    if (code == CONTROL_GET && message->what == CONTROL_SETTINGS) {
        // One lock for all, so the answer is one moment's settings.
        fLock->Lock();
        message->AddString("port", fPortName);
        message->AddInt32("snooze", fSnooze);
        message->AddFloat("threshold", fThreshold);
        message->AddInt32("button1", fButton1);
        message->AddInt32("button2", fButton2);
        message->AddInt32("button4", fButton4);
        message->AddString("wake", fWakeMode == WakeMode::kReport ? "report" : "poll");
        fLock->Unlock();
        return B_OK;
    }
    // Codes not handled above count as success, unlike an unknown CONTROL_SET message, which gets
    // B_ERROR.
    return B_OK;
}
