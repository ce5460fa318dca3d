#include "PenTranslator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace host {

// Bits of PenTranslator::fKeys, in this order.
const uint16_t kPenKeys[] = {BTN_TOUCH,  BTN_STYLUS,   BTN_STYLUS2,     BTN_LEFT,      BTN_RIGHT,
                             BTN_MIDDLE, BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOOL_MOUSE};
const size_t kPenKeyCount = sizeof(kPenKeys) / sizeof(kPenKeys[0]);
const uint16_t kPenRelative[] = {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
const size_t kPenRelativeCount = sizeof(kPenRelative) / sizeof(kPenRelative[0]);

namespace {

constexpr uint32_t kTouch = 1u << 0;
constexpr uint32_t kStylus = 1u << 1;
constexpr uint32_t kStylus2 = 1u << 2;
constexpr uint32_t kLeft = 1u << 3;
constexpr uint32_t kRight = 1u << 4;
constexpr uint32_t kMiddle = 1u << 5;
constexpr uint32_t kHeldKeys = 6;  // bits below this are keys a tool holds

// Indices of the absolute axes in fAbs, in kPenAxes order.
enum : size_t { AXIS_X, AXIS_Y, AXIS_PRESSURE, AXIS_TILT_X, AXIS_TILT_Y };

constexpr int32_t kHiResPerDetent = 120;  // evdev's unit of REL_WHEEL_HI_RES
constexpr float kMaxWheelDetents = 1000;  // bounds a wild delta before it is scaled

// 0..1; NaN and what lies outside go to the nearest end (NaN to 0).
double unit(float value) {
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

int32_t scaled(float value, const PenAxis& axis) {
    return axis.minimum +
           static_cast<int32_t>(std::lround(unit(value) * (axis.maximum - axis.minimum)));
}

int32_t clamped(float value, const PenAxis& axis) {
    if (!(std::fabs(value) <= 1e6f))  // NaN or far out: no tilt
        return 0;
    int32_t v = static_cast<int32_t>(std::lround(value));
    return std::clamp(v, axis.minimum, axis.maximum);
}

// Whole detents of a wheel message. The tablet's wheel has no high resolution and the
// add-on counts whole notches; should a delta come as a fraction, it is still at least
// one detent its way, so that each notch reaches the desktop as REL_WHEEL with
// REL_WHEEL_HI_RES a whole multiple of 120 in the same frame.
int32_t wheel_detents(float delta) {
    if (std::isnan(delta) || delta == 0)
        return 0;
    float bounded = std::clamp(delta, -kMaxWheelDetents, kMaxWheelDetents);
    int32_t detents = static_cast<int32_t>(std::lround(bounded));
    if (detents == 0)
        detents = delta > 0 ? 1 : -1;
    return detents;
}

// A pressed tip's pressure, from the contact floor up.
int32_t contact_pressure(float pressure) {
    return kContactFloor + static_cast<int32_t>(std::lround(
                               unit(pressure) * (kAxisPressure.maximum - kContactFloor)));
}

uint16_t tool_key(int tool) {
    // Tool::kPen, kEraser, kPuck
    static const uint16_t keys[] = {0, BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOOL_MOUSE};
    return keys[tool];
}

}  // namespace

PenAxes pen_axes(const TabletSize& size) {
    // Whatever the size, the axes count at least a thousand units and stay far from
    // overflow.
    auto position = [](uint16_t code, double mm) {
        double units = std::clamp(mm * kUnitsPerMm, 1000.0, 1e7);
        return PenAxis{code, 0, static_cast<int32_t>(std::lround(units)), kUnitsPerMm};
    };
    return PenAxes{{position(ABS_X, size.width), position(ABS_Y, size.height), kAxisPressure,
                    kAxisTiltX, kAxisTiltY}};
}

void PenTranslator::Translate(const PenMessage& message, bigtime_t now,
                              std::vector<EvdevEvent>* out) {
    fNow = now;
    switch (message.what) {
        case B_MOUSE_MOVED:
        case B_MOUSE_DOWN:
        case B_MOUSE_UP:
            Reenter(message, out);
            if (message.clicks == 2)
                DoubleClick(message, out);
            else
                Position(message, out);
            break;
        case B_MOUSE_WHEEL_CHANGED:
            Reenter(message, out);
            Wheel(message, out);
            break;
        default:
            return;  // not a pointer message: no activity either
    }
    fLastMessage = now;
    fReportsCarry = false;
}

bigtime_t PenTranslator::Deadline() const {
    bigtime_t deadline = -1;
    auto earliest = [&deadline](bigtime_t t) {
        if (deadline < 0 || t < deadline)
            deadline = t;
    };
    if (TickKeepsAlive())
        earliest(fLastFrame + kKeepAlive);
    if (ProximityEnds())
        earliest(fLastMessage + fProximityTimeout);
    return deadline;
}

bool PenTranslator::KeptAlive() const {
    return fTool != Tool::kNone && fKeys == 0;
}

bool PenTranslator::TickKeepsAlive() const {
    return KeptAlive() && !fReportsCarry && fLastFrame < fLastMessage + kKeepAliveFor;
}

bool PenTranslator::ProximityEnds() const {
    return !fTold && fTool != Tool::kNone && fKeys == 0 && fButtons == 0;
}

void PenTranslator::Tick(bigtime_t now, std::vector<EvdevEvent>* out) {
    fNow = now;
    if (ProximityEnds() && now >= fLastMessage + fProximityTimeout) {
        Leave(out);
        return;
    }
    if (TickKeepsAlive() && now >= fLastFrame + kKeepAlive)
        KeepAlive(out);
}

void PenTranslator::Reported(bigtime_t now, std::vector<EvdevEvent>* out) {
    fReportsCarry = true;
    fNow = now;
    if (KeptAlive() && now >= fLastFrame + kKeepAlive)
        KeepAlive(out);
}

void PenTranslator::KeepAlive(std::vector<EvdevEvent>* out) {
    // Microseconds, wrapping at 32 bits, as the kernel counts MSC_TIMESTAMP.
    Emit(EV_MSC, MSC_TIMESTAMP, static_cast<int32_t>(static_cast<uint32_t>(fNow)));
    EndFrame(out);
}

void PenTranslator::Proximity(const platform::ProximityReport& report, bigtime_t now,
                              std::vector<EvdevEvent>* out) {
    fNow = now;
    fTold = true;
    fReenter = Tool::kNone;  // the tablet's word comes first
    if (fTool != Tool::kNone)
        Leave(out);  // out, or in again as another tool: the old one leaves first
    if (report.inProximity) {
        using ReportTool = platform::ProximityReport::Tool;
        fX = report.x;
        fY = report.y;
        Enter(report.tool == ReportTool::kEraser ? Tool::kEraser
              : report.tool == ReportTool::kPuck ? Tool::kPuck
                                                 : Tool::kPen,
              out);
    }
    fLastMessage = now;
    fReportsCarry = false;
}

void PenTranslator::ReleaseAll(std::vector<EvdevEvent>* out) {
    if (fTool != Tool::kNone)
        Leave(out);
    fReenter = Tool::kNone;
    fButtons = 0;
    fClicks.Clear();
}

uint32_t PenTranslator::KeysFor(Tool tool, int32 buttons) const {
    uint32_t keys = 0;
    switch (tool) {
        case Tool::kPen:
            keys |= (buttons & 1) ? kTouch : 0;
            keys |= (buttons & 2) ? kStylus : 0;
            keys |= (buttons & 4) ? kStylus2 : 0;
            break;
        case Tool::kEraser:
            keys |= (buttons & 1) ? kTouch : 0;
            break;
        case Tool::kPuck:
            keys |= (buttons & 1) ? kLeft : 0;
            keys |= (buttons & 2) ? kRight : 0;
            keys |= (buttons & 4) ? kMiddle : 0;
            break;
        case Tool::kNone:
            break;
    }
    return keys;
}

void PenTranslator::Enter(Tool tool, std::vector<EvdevEvent>* out) {
    fTool = tool;
    Emit(EV_KEY, tool_key(static_cast<int>(tool)), 1);
    SetAbs(AXIS_X, scaled(fX, fAxes.axes[AXIS_X]));
    SetAbs(AXIS_Y, scaled(fY, fAxes.axes[AXIS_Y]));
    SetAbs(AXIS_TILT_X, clamped(fTiltX, kAxisTiltX));
    SetAbs(AXIS_TILT_Y, clamped(fTiltY, kAxisTiltY));
    SetAbs(AXIS_PRESSURE, 0);
    EndFrame(out);
}

void PenTranslator::Detach(std::vector<EvdevEvent>* out) {
    if (fTool != Tool::kNone) {
        fReenter = fTool;  // else one still waiting to come in again stays so
        Leave(out);
    }
    // The next device knows none of the values sent: all of them go again.
    std::fill(std::begin(fAbsSent), std::end(fAbsSent), false);
}

void PenTranslator::Reenter(const PenMessage& message, std::vector<EvdevEvent>* out) {
    if (fReenter == Tool::kNone)
        return;
    if (message.what != B_MOUSE_WHEEL_CHANGED) {
        // In where the message puts it: the message's own frame moves nothing more.
        fX = message.x;
        fY = message.y;
        fTiltX = message.tiltX;
        fTiltY = message.tiltY;
    }
    Tool tool = fReenter;
    fReenter = Tool::kNone;
    Enter(tool, out);
}

void PenTranslator::Leave(std::vector<EvdevEvent>* out) {
    SetKeys(0);
    SetAbs(AXIS_PRESSURE, 0);
    Emit(EV_KEY, tool_key(static_cast<int>(fTool)), 0);
    EndFrame(out);
    fTool = Tool::kNone;
}

void PenTranslator::Position(const PenMessage& message, std::vector<EvdevEvent>* out) {
    bool buttonMessage = message.what != B_MOUSE_MOVED;
    fX = message.x;
    fY = message.y;
    fTiltX = message.tiltX;
    fTiltY = message.tiltY;

    if (fTold && fTool == Tool::kNone) {
        // The tablet said the tool left: what still comes of it (its releases, its last
        // move) has nothing on the desktop to move or let go.
        fButtons = message.buttons;
        if (buttonMessage)
            fClicks.Buttons(message.buttons);
        return;
    }
    if (!fTold && fTool == Tool::kEraser && !message.eraser && message.buttons == 0) {
        // The eraser's last message: it moves there and leaves in the same frame.
        SetAxes(message);
        Leave(out);
        fButtons = 0;
        if (buttonMessage)
            fClicks.Buttons(0);
        return;
    }

    if (!fTold) {
        // Without the tablet's word the tool is the messages' guess.
        Tool want = message.eraser ? Tool::kEraser : fTool == Tool::kNone ? Tool::kPen : fTool;
        if (want != fTool) {
            if (fTool != Tool::kNone)
                Leave(out);
            Enter(want, out);
        }
    }
    uint32_t keys = buttonMessage ? KeysFor(fTool, message.buttons) : fKeys;
    SetAxes(message);
    SetKeys(keys);
    SetAbs(AXIS_PRESSURE, (keys & kTouch) ? contact_pressure(message.pressure) : 0);
    EndFrame(out);
    fButtons = message.buttons;
    if (buttonMessage)
        fClicks.Buttons(message.buttons);
}

void PenTranslator::DoubleClick(const PenMessage& message, std::vector<EvdevEvent>* out) {
    fX = message.x;
    fY = message.y;
    fTiltX = message.tiltX;
    fTiltY = message.tiltY;
    if (fTool == Tool::kNone) {
        if (fTold)
            return;  // the tool has left: nothing to click with
        Enter(Tool::kPen, out);
    }
    SetAxes(message);
    EndFrame(out);
    if (message.what != B_MOUSE_DOWN)
        return;  // the closing up: all was sent with the down

    uint32_t primary = fTool == Tool::kPuck ? kLeft : kTouch;
    int presses = fClicks.PressesToAdd();
    if (fKeys & primary)
        presses = 0;  // held already: a press cannot be added
    for (int i = 0; i < presses; i++) {
        SetKeys(fKeys | primary);
        if (primary == kTouch)
            SetAbs(AXIS_PRESSURE, contact_pressure(message.pressure));
        EndFrame(out);
        SetKeys(fKeys & ~primary);
        SetAbs(AXIS_PRESSURE, 0);
        EndFrame(out);
    }
    fClicks.UsedUp();
}

void PenTranslator::Wheel(const PenMessage& message, std::vector<EvdevEvent>* out) {
    fButtons = message.buttons;
    if (fTold && fTool == Tool::kNone)
        return;  // the tool has left
    if (!fTold && fTool != Tool::kPuck) {
        if (fTool != Tool::kNone)
            Leave(out);
        Enter(Tool::kPuck, out);
    }
    // A positive delta y scrolls down; REL_WHEEL counts up as positive.
    struct Axis {
        int32_t detents;
        uint16_t hiRes, whole;
    } axes[] = {{-wheel_detents(message.wheelY), REL_WHEEL_HI_RES, REL_WHEEL},
                {wheel_detents(message.wheelX), REL_HWHEEL_HI_RES, REL_HWHEEL}};
    for (const Axis& axis : axes) {
        if (axis.detents == 0)
            continue;
        Emit(EV_REL, axis.hiRes, axis.detents * kHiResPerDetent);
        Emit(EV_REL, axis.whole, axis.detents);
    }
    EndFrame(out);
    fButtons = message.buttons;
}

void ClickHistory::Buttons(int32 buttons) {
    if (buttons != 0) {
        if (!fOpen) {
            fOpen = true;
            fPrimary = false;
        }
        if (buttons & 1)
            fPrimary = true;
    } else if (fOpen) {
        fOpen = false;
        fBeforePrimary = fLastPrimary;
        fLastPrimary = fPrimary;
    }
}

int ClickHistory::PressesToAdd() const {
    return fLastPrimary ? (fBeforePrimary ? 0 : 1) : 2;
}

void ClickHistory::UsedUp() {
    fLastPrimary = fBeforePrimary = false;
}

void PenTranslator::SetAxes(const PenMessage& message) {
    SetAbs(AXIS_X, scaled(message.x, fAxes.axes[AXIS_X]));
    SetAbs(AXIS_Y, scaled(message.y, fAxes.axes[AXIS_Y]));
    SetAbs(AXIS_TILT_X, clamped(message.tiltX, kAxisTiltX));
    SetAbs(AXIS_TILT_Y, clamped(message.tiltY, kAxisTiltY));
}

void PenTranslator::SetAbs(size_t axis, int32_t value) {
    if (fAbsSent[axis] && fAbs[axis] == value)
        return;
    fAbs[axis] = value;
    fAbsSent[axis] = true;
    Emit(EV_ABS, kPenAxes[axis].code, value);
}

void PenTranslator::SetKeys(uint32_t keys) {
    for (uint32_t bit = 0; bit < kHeldKeys; bit++) {
        uint32_t mask = 1u << bit;
        if ((fKeys ^ keys) & mask)
            Emit(EV_KEY, kPenKeys[bit], (keys & mask) ? 1 : 0);
    }
    fKeys = keys;
}

void PenTranslator::Emit(uint16_t type, uint16_t code, int32_t value) {
    fFrame.push_back(EvdevEvent{type, code, value});
}

void PenTranslator::EndFrame(std::vector<EvdevEvent>* out) {
    if (fFrame.empty())
        return;
    // The kernel's rule for legacy pointer emulation: BTN_TOUCH opens its frame.
    std::stable_partition(fFrame.begin(), fFrame.end(), [](const EvdevEvent& e) {
        return e.type == EV_KEY && e.code == BTN_TOUCH;
    });
    out->insert(out->end(), fFrame.begin(), fFrame.end());
    out->push_back(EvdevEvent{EV_SYN, SYN_REPORT, 0});
    fFrame.clear();
    fLastFrame = fNow;
}

}  // namespace host
