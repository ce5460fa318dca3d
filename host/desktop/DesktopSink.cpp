/*
 * Keeps the desktop settings and the mapping built from them under one lock, and maps pen messages
 * on their way to the next sink. A control request or a tablet just found rebuilds the mapping,
 * raises the version and then runs the change callback. The sink works on its own copy of the
 * mapping, taken afresh for each message or proximity report unless a button is held, so a stroke
 * ends with the mapping it began with.
 */
#include "DesktopSink.h"

#include "control/DesktopControl.h"

#include <InputServerDevice.h>

#include <cstdio>

namespace host {

namespace {

// The monitors, where the settings name one: read from the kernel as they are set, so a
// monitor plugged in later is found by setting the output again.
std::vector<Monitor> monitors_for(const DesktopSettings& settings) {
    return settings.outputMonitor.empty() ? std::vector<Monitor>() : connected_monitors();
}

}  // namespace

DesktopSettingsStore::DesktopSettingsStore(const DesktopSettings& settings)
    : fSettings(settings), fMapping(settings, monitors_for(settings)) {
    SayOutputError();
}

void DesktopSettingsStore::SayOutputError() {
    // Reads and writes shared fields without locking, so past construction the caller must hold
    // fLock. The last error is remembered to keep a rebuild from printing it again; a mapping
    // without an error clears it, and the same error would then be printed anew.
    const std::string& error = fMapping.OutputError();
    if (!error.empty() && error != fOutputErrorSaid)
        fprintf(stderr, "quorvane: output = monitor %s: %s; the tablet maps to the whole desktop\n",
                fSettings.outputMonitor.c_str(), error.c_str());
    fOutputErrorSaid = error;
}

DesktopSettings DesktopSettingsStore::Settings() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fSettings;
}

DesktopMapping DesktopSettingsStore::Mapping() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fMapping;
}

status_t DesktopSettingsStore::Control(BMessage* message) {
    const DesktopSettingRow* row = find_desktop_row_by_what(message->what);
    if (row == nullptr)
        return B_ERROR;
    std::string text;
    status_t status = desktop_request_text(*row, *message, &text);
    if (status != B_OK)
        return status;
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Parsed into a copy, so a refused value leaves the settings, the mapping and the version
        // as they were.
        DesktopSettings next = fSettings;
        if (!row->parse(text.c_str(), &next))
            return B_BAD_VALUE;
        fSettings = next;
        fMapping = DesktopMapping(next, monitors_for(next), fTablet.width, fTablet.height);
        fVersion++;
        SayOutputError();
    }
    // Runs after the lock is released: a callback that calls Settings() or Mapping() would
    // otherwise lock the same mutex twice.
    if (fChanged)
        fChanged();
    return B_OK;
}

void DesktopSettingsStore::SetTabletSize(const TabletSize& size) {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fTablet = size;
        fMapping = DesktopMapping(fSettings, monitors_for(fSettings), size.width, size.height);
        fVersion++;
    }
    if (fChanged)
        fChanged();
}

void DesktopSink::Proximity(const platform::ProximityReport& report) {
    // The tablet says which end came in: the eraser's takes its own curve till it leaves.
    fEraser = report.inProximity && report.tool == platform::ProximityReport::Tool::kEraser;
    fToldProximity = true;
    if (!fHeld)
        fMapping = fStore->Mapping();
    platform::ProximityReport mapped = report;
    if (report.inProximity)
        fMapping.MapPosition(&mapped.x, &mapped.y);
    fNext->Proximity(mapped);
}

void DesktopSink::Detected(const platform::DetectionReport& report) {
    if (report.stage == platform::DetectionReport::Stage::kFound)
        fStore->SetTabletSize(tablet_size(report));
    fNext->Detected(report);
}

void DesktopSink::Deliver(const PenMessage& pen, const BMessage& message) {
    // An add-on that tells no proximity says the eraser in its press.
    if (pen.what == B_MOUSE_DOWN && pen.eraser)
        fEraser = true;
    // Tested before fHeld takes this message's buttons: the first press still gets the newest
    // mapping, and the release that ends a stroke still gets the stroke's own.
    if (!fHeld)
        fMapping = fStore->Mapping();
    if (pen.Has(PenMessage::kButtons))
        fHeld = pen.buttons != 0;
    if (fMapping.Identity()) {
        fNext->Deliver(pen, message);
    } else {
        PenMessage mapped = fMapping.Apply(pen, fEraser);
        fNext->Deliver(mapped, with_pen(message, mapped));
    }
    // Cleared only after the release has been mapped, so the release keeps the eraser's curve.
    // Once a proximity report has come, those reports decide instead.
    if (!fToldProximity && pen.Has(PenMessage::kButtons) && pen.buttons == 0)
        fEraser = false;
}

}  // namespace host
