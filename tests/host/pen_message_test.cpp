// The pointer message read once into the pen's typed fields, and a mapped pen written
// back into its message.
#include <gtest/gtest.h>

#include <InputServerDevice.h>

#include "base/PenMessage.h"

namespace {

using host::PenMessage;

BMessage press() {
    BMessage m(B_MOUSE_DOWN);
    m.AddInt64("when", 5);
    m.AddInt32("buttons", 5);
    m.AddFloat("x", 0.25f);
    m.AddFloat("y", 0.75f);
    m.AddFloat("be:tablet_x", 0.9f);
    m.AddFloat("be:tablet_y", 0.9f);
    m.AddFloat("be:tablet_tilt_x", 3);
    m.AddFloat("be:tablet_tilt_y", -4);
    m.AddFloat("be:tablet_pressure", 0.5f);
    m.AddInt32("modifiers", 0);
    m.AddBool("be:tablet_eraser", true);
    return m;
}

TEST(PenMessageTest, ReadsTheFields) {
    PenMessage p = host::pen_message(press());
    EXPECT_EQ(p.what, B_MOUSE_DOWN);
    EXPECT_EQ(p.when, 5);
    EXPECT_EQ(p.buttons, 5);
    EXPECT_EQ(p.x, 0.25f);
    EXPECT_EQ(p.y, 0.75f);
    EXPECT_EQ(p.tiltX, 3);
    EXPECT_EQ(p.tiltY, -4);
    EXPECT_EQ(p.pressure, 0.5f);
    EXPECT_TRUE(p.eraser);
    EXPECT_EQ(p.clicks, 0);
    EXPECT_EQ(p.has, PenMessage::kWhen | PenMessage::kButtons | PenMessage::kPosition |
                         PenMessage::kTilt | PenMessage::kPressure | PenMessage::kEraser);

    BMessage w(B_MOUSE_WHEEL_CHANGED);
    w.AddFloat("be:wheel_delta_x", 1);
    w.AddFloat("be:wheel_delta_y", -2);
    w.AddInt32("clicks", 2);
    PenMessage q = host::pen_message(w);
    EXPECT_EQ(q.wheelX, 1);
    EXPECT_EQ(q.wheelY, -2);
    EXPECT_EQ(q.clicks, 2);
    EXPECT_FALSE(q.eraser);
    EXPECT_EQ(q.has, PenMessage::kWheel | PenMessage::kClicks);
}

// A field that is missing or of another type is not there; a pair counts only whole.
TEST(PenMessageTest, AFieldOfTheWrongTypeOrHalfAPairIsMissing) {
    BMessage m(B_MOUSE_MOVED);
    m.AddFloat("x", 0.5f);              // no "y"
    m.AddInt32("be:tablet_tilt_x", 3);  // an int: no tilt
    m.AddFloat("be:tablet_tilt_y", 4);
    m.AddFloat("buttons", 1);  // a float: no buttons
    PenMessage p = host::pen_message(m);
    EXPECT_FALSE(p.Has(PenMessage::kPosition));
    EXPECT_FALSE(p.Has(PenMessage::kTilt));
    EXPECT_FALSE(p.Has(PenMessage::kButtons));
    EXPECT_EQ(p.buttons, 0);
    EXPECT_EQ(p.tiltX, 0);
}

TEST(PenMessageTest, WithPenPutsThePenInPlaceAndKeepsEveryFieldInOrder) {
    BMessage message = press();
    message.AddFloat("be:tablet_pressure", 0.125f);  // a second value stays as it was
    PenMessage pen = host::pen_message(message);
    pen.x = 0.5f;
    pen.y = 0.625f;
    pen.tiltX = -3;
    pen.tiltY = 4;
    pen.pressure = 0.875f;
    pen.buttons = 1;  // not the mapping's: it stays the message's
    BMessage out = host::with_pen(message, pen);
    ASSERT_EQ(out.what, message.what);
    ASSERT_EQ(out.Fields().size(), message.Fields().size());
    for (size_t i = 0; i < out.Fields().size(); i++)
        EXPECT_EQ(out.Fields()[i].name, message.Fields()[i].name);
    PenMessage back = host::pen_message(out);
    EXPECT_EQ(back.x, 0.5f);
    EXPECT_EQ(back.y, 0.625f);
    EXPECT_EQ(back.tiltX, -3);
    EXPECT_EQ(back.tiltY, 4);
    EXPECT_EQ(back.pressure, 0.875f);
    EXPECT_EQ(back.buttons, 5);
    float second = 0, tabletX = 0;
    out.FindFloat("be:tablet_pressure", 1, &second);
    out.FindFloat("be:tablet_x", &tabletX);
    EXPECT_EQ(second, 0.125f);
    EXPECT_EQ(tabletX, 0.9f);

    // Half a position is no position: its "x" is left alone.
    BMessage half(B_MOUSE_MOVED);
    half.AddFloat("x", 0.25f);
    PenMessage moved = host::pen_message(half);
    moved.x = 0.75f;
    float x = 0;
    host::with_pen(half, moved).FindFloat("x", &x);
    EXPECT_EQ(x, 0.25f);
}

}  // namespace
