// USB detection and the USB reader.
//
// The tablet is found through the USB roster: a Roster watches for a device of
// Wacom's vendor ID for two seconds, then the device it reported last is opened on
// its own, switched to its first configuration and to the HID report protocol. From
// then on the reader takes 8-byte interrupt reports (Position.cpp) from endpoint 0
// of interface 0.
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
#include "Tablet.h"
#include "TabletRoster.h"

namespace {

constexpr bigtime_t kDiscoveryPause = 2000000;  // lets the roster report what is plugged in
constexpr bigtime_t kCancelRetry = 1000;        // between cancels of the reader's transfer
constexpr size_t kPathSize = 1024;
constexpr uint32 kReportLength = 8;

// HID SET_PROTOCOL: host to device, class, interface; value 1 is the report protocol.
constexpr uint8 kSetProtocolType = 0x21;
constexpr uint8 kSetProtocol = 0x0B;
constexpr uint16 kReportProtocol = 1;
constexpr uint16 kTabletInterface = 0;

constexpr float kUSBMaxPressure = 512.0f;
constexpr float kUSBMaxX = 10206.0f;
constexpr float kUSBMaxY = 7422.0f;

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
    snooze(kDiscoveryPause);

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
    SendProtocolRequest();

    fType = TABLET_USB;
    syslog(LOG_DEBUG, "Tablet model: %s\n", fModel);
    fMaxPressure = kUSBMaxPressure;
    fMaxX = kUSBMaxX;
    fMaxY = kUSBMaxY;
    fRect = BRect(0, 0, kUSBMaxX, kUSBMaxY);
    fPosition.y = 0;
    fPosition.x = 0;
    fDetected = true;
    ReportFound(path, "USB");
}

bool Tablet::USBFill() {
    const USBEndpoint* endpoint = report_endpoint(fUSBDevice);
    int32 n = endpoint != nullptr ? endpoint->InterruptTransfer(fReadBuffer, kReportLength) : -1;
    // Transfers that fail pass after pass: the tablet was pulled out.
    CountFailure(n < 0);
    if (n == static_cast<int32>(kReportLength)) {
        fUSBFailure = 0;
        return true;
    }
    // 0 is a wait that expired on an idle tablet, not a fault, and neither is a
    // transfer that Stop cancelled. A fault that repeats (an unplugged tablet fails
    // every pass) is logged once, not once a pass.
    if (n != 0 && n != fUSBFailure && fRunning) {
        fUSBFailure = n;
        syslog(LOG_DEBUG, "%ld\n", static_cast<long>(n));
    }
    // A short report still brought bytes, and goes over with what the buffer held
    // besides; an idle wait or a failed transfer brought none.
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
    fUSBDevice->ControlTransfer(kSetProtocolType, kSetProtocol, kReportProtocol, kTabletInterface,
                                0, nullptr);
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
