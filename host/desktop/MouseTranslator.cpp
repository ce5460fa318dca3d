/*
 * Turns pen messages into evdev events for a virtual mouse: relative moves, wheel notches and
 * button changes, with a SYN_REPORT closing a batch that added anything. Button state is kept
 * between calls, so presses and releases come from comparing the new bits with the old.
 */
#include "MouseTranslator.h"

#include <algorithm>
#include <cmath>

#include "VirtualInput.h"

namespace host {

namespace {
constexpr int32 kBits[3] = {1, 2, 4};
}  // namespace

void MouseTranslator::SetMotion(double widthMm, double heightMm, double speed) {
    fMotion = RelativeMotion(widthMm, heightMm, speed);
}

// Only differences are sent: going from 1 to 3 presses the second button and leaves the first
// alone.
void MouseTranslator::Buttons(int32 buttons, std::vector<EvdevEvent>* out) {
    for (int i = 0; i < 3; i++) {
        bool now = (buttons & kBits[i]) != 0, was = (fButtons & kBits[i]) != 0;
        if (now != was)
            out->push_back({EV_KEY, kMouseButtons[i], now ? 1 : 0});
    }
    fButtons = buttons & 7;
}

void MouseTranslator::Translate(const PenMessage& message, std::vector<EvdevEvent>* out) {
    size_t start = out->size();
    if (message.Has(PenMessage::kPosition) && !fOut) {
        int32_t dx = 0, dy = 0;
        fMotion.Move(message.x, message.y, &dx, &dy);
        if (dx != 0)
            out->push_back({EV_REL, REL_X, dx});
        if (dy != 0)
            out->push_back({EV_REL, REL_Y, dy});
    }
    if (message.what == B_MOUSE_WHEEL_CHANGED && message.Has(PenMessage::kWheel)) {
        // Whole notches, a positive y scrolling down, as on the tablet.
        auto notches = [](float delta) {
            // NaN and infinity count as no turn, since lround has no defined result for them. The
            // clamp keeps the later product with 120 within int32, and a delta of 0.4 rounds to 0
            // and sends nothing.
            return std::isfinite(delta)
                       ? static_cast<int32_t>(std::lround(std::clamp(delta, -1000.0f, 1000.0f)))
                       : 0;
        };
        int32_t x = notches(message.wheelX), y = notches(message.wheelY);
        if (y != 0) {
            // REL_WHEEL counts upward turns as positive, hence the sign; the high-resolution axis
            // has 120 units to a notch, so y = 2 sends -2 and -240.
            out->push_back({EV_REL, REL_WHEEL, -y});
            out->push_back({EV_REL, REL_WHEEL_HI_RES, -y * 120});
        }
        if (x != 0) {
            out->push_back({EV_REL, REL_HWHEEL, x});
            out->push_back({EV_REL, REL_HWHEEL_HI_RES, x * 120});
        }
    }
    // Buttons change with the button messages only: a move repeats them.
    if ((message.what == B_MOUSE_DOWN || message.what == B_MOUSE_UP) &&
        message.Has(PenMessage::kButtons))
        Buttons(message.buttons, out);
    // Measured from start, as the caller's vector may already hold events.
    if (out->size() > start)
        out->push_back({EV_SYN, SYN_REPORT, 0});
}

void MouseTranslator::ReleaseAll(std::vector<EvdevEvent>* out) {
    size_t start = out->size();
    Buttons(0, out);
    if (out->size() > start)
        out->push_back({EV_SYN, SYN_REPORT, 0});
    fMotion.Reset();
}

}  // namespace host
