#include "Tablet.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <SerialPort.h>
#include <platform/Detection.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Device.h"
#include "UsbForm.h"

namespace {
constexpr bigtime_t kUpdateLockTimeout = 50000;
constexpr bigtime_t kReaderLockTimeout = 20000;
constexpr bigtime_t kReaderPause = 10000;
constexpr size_t kHandOver = 9;  // bytes copied from the read buffer to the packet
}  // namespace

Tablet::Tablet(const char* portName)
    : fLocker(nullptr),
      fPort(nullptr),
      fPackets{},
      fHandedOver(0),
      fDecoded(0),
      fLost(false),
      fFailures(0),
      fGone(false),
      fReadBuffer{},
      fRunning(false),
      fDetected(false),
      fMaxX(0),
      fMaxY(0),
      fScaleX(1.0f),
      fScaleY(1.0f),
      fThreshold(0.1f),
      fPosition(),
      fWheel(0),
      fRect(0, 0, -1, -1),
      fPortName{},
      fModel{},
      fClampPoint(false),
      fMaxPressure(256.0f),
      fType(TABLET_NONE),
      fReaderThread(-1),
      fUSBRoster(nullptr),
      fUSBDevice(nullptr),
      fUSBFailure(0),
      fReaderActive(false),
      fReportWake(-1) {
    openlog("Quorvane", 4096, 8);
    // Names that do not fit are refused by the owner; a copy never overruns.
    if (portName != nullptr) {
        strncpy(fPortName, portName, kMaxPortName);
        fPortName[kMaxPortName] = '\0';
    }
    fLocker = new BLocker("Tablet Locker");
}

Tablet::~Tablet() {
    Stop();
    closelog();
    if (fDetected && fPort != nullptr)
        fPort->Close();
    delete fPort;
    delete fLocker;
    ReleaseUSB();
}

void Tablet::ReportFound(const char* node, const char* family) {
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kFound;
    report.port = fPortName;
    report.node = node;
    report.family = family;
    report.model = fModel;
    report.maxX = fMaxX;
    report.maxY = fMaxY;
    platform::report_detection(report);
}

void Tablet::ReportAnswered() {
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kAnswered;
    report.port = fPortName;
    report.model = fModel;
    platform::report_detection(report);
}

bool Tablet::Init() {
    fDetected = false;
    syslog(LOG_DEBUG, "Checking for Tablet at %s\n", fPortName);
    platform::DetectionReport report;
    report.port = fPortName;
    platform::report_detection(report);
    // No USB device until USB detection opens one; Init runs once, so this only
    // matters to a second call, whose old device would otherwise leak.
    ReleaseUSB();
    if (strcasecmp(fPortName, "usb") == 0) {
        USBInit();
    } else {
        SerialInit();
        // A line given up on is closed at once, however detection ended: an adapter
        // pulled out meanwhile gets its old name back only once nothing holds it.
        if (!fDetected && fPort != nullptr)
            fPort->Close();
    }
    return fDetected;
}

void Tablet::Start() {
    if (!fDetected)
        return;
    if (fPort != nullptr)
        ClearLine();
    fInProximity = false;  // a proximity is told afresh
    fRunning = true;
    fReaderActive = true;
    fReaderThread = spawn_thread(SerialThread, "tablet thread", 124, this);
    if (fReaderThread < 0)
        fReaderActive = false;
    resume_thread(fReaderThread);
    if (fPort != nullptr)
        WriteCommand("ST\r");
}

void Tablet::Stop() {
    if (!fDetected) {
        fRunning = false;
        return;
    }
    fRunning = false;
    CancelUSBReader();
    CancelSerialReader();
    wait_for_thread(fReaderThread, nullptr);
    fReaderThread = -1;
    MarkLost();  // nothing held stays held once the reader is gone
    // A line the reader closed when it failed takes no command.
    if (fPort != nullptr && !fGone) {
        ClearLine();
        WriteCommand("SP\r");
    }
}

int32 Tablet::Update() {
    if (fUSBDevice != nullptr)
        SendProtocolRequest();
    // Each report is decoded once: a pass that finds no new one changes nothing, and
    // a wheel turned one notch counts once however many passes follow.
    fWheel = 0;
    fLostTaken = false;
    if (fLocker->LockWithTimeout(kUpdateLockTimeout) != B_OK)
        return 0;
    uint64 first = fDecoded;
    if (fHandedOver - first > kReportsKept)
        first = fHandedOver - kReportsKept;  // the older ones were pushed out
    uint64 last = fHandedOver;
    // An owner woken for each report passes once for each, so each becomes state; a
    // backlog it cannot work off, or a tablet gone, is taken whole.
    if (fReportWake >= 0 && !fLost && last > first && last - first <= kReportsBehind)
        last = first + 1;
    int rc = 0;
    const bool wasIn = fInProximity;
    const ProximityTool wasTool = fTool;
    fLeftInPass = false;
    for (uint64 n = first; n < last; n++) {
        rc = convertpositiontostruct(fPackets[n % kReportsKept], fPosition, fType);
        FollowProximity();
        // Reports that came since the last pass all add their wheel movement. The
        // wheel byte is a signed count of notches, two's complement (0xFD is three
        // back), so the negative way is the magnitude less 128: N notches either way
        // are N.
        int32 notches = fPosition.wheel_negative ? fPosition.wheel - 128 : fPosition.wheel;
        fWheel += static_cast<float>(notches);
    }
    fDecoded = last;
    if (last > first && !fPosition.proximity) {
        // The pen has left: nothing it held stays pressed, though the USB "away"
        // report leaves the buttons as they were.
        fPosition.buttons = 0;
        fPosition.pressure = 0;
    }
    if (fLost) {
        // Gone or stopped: out of proximity with nothing pressed, so the event loop
        // sends the releases.
        fPosition.proximity = false;
        fPosition.buttons = 0;
        fPosition.pressure = 0;
        fWheel = 0;
        fLost = false;
        fLostTaken = true;
        FollowProximity();
    }
    fLocker->Unlock();
    TellProximity(wasIn, wasTool);
    if (last > first)
        platform::reports_taken(last - first);
    // A refused report says nothing of what waits in the port: the reader hands over
    // whole packets only and skips what is not one, so nothing is flushed here, where
    // it could cut the packet the reader is assembling.
    return rc == -1 ? -1 : 0;
}

void Tablet::FollowProximity() {
    if (!fPosition.proximity) {
        if (fInProximity)
            fLeftInPass = true;
        fInProximity = false;
        return;
    }
    const usb_form* form = usb_form_of(fType);
    const bool namesEraser = form != nullptr && form->namesEraser;
    ProximityTool tool;
    if (fPosition.puck)
        tool = ProximityTool::kPuck;
    else if (namesEraser ? fPosition.eraser : (fPosition.buttons & 4) != 0)
        tool = ProximityTool::kEraser;
    else
        tool = ProximityTool::kPen;
    if (!fInProximity) {
        // Decided as the proximity begins: bit 4 in its first report is the eraser end,
        // for the whole proximity; bit 4 later on is the side switch.
        fInProximity = true;
        fTool = tool;
        return;
    }
    // Within a proximity the tool changes only where the report names it: a puck for a
    // pen, or the eraser bit of a form that has one.
    bool named = (tool == ProximityTool::kPuck) != (fTool == ProximityTool::kPuck) ||
                 (namesEraser && tool != fTool);
    if (named) {
        fLeftInPass = true;  // the old tool leaves, the new one comes in
        fTool = tool;
    }
}

void Tablet::TellProximity(bool wasIn, ProximityTool wasTool) {
    const bool left = wasIn && (fLeftInPass || !fInProximity);
    if (left) {
        platform::ProximityReport out;
        out.tool = wasTool;
        platform::report_proximity(out);
    }
    if (fInProximity && (!wasIn || left)) {
        platform::ProximityReport in;
        in.inProximity = true;
        in.tool = fTool;
        BPoint point = Point();
        in.x = std::isnan(point.x) ? 0 : point.x;
        in.y = std::isnan(point.y) ? 0 : point.y;
        platform::report_proximity(in);
    }
}

bool Tablet::Eraser() {
    return fPosition.eraser;
}

void Tablet::SetScale(float x, float y) {
    fScaleX = x;
    fScaleY = y;
}

void Tablet::SetRect(const BRect& rect) {
    fRect = rect;
}

BRect Tablet::GetRect() {
    return fRect;
}

void Tablet::SetThreshold(float threshold) {
    fThreshold = threshold;
}

BPoint Tablet::Point() {
    // In double precision; the divisor is the width in units, max + 1.
    double px = (fPosition.x - static_cast<double>(fRect.left)) * fScaleX /
                (static_cast<double>(fRect.right) - fRect.left + 1);
    double py = (fPosition.y - static_cast<double>(fRect.top)) * fScaleY /
                (static_cast<double>(fRect.bottom) - fRect.top + 1);
    if (fClampPoint) {
        px = std::min(std::max(px, 0.0), static_cast<double>(fScaleX));
        py = std::min(std::max(py, 0.0), static_cast<double>(fScaleY));
    }
    return BPoint(static_cast<float>(px), static_cast<float>(py));
}

const char* Tablet::Model() {
    return fModel;
}

int32 Tablet::Buttons() {
    return fPosition.buttons;
}

bool Tablet::Proximity() {
    return fPosition.proximity;
}

float Tablet::Pressure() {
    return static_cast<float>(fPosition.pressure) / fMaxPressure;
}

bool Tablet::IsValid() {
    return fDetected;
}

float Tablet::Threshold() {
    return fThreshold;
}

BPoint Tablet::Tilt() {
    int32 tx = fPosition.tilt_x_positive ? fPosition.tilt_x : -fPosition.tilt_x;
    int32 ty = fPosition.tilt_y_positive ? fPosition.tilt_y : -fPosition.tilt_y;
    return BPoint(static_cast<float>(tx), static_cast<float>(ty));
}

float Tablet::WheelX() {
    return 0.0f;
}

float Tablet::WheelY() {
    return fWheel;
}

bool Tablet::Stylus() {
    return fPosition.stylus;
}

bool Tablet::Puck() {
    return fPosition.puck;
}

bool Tablet::Lost() {
    return fLostTaken;
}

void Tablet::WakeOnReport(sem_id wake) {
    fReportWake = wake;
}

bool Tablet::ReportWaiting() {
    // As long as Update would wait; then a pass goes ahead and finds what it finds.
    if (fLocker->LockWithTimeout(kUpdateLockTimeout) != B_OK)
        return true;
    bool waiting = fDecoded != fHandedOver || fLost;
    fLocker->Unlock();
    return waiting;
}

bool Tablet::HandOver(const uint8* report) {
    if (fLocker->LockWithTimeout(kReaderLockTimeout) != B_OK)
        return false;
    // Woken for each report, the owner need not wake for one that repeats the last
    // exactly, as a still pen's do: decoding it again changes nothing (the jitter
    // filter holds a repeated position as it is). A turn of the wheel is news each
    // time, and so is any report after a loss.
    if (fReportWake >= 0 && fHandedOver > 0 && !fLost && !CarriesWheel(report) &&
        memcmp(fPackets[(fHandedOver - 1) % kReportsKept], report, kHandOver) == 0) {
        fLocker->Unlock();
        platform::reports_taken(1);  // its state is the state already
        return true;
    }
    memcpy(fPackets[fHandedOver % kReportsKept], report, kHandOver);
    fHandedOver++;
    fLost = false;  // it is back
    fLocker->Unlock();
    if (fReportWake >= 0)
        release_sem(fReportWake);
    return true;
}

bool Tablet::CarriesWheel(const uint8* report) const {
    // Only the 8-byte USB form's puck has a wheel (Position.cpp).
    return fType == TABLET_USB && (report[1] & 0x80) != 0 && (report[1] & 0x40) != 0 &&
           (report[6] & 0x7F) != 0;
}

void Tablet::MarkLost() {
    fLocker->Lock();
    fLost = true;
    fLocker->Unlock();
    // The releases are news too.
    if (fReportWake >= 0)
        release_sem(fReportWake);
}

void Tablet::CountFailure(bool failed) {
    if (!failed) {
        fFailures = 0;
        fGone = false;  // a USB transfer that failed for a while and works again
        return;
    }
    if (fFailures < kFailuresForLoss && ++fFailures == kFailuresForLoss)
        Lose();
}

void Tablet::Lose() {
    fGone = true;
    MarkLost();
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kLost;
    report.port = fPortName;
    const char* location = fUSBDevice != nullptr ? fUSBDevice->Location() : nullptr;
    report.node =
        location != nullptr ? std::string("/dev/bus/usb") + location : std::string(fPortName);
    report.model = fModel;
    platform::report_detection(report);
}

int32 Tablet::SerialThread(void* data) {
    Tablet* tablet = static_cast<Tablet*>(data);
    // Woken for each report, the owner needs no pause to catch up with: the reader
    // waits for the tablet alone, without a timeout that would wake it while the
    // tablet is silent, and Stop cancels that wait.
    const bool woken = tablet->fReportWake >= 0;
    if (woken && tablet->fUSBDevice != nullptr)
        tablet->fUSBDevice->SetTransferTimeout(-1);  // refused: the driver's own wait
    else if (woken && tablet->fPort != nullptr)
        tablet->fPort->SetTimeout(-1);
    while (tablet->fRunning && tablet->fDetected) {
        // Only a report that arrived is handed over: an old one again would be
        // decoded again.
        bool arrived = true;
        if (tablet->fUSBDevice != nullptr)
            arrived = tablet->USBFill();
        else if (!tablet->SerialFill())
            break;  // stopped while waiting for bytes, or the line failed

        if (arrived && !tablet->HandOver(tablet->fReadBuffer))
            printf("Tablet::SerialThread: Couldn't get lock in thread\n");
        if (woken) {
            // A transfer that brought nothing, a failed one above all, may come back
            // at once: the pause keeps a tablet pulled out from spinning the reader.
            // One that Stop cancelled ends the reader without it.
            if (!arrived && tablet->fRunning)
                snooze(kReaderPause);
        } else if (!tablet->PacketPending()) {
            // A complete packet already waiting is handed over at once, so a fast line
            // cannot pile packets up behind the pause.
            snooze(kReaderPause);
        }
    }
    // A line that fails for good (a USB serial adapter pulled out, a pty's peer gone)
    // is closed at once, so its name is free for the tablet when it comes back.
    if (tablet->fGone && tablet->fPort != nullptr)
        tablet->fPort->Close();
    tablet->fReaderActive = false;
    return 0;
}
