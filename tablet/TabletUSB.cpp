// USB detection and the USB reader.
//
// The tablet is found through the USB roster: a Roster watches for a device of
// Wacom's vendor ID until one is reported, two seconds at most; the device it reported
// last is then opened on its own, switched to its first configuration, to its tablet
// mode and to the HID report protocol. From then on the reader takes interrupt reports
// (Position.cpp) from endpoint 0 of interface 0, of the form its product sends
// (UsbForm.h).
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
#include "Tablet.h"
#include "TabletRoster.h"
#include "UsbForm.h"

namespace {

constexpr bigtime_t kDiscoveryPause = 2000000;  // the longest wait for a tablet to be reported
constexpr bigtime_t kCancelRetry = 1000;        // between cancels of the reader's transfer
constexpr size_t kPathSize = 1024;
constexpr uint32 kMaxReportLength = max_usb_report_length();

// bmRequestType of both HID requests: host to device, class, interface.
constexpr uint8 kClassToInterface = 0x21;
// HID SET_PROTOCOL; value 1 is the report protocol.
constexpr uint8 kSetProtocol = 0x0B;
constexpr uint16 kReportProtocol = 1;
constexpr uint16 kTabletInterface = 0;

// HID SET_REPORT of feature report 2 (report type 3 in the high byte, the ID in the
// low one), data: the report ID, then mode 2. This vendor's tablets start as a
// mouse, sending 4-byte relative reports, and send their own only after it.
constexpr uint8 kSetReport = 0x09;
constexpr uint16 kModeReport = 0x0302;
constexpr uint8 kTabletMode[] = {2, 2};

// The endpoint the reports come from, or null when the configuration lacks it.
const USBEndpoint* report_endpoint(const USBDevice* device) {
    const USBConfiguration* configuration = device->ActiveConfiguration();
    if (configuration == nullptr)
        return nullptr;
    const USBInterface* interface = configuration->InterfaceAt(0);
    if (interface == nullptr)
        return nullptr;
    return interface->EndpointAt(0);
}

}  // namespace

void Tablet::USBInit() {
    fUSBRoster = new Roster();
    fUSBRoster->Start();
    // A tablet already plugged in is reported within Start, one plugged in later by
    // the roster's looper: either ends the wait, which lasts the whole pause only when
    // none comes. A tablet shown and gone again leaves the rest of the pause to wait.
    const bigtime_t until = system_time() + kDiscoveryPause;
    bigtime_t left = kDiscoveryPause;
    while (fUSBRoster->WaitForTablet(left) && !fUSBRoster->fFound.load()) {
        left = until - system_time();
        if (left <= 0)
            break;
    }

    // Read before the roster stops, since stopping reports the device as removed; and
    // under its lock, since its looper may be reporting another tablet right now.
    char location[Roster::kMaxText + 1];
    char product[Roster::kMaxText + 1];
    if (!fUSBRoster->Found(location, product)) {
        syslog(LOG_DEBUG, "No tablet at this port, or tablet switched off...\n");
        fUSBRoster->Stop();
        delete fUSBRoster;
        fUSBRoster = nullptr;
        return;
    }
    char path[kPathSize];
    snprintf(path, sizeof(path), "/dev/bus/usb%s", location);
    strncpy(fModel, product, kMaxModel);
    fModel[kMaxModel] = '\0';

    fUSBRoster->Stop();
    delete fUSBRoster;
    fUSBRoster = nullptr;

    syslog(LOG_DEBUG, "Found Wacom tablet at %s\n", path);
    fUSBDevice = new USBDevice(path);
    if (fUSBDevice->InitCheck() != B_OK) {
        syslog(LOG_DEBUG, "Cannot open %s\n", path);
        delete fUSBDevice;
        fUSBDevice = nullptr;
        return;
    }
    // A configuration the reader could not read from counts as none.
    const USBConfiguration* configuration = fUSBDevice->ConfigurationAt(0);
    if (configuration == nullptr || fUSBDevice->SetConfiguration(configuration) != B_OK ||
        report_endpoint(fUSBDevice) == nullptr) {
        syslog(LOG_DEBUG, "Cannot configure %s\n", path);
        delete fUSBDevice;
        fUSBDevice = nullptr;
        return;
    }
    // Refused, the tablet is kept, as it is when it refuses the protocol: it may be in
    // its tablet mode already, and if it is not, the length of its reports says so.
    if (!SendTabletModeRequest())
        syslog(LOG_DEBUG, "The tablet at %s refused the tablet mode request\n", path);
    SendProtocolRequest();

    const usb_form& form = usb_form_for(fUSBDevice->ProductID());
    fType = form.type;
    syslog(LOG_DEBUG, "Tablet model: %s\n", fModel);
    fMaxPressure = form.maxPressure;
    fMaxX = form.maxX;
    fMaxY = form.maxY;
    fRect = BRect(0, 0, fMaxX, fMaxY);
    fPosition.y = 0;
    fPosition.x = 0;
    fDetected = true;
    ReportFound(path, form.name);
}

bool Tablet::USBFill() {
    const USBEndpoint* endpoint = report_endpoint(fUSBDevice);
    int32 n = endpoint != nullptr ? endpoint->InterruptTransfer(fReadBuffer, kMaxReportLength) : -1;
    const usb_form* form = usb_form_of(fType);
    const int32 length = form != nullptr ? static_cast<int32>(form->reportLength) : -1;
    // 0 is a wait that expired on an idle tablet, not a fault, and neither is a
    // transfer that Stop cancelled. A fault that repeats (an unplugged tablet fails
    // every pass) is logged once, not once a pass. It is logged before it counts
    // towards a loss: the host answers a loss by stopping this reader, and the fault
    // would then pass for a cancelled transfer.
    if (n != length && n != 0 && n != fUSBFailure && fRunning) {
        fUSBFailure = n;
        syslog(LOG_DEBUG, "%ld\n", static_cast<long>(n));
    }
    // Transfers that fail pass after pass: the tablet was pulled out.
    CountFailure(n < 0);
    if (n == length) {
        fUSBFailure = 0;
        return true;
    }
    // A short report still brought bytes, and goes over with what the buffer held
    // besides; an idle wait or a failed transfer brought none. A form that takes only
    // whole reports (the 7-byte one) is not fooled either: a tablet still in its mouse
    // mode sends 4 bytes, the first of which could pass for the report ID before stale ones.
    if (form != nullptr && form->wholeReportsOnly)
        return n >= length;
    return n > 0;
}

void Tablet::CancelUSBReader() {
    if (fUSBDevice == nullptr)
        return;
    // The reader tests fRunning only between transfers, and a driver may wait as long
    // as it likes: its transfer is cancelled, and cancelled again should it have
    // entered the next one before it saw fRunning, until the reader has ended.
    while (fReaderActive) {
        fUSBDevice->CancelTransfers();
        snooze(kCancelRetry);
    }
}

void Tablet::SendProtocolRequest() {
    // A failed request is neither detected nor reported.
    fUSBDevice->ControlTransfer(kClassToInterface, kSetProtocol, kReportProtocol, kTabletInterface,
                                0, nullptr);
}

bool Tablet::SendTabletModeRequest() {
    uint8 mode[sizeof(kTabletMode)];
    memcpy(mode, kTabletMode, sizeof(mode));
    return fUSBDevice->ControlTransfer(kClassToInterface, kSetReport, kModeReport, kTabletInterface,
                                       sizeof(mode), mode) >= 0;
}

void Tablet::ReleaseUSB() {
    if (fUSBRoster != nullptr) {
        fUSBRoster->Stop();
        delete fUSBRoster;
        fUSBRoster = nullptr;
    }
    delete fUSBDevice;
    fUSBDevice = nullptr;
}
