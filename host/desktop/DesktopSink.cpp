#include "DesktopSink.h"

#include "control/DesktopControl.h"

namespace host {

namespace {

// The four floats of "value"; the first failure's status.
status_t find_four(const BMessage& message, float values[4]) {
    int32 count = 0;
    type_code type = 0;
    status_t status = message.GetInfo("value", &type, &count);
    if (status != B_OK)
        return status;
    if (type != B_FLOAT_TYPE)
        return B_BAD_TYPE;
    if (count != 4)
        return B_BAD_VALUE;
    for (int32 i = 0; i < 4; i++)
        message.FindFloat("value", i, &values[i]);
    return B_OK;
}

}  // namespace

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
    std::lock_guard<std::mutex> lock(fLock);
    DesktopSettings next = fSettings;
    float four[4];
    status_t status = B_OK;
    switch (message->what) {
        case CONTROL_DESKTOP_AREA:
            status = find_four(*message, four);
            if (status == B_OK && !desktop_area_valid(four))
                status = B_BAD_VALUE;
            if (status == B_OK)
                std::copy(four, four + 4, next.area);
            break;
        case CONTROL_PRESSURE_CURVE:
            status = find_four(*message, four);
            if (status == B_OK && !desktop_curve_valid(four))
                status = B_BAD_VALUE;
            if (status == B_OK)
                std::copy(four, four + 4, next.curve);
            break;
        case CONTROL_DESKTOP_ROTATION: {
            int32 rotation = 0;
            type_code type = 0;
            status = message->GetInfo("value", &type);
            if (status == B_OK && type != B_INT32_TYPE)
                status = B_BAD_TYPE;
            if (status == B_OK)
                message->FindInt32("value", &rotation);
            if (status == B_OK && !desktop_rotation_valid(rotation))
                status = B_BAD_VALUE;
            if (status == B_OK)
                next.rotation = rotation;
            break;
        }
        default:
            return B_ERROR;
    }
    if (status != B_OK)
        return status;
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
