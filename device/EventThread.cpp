// The event thread: a poller that decodes the tablet's newest report each pass and
// sends at most one kind of pointer message (wheel, button change, move).
#include <InterfaceDefs.h>

#include <cmath>

#include "Tablet.h"
#include "TabletDevice.h"

namespace {

constexpr double kDoubleClickDistance = 0.005;  // normalised units: half a percent

// Fields 1-10 of every position message, in their order.
BMessage* position_message(uint32 what, bigtime_t when, int32 buttons, BPoint point, BPoint tilt,
                           float pressure) {
    BMessage* message = new BMessage(what);
    message->AddInt64("when", when);
    message->AddInt32("buttons", buttons);
    message->AddFloat("x", point.x);
    message->AddFloat("y", point.y);
    message->AddFloat("be:tablet_x", point.x);
    message->AddFloat("be:tablet_y", point.y);
    message->AddFloat("be:tablet_tilt_x", tilt.x);
    message->AddFloat("be:tablet_tilt_y", tilt.y);
    message->AddFloat("be:tablet_pressure", pressure);
    message->AddInt32("modifiers", static_cast<int32>(modifiers()));
    return message;
}

// Competing USB mouse threads are removed: "USB Mouse 2" whenever it exists,
// "USB Mouse 1" only until a "USB Mouse 2" has been killed once.
void kill_usb_mice() {
    thread_id mouse = find_thread("USB Mouse 2");
    if (mouse != B_NAME_NOT_FOUND) {
        kill_thread(mouse);
        STabletDevice::fKilled = true;
    } else if (!STabletDevice::fKilled) {
        mouse = find_thread("USB Mouse 1");
        if (mouse != B_NAME_NOT_FOUND)
            kill_thread(mouse);
    }
}

}  // namespace

void STabletDevice::EventPass(BInputServerDevice* device, EventState& s) {
    kill_usb_mice();

    fTablet->Update();
    BPoint point = fTablet->Point();
    if (std::isnan(point.x))
        point.x = 0;
    if (std::isnan(point.y))
        point.y = 0;
    BPoint tilt = fTablet->Tilt();
    int32 tabletButtons = fTablet->Buttons();
    float threshold = fTablet->Threshold();
    float rawPressure = fTablet->Pressure();

    // The reported scale starts at the threshold.
    double above = static_cast<double>(rawPressure) - threshold;
    float pressure =
        above > 0 ? static_cast<float>(above / (1.0 - static_cast<double>(threshold))) : 0.0f;
    // The tip counts as pressed from the threshold up; NaN never presses it.
    if ((tabletButtons & 1) != 0 && !(rawPressure >= threshold))
        tabletButtons &= ~1;

    int32 pointerButtons = 0;
    if (tabletButtons & 1)
        pointerButtons = fButton1;
    if (tabletButtons & 2)
        pointerButtons |= fButton2;
    if (tabletButtons & 4)
        pointerButtons |= fButton4;

    float wheelX = fTablet->WheelX();
    float wheelY = fTablet->WheelY();

    if (wheelX != 0 || wheelY != 0) {
        bigtime_t when = system_time();
        BMessage* message = new BMessage(B_MOUSE_WHEEL_CHANGED);
        message->AddInt64("when", when);
        message->AddInt32("buttons", pointerButtons);
        message->AddFloat("be:wheel_delta_x", wheelX);
        message->AddFloat("be:wheel_delta_y", wheelY);
        message->AddInt32("modifiers", static_cast<int32>(modifiers()));
        device->EnqueueMessage(message);
        s.lastPoint = point;
        s.lastTilt = tilt;
        s.lastPressure = pressure;
        return;
    }

    if (pointerButtons != s.lastButtons) {
        bool release = pointerButtons == 0;
        if (!release) {
            bigtime_t when = system_time();
            if (s.clickState == 0)
                s.clickState = 1;
            if (s.clickState == 2)
                s.clickState = 3;
            BMessage* message =
                position_message(B_MOUSE_DOWN, when, pointerButtons, point, tilt, pressure);
            // Tip and eraser button together right after the eraser button alone: the
            // eraser end touched down.
            if (tabletButtons == 5) {
                if (s.lastDownTabletButtons == 4)
                    message->AddBool("be:tablet_eraser", true);
            } else {
                s.lastDownTabletButtons = tabletButtons;
            }
            device->EnqueueMessage(message);
            s.lastButtons = pointerButtons;
            // A double-click button clicks twice on its own.
            release = (pointerButtons & 8) != 0;
        }
        if (release) {
            bigtime_t when = system_time();
            if (s.clickState == 1) {
                s.clickTime = when;
                s.clickPoint = point;
                s.clickState = 2;
            }
            if (s.clickState == 3 || (pointerButtons & 8) != 0) {
                bool doubleClick =
                    when - s.clickTime < s.clickSpeed &&
                    std::fabs(static_cast<double>(s.clickPoint.x) - point.x) <
                        kDoubleClickDistance &&
                    std::fabs(static_cast<double>(s.clickPoint.y) - point.y) < kDoubleClickDistance;
                if (doubleClick) {
                    device->EnqueueMessage(
                        position_message(B_MOUSE_UP, when, 0, s.clickPoint, tilt, pressure));
                    BMessage* down =
                        position_message(B_MOUSE_DOWN, system_time(), 1, point, tilt, pressure);
                    down->AddInt32("clicks", 2);
                    device->EnqueueMessage(down);
                    BMessage* up =
                        position_message(B_MOUSE_UP, system_time(), 0, point, tilt, pressure);
                    up->AddInt32("clicks", 2);
                    device->EnqueueMessage(up);
                } else {
                    device->EnqueueMessage(position_message(B_MOUSE_UP, system_time(),
                                                            pointerButtons, point, tilt, pressure));
                }
                s.clickState = 0;
            } else {
                device->EnqueueMessage(position_message(B_MOUSE_UP, system_time(), pointerButtons,
                                                        point, tilt, pressure));
            }
            s.lastButtons = pointerButtons;
        }
        return;
    }

    if (point != s.lastPoint || tilt != s.lastTilt || pressure != s.lastPressure) {
        device->EnqueueMessage(
            position_message(B_MOUSE_MOVED, system_time(), pointerButtons, point, tilt, pressure));
        s.lastPoint = point;
        s.lastTilt = tilt;
        s.lastPressure = pressure;
    }
}

void STabletDevice::WaitForReport(bigtime_t passed, bigtime_t floor) {
    // No pass is due but for news, so nothing wakes the thread while the tablet is
    // silent: a competing mouse thread that appears meanwhile is removed in the pass
    // of the tablet's next report. A release the reader made for a report that an
    // earlier pass took already costs a look, no pass.
    while (fActive && fValid && !fTablet->ReportWaiting()) {
        if (acquire_sem_etc(fReports, 1, 0, 0) != B_OK) {
            snooze(floor);  // no semaphore: look again after the floor
            break;
        }
    }
    // The floor between passes, so that a flood of reports cannot spin a core. Stop
    // releases fWake, so it ends at once when the thread is to end.
    bigtime_t left = passed + floor - system_time();
    if (left > 0 && fActive && fValid) {
        status_t woken = acquire_sem_etc(fWake, 1, B_RELATIVE_TIMEOUT, left);
        if (woken != B_OK && woken != B_TIMED_OUT)
            snooze(left);
    }
}

int32 STabletDevice::tablet_thread(void* data) {
    BInputServerDevice* device = static_cast<BInputServerDevice*>(data);
    EventState state;
    // A failed query keeps the default interval.
    get_click_speed(&state.clickSpeed);

    while (fActive && fValid) {
        EventPass(device, state);
        fLock->Lock();
        uint32 pause = static_cast<uint32>(fSnooze);
        fLock->Unlock();
        if (fWakeMode == WakeMode::kReport) {
            WaitForReport(system_time(), static_cast<bigtime_t>(pause));
            continue;
        }
        // Stop releases fWake, so the pause ends at once when the thread is to end.
        status_t woken =
            acquire_sem_etc(fWake, 1, B_RELATIVE_TIMEOUT, static_cast<bigtime_t>(pause));
        if (woken != B_OK && woken != B_TIMED_OUT)
            snooze(static_cast<bigtime_t>(pause));  // no semaphore: pause all the same
    }
    // Buttons down when the loop ends would stay held: the tablet, stopped first,
    // reports nothing pressed, and one more pass sends the release. A release that
    // Stop forces is no click, so it never completes a double click.
    if (state.lastButtons != 0 && fTablet != nullptr) {
        state.clickState = 0;
        EventPass(device, state);
    }
    return 0;
}
