// The event thread: each pass samples the tablet's newest report, maps it to what a
// pointer message carries, and sends one kind of message: a wheel turn, a press, a
// release (where double clicks are told) or a move.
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

// One pass's view of the tablet: read as it stands, then mapped to what the pointer
// messages carry.
struct Sample {
    BPoint point;
    BPoint tilt;
    int32 tabletButtons = 0;   // the tablet's own bits, the tip cleared below the threshold
    int32 pointerButtons = 0;  // the buttons they stand for
    float rawPressure = 0.0f;
    float threshold = 0.0f;
    float pressure = 0.0f;  // on the reported scale, which starts at the threshold
    float wheelX = 0.0f;
    float wheelY = 0.0f;
    bool namedEraser = false;  // the report names the eraser end outright
};

Sample sample_tablet(Tablet& tablet) {
    Sample sample;
    sample.point = tablet.Point();
    if (std::isnan(sample.point.x))
        sample.point.x = 0;
    if (std::isnan(sample.point.y))
        sample.point.y = 0;
    sample.tilt = tablet.Tilt();
    sample.tabletButtons = tablet.Buttons();
    sample.threshold = tablet.Threshold();
    sample.rawPressure = tablet.Pressure();
    sample.wheelX = tablet.WheelX();
    sample.wheelY = tablet.WheelY();
    sample.namedEraser = tablet.Eraser();
    return sample;
}

Sample map_sample(Sample sample, int32 button1, int32 button2, int32 button4) {
    double threshold = static_cast<double>(sample.threshold);
    double above = static_cast<double>(sample.rawPressure) - threshold;
    sample.pressure = above > 0 ? static_cast<float>(above / (1.0 - threshold)) : 0.0f;
    // The tip counts as pressed from the threshold up; NaN never presses it.
    if ((sample.tabletButtons & 1) != 0 && !(sample.rawPressure >= sample.threshold))
        sample.tabletButtons &= ~1;

    sample.pointerButtons = 0;
    if (sample.tabletButtons & 1)
        sample.pointerButtons = button1;
    if (sample.tabletButtons & 2)
        sample.pointerButtons |= button2;
    if (sample.tabletButtons & 4)
        sample.pointerButtons |= button4;
    return sample;
}

void remember_position(EventState& s, const Sample& sample) {
    s.lastPoint = sample.point;
    s.lastTilt = sample.tilt;
    s.lastPressure = sample.pressure;
}

void send_wheel(BInputServerDevice* device, EventState& s, const Sample& sample) {
    BMessage* message = new BMessage(B_MOUSE_WHEEL_CHANGED);
    message->AddInt64("when", system_time());
    message->AddInt32("buttons", sample.pointerButtons);
    message->AddFloat("be:wheel_delta_x", sample.wheelX);
    message->AddFloat("be:wheel_delta_y", sample.wheelY);
    message->AddInt32("modifiers", static_cast<int32>(modifiers()));
    device->EnqueueMessage(message);
    remember_position(s, sample);
}

void send_release(BInputServerDevice* device, EventState& s, const Sample& sample) {
    bigtime_t when = system_time();
    ClickState from = s.clickState;
    s.clickState = click_transition(from).onRelease;
    if (from == ClickState::kPressedOnce) {
        s.clickTime = when;
        s.clickPoint = sample.point;
    }
    int32 buttons = sample.pointerButtons;
    bool second = from == ClickState::kPressedAgain || (buttons & 8) != 0;
    if (!second) {
        device->EnqueueMessage(position_message(B_MOUSE_UP, system_time(), buttons, sample.point,
                                                sample.tilt, sample.pressure));
    } else {
        s.clickState = ClickState::kIdle;
        bool doubleClick =
            when - s.clickTime < s.clickSpeed &&
            std::fabs(static_cast<double>(s.clickPoint.x) - sample.point.x) <
                kDoubleClickDistance &&
            std::fabs(static_cast<double>(s.clickPoint.y) - sample.point.y) < kDoubleClickDistance;
        if (doubleClick) {
            device->EnqueueMessage(
                position_message(B_MOUSE_UP, when, 0, s.clickPoint, sample.tilt, sample.pressure));
            BMessage* down = position_message(B_MOUSE_DOWN, system_time(), 1, sample.point,
                                              sample.tilt, sample.pressure);
            down->AddInt32("clicks", 2);
            device->EnqueueMessage(down);
            BMessage* up = position_message(B_MOUSE_UP, system_time(), 0, sample.point, sample.tilt,
                                            sample.pressure);
            up->AddInt32("clicks", 2);
            device->EnqueueMessage(up);
        } else {
            device->EnqueueMessage(position_message(B_MOUSE_UP, system_time(), buttons,
                                                    sample.point, sample.tilt, sample.pressure));
        }
    }
    s.lastButtons = buttons;
}

void send_press(BInputServerDevice* device, EventState& s, const Sample& sample) {
    s.clickState = click_transition(s.clickState).onPress;
    BMessage* message = position_message(B_MOUSE_DOWN, system_time(), sample.pointerButtons,
                                         sample.point, sample.tilt, sample.pressure);
    // Tip and eraser button together right after the eraser button alone: the eraser
    // end touched down. A report that names the eraser outright says so itself, as its
    // eraser may touch in the report that brings it (0 to 5 at once).
    if (sample.tabletButtons == 5) {
        if (s.lastDownTabletButtons == 4 || sample.namedEraser)
            message->AddBool("be:tablet_eraser", true);
    } else {
        s.lastDownTabletButtons = sample.tabletButtons;
    }
    device->EnqueueMessage(message);
    s.lastButtons = sample.pointerButtons;
    if ((sample.pointerButtons & 8) != 0)
        send_release(device, s, sample);
}

void send_move(BInputServerDevice* device, EventState& s, const Sample& sample) {
    if (sample.point == s.lastPoint && sample.tilt == s.lastTilt &&
        sample.pressure == s.lastPressure)
        return;
    device->EnqueueMessage(position_message(B_MOUSE_MOVED, system_time(), sample.pointerButtons,
                                            sample.point, sample.tilt, sample.pressure));
    remember_position(s, sample);
}

}  // namespace

void STabletDevice::EventPass(BInputServerDevice* device, EventState& s) {
    kill_usb_mice();

    fTablet->Update();
    Sample sample = map_sample(sample_tablet(*fTablet), fButton1, fButton2, fButton4);
    if (sample.wheelX != 0 || sample.wheelY != 0)
        send_wheel(device, s, sample);
    else if (sample.pointerButtons != s.lastButtons && sample.pointerButtons != 0)
        send_press(device, s, sample);
    else if (sample.pointerButtons != s.lastButtons && fTablet->Lost()) {
        // A release for a tablet that went away is no click: it neither starts nor
        // completes a double click.
        s.clickState = ClickState::kIdle;
        send_release(device, s, sample);
        s.clickState = ClickState::kIdle;
    } else if (sample.pointerButtons != s.lastButtons)
        send_release(device, s, sample);
    else
        send_move(device, s, sample);
}

void STabletDevice::WaitForReport(bigtime_t passed, bigtime_t floor, uint32* burst) {
    // Reports that came while a pass ran are passed at once, each its own pass, so a
    // tablet faster than the floor (a USB tablet at 1000 or 2000 reports a second)
    // loses none and gains no latency; the floor comes after such a burst, so that a
    // flood cannot spin a core.
    bool waiting = fActive && fValid && fTablet->ReportWaiting();
    if (waiting && *burst < Tablet::kReportsBehind) {
        ++*burst;
        return;
    }
    *burst = 0;
    // No pass is due but for news, so nothing wakes the thread while the tablet is
    // silent: a competing mouse thread that appears meanwhile is removed in the pass
    // of the tablet's next report. A release the reader made for a report that an
    // earlier pass took already costs a look, no pass.
    while (fActive && fValid && !waiting) {
        if (acquire_sem_etc(fReports, 1, 0, 0) != B_OK) {
            snooze(floor);  // no semaphore: look again after the floor
            break;
        }
        waiting = fTablet->ReportWaiting();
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
    uint32 burst = 0;  // report passes run in a row without the floor
    // A failed query keeps the default interval.
    get_click_speed(&state.clickSpeed);

    while (fActive && fValid) {
        EventPass(device, state);
        fLock->Lock();
        uint32 pause = static_cast<uint32>(fSnooze);
        fLock->Unlock();
        if (fWakeMode == WakeMode::kReport) {
            WaitForReport(system_time(), static_cast<bigtime_t>(pause), &burst);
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
        state.clickState = ClickState::kIdle;
        EventPass(device, state);
    }
    return 0;
}
