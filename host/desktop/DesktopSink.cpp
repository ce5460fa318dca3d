#include "DesktopSink.h"

#include "control/DesktopControl.h"

namespace host {

DesktopSettingsStore::DesktopSettingsStore(const DesktopSettings& settings)
    : fSettings(settings), fMapping(settings) {}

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
    std::lock_guard<std::mutex> lock(fLock);
    DesktopSettings next = fSettings;
    if (!row->parse(text.c_str(), &next))
        return B_BAD_VALUE;
    fSettings = next;
    fMapping = DesktopMapping(next);
    return B_OK;
}

void DesktopSink::Deliver(const PenMessage& pen, const BMessage& message) {
    DesktopMapping mapping = fStore->Mapping();
    if (mapping.Identity()) {
        fNext->Deliver(pen, message);
        return;
    }
    PenMessage mapped = mapping.Apply(pen);
    fNext->Deliver(mapped, with_pen(message, mapped));
}

}  // namespace host
