// The desktop's settings applied to pointer messages: rotation, area, pressure curve,
// and their changes by control request.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include <InputServerDevice.h>

#include "SerialFamily.h"
#include "UsbForm.h"

#include "control/DesktopControl.h"
#include "desktop/DesktopMapping.h"
#include "desktop/DesktopSink.h"
#include "desktop/PenTranslator.h"
#include "desktop/TabletSize.h"

namespace {

using host::DesktopMapping;

DesktopSettings settings(int32 rotation, std::initializer_list<float> area = {0, 0, 1, 1},
                         std::initializer_list<float> curve = {0, 0, 1, 1}) {
    DesktopSettings s;
    s.rotation = rotation;
    std::copy(area.begin(), area.end(), s.area);
    std::copy(curve.begin(), curve.end(), s.curve);
    return s;
}

struct PositionCase {
    int32 rotation;
    float area[4];
    float x, y;          // on the tablet
    float wantX, wantY;  // what the desktop gets
};

TEST(DesktopMappingTest, PositionsThroughEachRotationAndAnArea) {
    const PositionCase cases[] = {
        // The tablet's corners and a point off the middle through each rotation: the
        // tablet's top left goes where a clockwise turn takes it.
        {0, {0, 0, 1, 1}, 0, 0, 0, 0},
        {0, {0, 0, 1, 1}, 0.2f, 0.7f, 0.2f, 0.7f},
        {90, {0, 0, 1, 1}, 0, 0, 1, 0},
        {90, {0, 0, 1, 1}, 1, 0, 1, 1},
        {90, {0, 0, 1, 1}, 0.2f, 0.7f, 0.3f, 0.2f},
        {180, {0, 0, 1, 1}, 0, 0, 1, 1},
        {180, {0, 0, 1, 1}, 0.2f, 0.7f, 0.8f, 0.3f},
        {270, {0, 0, 1, 1}, 0, 0, 0, 1},
        {270, {0, 0, 1, 1}, 1, 0, 0, 0},
        {270, {0, 0, 1, 1}, 0.2f, 0.7f, 0.7f, 0.8f},
        // An area: its edges become the desktop's, and what lies beyond is held there.
        {0, {0.25f, 0.5f, 0.75f, 1}, 0.5f, 0.75f, 0.5f, 0.5f},
        {0, {0.25f, 0.5f, 0.75f, 1}, 0.25f, 0.5f, 0, 0},
        {0, {0.25f, 0.5f, 0.75f, 1}, 0.1f, 0.2f, 0, 0},
        {0, {0.25f, 0.5f, 0.75f, 1}, 0.9f, 0.6f, 1, 0.2f},
        // The area is where the hand is: taken after the rotation. Here the user's left
        // half, which turned half round is the tablet's right half.
        {180, {0, 0, 0.5f, 1}, 0.75f, 0.25f, 0.5f, 0.75f},
        {180, {0, 0, 0.5f, 1}, 0.25f, 0.25f, 1, 0.75f},
        {90, {0, 0, 0.5f, 0.5f}, 0.2f, 0.9f, 0.2f, 0.4f},
        {270, {0.5f, 0.5f, 1, 1}, 0.1f, 0.8f, 0.6f, 0.8f},
    };
    for (const PositionCase& c : cases) {
        DesktopMapping mapping(settings(c.rotation, {c.area[0], c.area[1], c.area[2], c.area[3]}));
        float x = c.x, y = c.y;
        mapping.MapPosition(&x, &y);
        EXPECT_NEAR(x, c.wantX, 1e-6) << "rotation " << c.rotation << " at " << c.x << "," << c.y;
        EXPECT_NEAR(y, c.wantY, 1e-6) << "rotation " << c.rotation << " at " << c.x << "," << c.y;
    }
}

TEST(DesktopMappingTest, TiltTurnsWithThePosition) {
    // A pen leaning towards the tablet's right edge leans where that edge went.
    const struct {
        int32 rotation;
        float wantX, wantY;
    } cases[] = {{0, 20, 0}, {90, 0, 20}, {180, -20, 0}, {270, 0, -20}};
    for (const auto& c : cases) {
        DesktopMapping mapping(settings(c.rotation));
        float x = 20, y = 0;
        mapping.MapTilt(&x, &y);
        EXPECT_EQ(x, c.wantX) << c.rotation;
        EXPECT_EQ(y, c.wantY) << c.rotation;
    }
    // Every lean, y's too, turns as the point it leans towards does: a tilt (tx, ty)
    // leans from the middle towards (0.5 + tx / 100, 0.5 + ty / 100).
    const float tilts[][2] = {{20, 0}, {0, 20}, {0, -20}, {7, -13}, {-30, 11}};
    for (int32 rotation : {0, 90, 180, 270}) {
        DesktopMapping mapping(settings(rotation));
        for (const auto& tilt : tilts) {
            float tx = tilt[0], ty = tilt[1];
            mapping.MapTilt(&tx, &ty);
            float px = 0.5f + tilt[0] / 100, py = 0.5f + tilt[1] / 100;
            mapping.MapPosition(&px, &py);
            EXPECT_NEAR(tx / 100, px - 0.5f, 1e-6)
                << "rotation " << rotation << ", tilt " << tilt[0] << "," << tilt[1];
            EXPECT_NEAR(ty / 100, py - 0.5f, 1e-6)
                << "rotation " << rotation << ", tilt " << tilt[0] << "," << tilt[1];
        }
    }
}

// The curve at its parameter t, as the curve's definition gives it.
void curve_at(const float c[4], double t, double* x, double* y) {
    double u = 1 - t;
    *x = 3 * u * u * t * c[0] + 3 * u * t * t * c[2] + t * t * t;
    *y = 3 * u * u * t * c[1] + 3 * u * t * t * c[3] + t * t * t;
}

TEST(DesktopMappingTest, CurveAtItsDefaultsSoftAndFirm) {
    DesktopMapping linear(settings(0));
    DesktopMapping soft(settings(0, {0, 0, 1, 1}, {0, 0.6f, 0.4f, 1}));
    DesktopMapping firm(settings(0, {0, 0, 1, 1}, {0.6f, 0, 1, 0.4f}));
    for (float p : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f}) {
        EXPECT_EQ(linear.MapPressure(p), p) << p;
        if (p > 0 && p < 1) {
            EXPECT_GT(soft.MapPressure(p), p + 0.05f) << "a soft curve gives more at " << p;
            EXPECT_LT(firm.MapPressure(p), p - 0.05f) << "a firm curve gives less at " << p;
        }
    }
    for (const DesktopMapping* m : {&soft, &firm}) {
        EXPECT_NEAR(m->MapPressure(0), 0, 1e-6);
        EXPECT_NEAR(m->MapPressure(1), 1, 1e-6);
        // Outside 0..1 is held at the ends.
        EXPECT_NEAR(m->MapPressure(-0.5f), 0, 1e-6);
        EXPECT_NEAR(m->MapPressure(1.5f), 1, 1e-6);
    }
    // Soft and firm are mirror images across the diagonal here.
    EXPECT_NEAR(soft.MapPressure(firm.MapPressure(0.3f)), 0.3f, 1e-4);
}

TEST(DesktopMappingTest, CurveLiesOnTheBezierAndNeverFalls) {
    std::mt19937 random(28);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<std::array<float, 4>> curves = {
        {1, 0, 0, 1},  // the x controls crossed: x(t) stands still at t = 1/2
        {0, 1, 1, 0},  // the y controls crossed
        {1, 1, 0, 0}, {0, 0, 0, 1}, {1, 0, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (int i = 0; i < 50; i++)
        curves.push_back({unit(random), unit(random), unit(random), unit(random)});
    for (const auto& c : curves) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        DesktopMapping mapping(settings(0, {0, 0, 1, 1}, {c[0], c[1], c[2], c[3]}));
        // Every point of the curve is met (where x stands still over a stretch of t, y
        // may take any value of that stretch, so those points are left out).
        for (double t = 0.01; t < 1; t += 0.01) {
            double x, y, x2, y2;
            curve_at(c.data(), t, &x, &y);
            curve_at(c.data(), t + 1e-4, &x2, &y2);
            if (x2 - x < 1e-6)
                continue;
            EXPECT_NEAR(mapping.MapPressure(static_cast<float>(x)), y, 1e-3) << "t " << t;
        }
        float last = -1;
        for (int i = 0; i <= 4096; i++) {
            float out = mapping.MapPressure(static_cast<float>(i) / 4096);
            ASSERT_GE(out, last) << "at " << i;
            ASSERT_LE(out, 1.0f);
            last = out;
        }
    }
}

TEST(DesktopMappingTest, MessageKeepsItsFieldsAndTheirOrder) {
    BMessage message(B_MOUSE_DOWN);
    message.AddInt64("when", 77);
    message.AddInt32("buttons", 1);
    message.AddFloat("x", 0.25f);
    message.AddFloat("y", 0.75f);
    message.AddFloat("be:tablet_x", 0.25f);
    message.AddFloat("be:tablet_y", 0.75f);
    message.AddFloat("be:tablet_tilt_x", 3);
    message.AddFloat("be:tablet_tilt_y", -2);
    message.AddFloat("be:tablet_pressure", 0.5f);
    message.AddBool("be:tablet_eraser", true);
    DesktopMapping mapping(settings(180, {0, 0, 1, 1}, {0, 0.6f, 0.4f, 1}));
    BMessage out = mapping.Apply(message);
    ASSERT_EQ(out.what, message.what);
    ASSERT_EQ(out.Fields().size(), message.Fields().size());
    for (size_t i = 0; i < out.Fields().size(); i++)
        EXPECT_EQ(out.Fields()[i].name, message.Fields()[i].name);
    float x = 0, y = 0, tx = 0, ty = 0, pressure = 0, tabletX = 0;
    int32 buttons = 0;
    int64 when = 0;
    bool eraser = false;
    out.FindFloat("x", &x);
    out.FindFloat("y", &y);
    out.FindFloat("be:tablet_x", &tabletX);
    out.FindFloat("be:tablet_tilt_x", &tx);
    out.FindFloat("be:tablet_tilt_y", &ty);
    out.FindFloat("be:tablet_pressure", &pressure);
    out.FindInt32("buttons", &buttons);
    out.FindInt64("when", &when);
    out.FindBool("be:tablet_eraser", &eraser);
    EXPECT_FLOAT_EQ(x, 0.75f);
    EXPECT_FLOAT_EQ(y, 0.25f);
    EXPECT_FLOAT_EQ(tabletX, 0.25f);  // where the pen is on the tablet, as it was
    EXPECT_EQ(tx, -3);
    EXPECT_EQ(ty, 2);
    EXPECT_FLOAT_EQ(pressure, mapping.MapPressure(0.5f));
    EXPECT_GT(pressure, 0.5f);
    // The tip is the add-on's: the buttons pass as they came.
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(when, 77);
    EXPECT_TRUE(eraser);
}

BMessage four(uint32 what, std::initializer_list<float> values) {
    BMessage m(what);
    for (float v : values)
        m.AddFloat("value", v);
    return m;
}

TEST(DesktopMappingTest, ControlRequestsChangeTheStoreOrAreRefused) {
    host::DesktopSettingsStore store;
    struct Request {
        const char* what;
        BMessage message;
        status_t want;
    };
    BMessage rotation(CONTROL_DESKTOP_ROTATION);
    rotation.AddInt32("value", 180);
    BMessage badRotation(CONTROL_DESKTOP_ROTATION);
    badRotation.AddInt32("value", 45);
    BMessage floatRotation(CONTROL_DESKTOP_ROTATION);
    floatRotation.AddFloat("value", 90);
    Request requests[] = {
        {"rotation", rotation, B_OK},
        {"area", four(CONTROL_DESKTOP_AREA, {0.1f, 0.2f, 0.6f, 0.7f}), B_OK},
        {"curve", four(CONTROL_PRESSURE_CURVE, {0, 0.6f, 0.4f, 1}), B_OK},
        // Refused, and nothing changes.
        {"rotation of 45", badRotation, B_BAD_VALUE},
        {"rotation as a float", floatRotation, B_BAD_TYPE},
        {"rotation without a value", BMessage(CONTROL_DESKTOP_ROTATION), B_NAME_NOT_FOUND},
        {"empty area", four(CONTROL_DESKTOP_AREA, {0.5f, 0, 0.5f, 1}), B_BAD_VALUE},
        {"area of three", four(CONTROL_DESKTOP_AREA, {0, 0, 1}), B_BAD_VALUE},
        {"area of infinity", four(CONTROL_DESKTOP_AREA, {0, 0, INFINITY, 1}), B_BAD_VALUE},
        {"curve above 1", four(CONTROL_PRESSURE_CURVE, {0, 1.5f, 0.5f, 1}), B_BAD_VALUE},
        {"not ours", BMessage('tblS'), B_ERROR},
    };
    for (Request& r : requests)
        EXPECT_EQ(store.Control(&r.message), r.want) << r.what;
    EXPECT_TRUE(store.Settings() == settings(180, {0.1f, 0.2f, 0.6f, 0.7f}, {0, 0.6f, 0.4f, 1}));

    // The sink maps with what the store holds at each message.
    struct Collect : host::MessageSink {
        std::vector<host::PenMessage> pens;
        std::vector<BMessage> got;
        void Deliver(const host::PenMessage& pen, const BMessage& m) override {
            pens.push_back(pen);
            got.push_back(m);
        }
    } collect;
    host::DesktopSink sink(&store, &collect);
    BMessage move(B_MOUSE_MOVED);
    move.AddFloat("x", 0.9f);
    move.AddFloat("y", 0.1f);
    host::deliver(sink, move);
    BMessage upright(CONTROL_DESKTOP_ROTATION);
    upright.AddInt32("value", 0);
    ASSERT_EQ(store.Control(&upright), B_OK);
    host::deliver(sink, move);
    ASSERT_EQ(collect.got.size(), 2u);
    const float want[2][2] = {{0, 1}, {1, 0}};  // (0.1, 0.9), then (0.9, 0.1), over the area
    for (size_t i = 0; i < 2; i++) {
        float x = -1, y = -1;
        collect.got[i].FindFloat("x", &x);
        collect.got[i].FindFloat("y", &y);
        EXPECT_NEAR(x, want[i][0], 1e-6) << "message " << i;
        EXPECT_NEAR(y, want[i][1], 1e-6) << "message " << i;
        // The pen handed on says what its message says.
        EXPECT_EQ(collect.pens[i].x, x) << "message " << i;
        EXPECT_EQ(collect.pens[i].y, y) << "message " << i;
    }
}

// A setting changed mid-stroke waits for the stroke to end: the line being drawn stays
// where it is, and the next stroke has the new setting.
TEST(DesktopMappingTest, SettingChangedMidStrokeTakesEffectBetweenStrokes) {
    host::DesktopSettingsStore store;
    struct Collect : host::MessageSink {
        std::vector<float> xs;
        void Deliver(const host::PenMessage& pen, const BMessage&) override { xs.push_back(pen.x); }
    } collect;
    host::DesktopSink sink(&store, &collect);
    auto pen = [&sink](uint32 what, int32 buttons) {
        BMessage m(what);
        m.AddInt32("buttons", buttons);
        m.AddFloat("x", 0.2f);
        m.AddFloat("y", 0.5f);
        host::deliver(sink, m);
    };
    auto turn = [&store](int32 rotation) {
        BMessage m(CONTROL_DESKTOP_ROTATION);
        m.AddInt32("value", rotation);
        ASSERT_EQ(store.Control(&m), B_OK);
    };
    pen(B_MOUSE_DOWN, 1);
    turn(180);
    pen(B_MOUSE_MOVED, 1);
    pen(B_MOUSE_DOWN, 3);   // a second button joins: still the same stroke
    pen(B_MOUSE_UP, 0);     // the release lands where the stroke was drawn
    pen(B_MOUSE_MOVED, 0);  // the stroke is over: turned half round
    pen(B_MOUSE_DOWN, 1);
    turn(0);
    pen(B_MOUSE_UP, 0);
    pen(B_MOUSE_MOVED, 0);
    const std::vector<float> want = {0.2f, 0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f, 0.2f};
    ASSERT_EQ(collect.xs.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(collect.xs[i], want[i], 1e-6) << "message " << i;

    // A tablet replaced mid-stroke ends it: its releases came with it.
    pen(B_MOUSE_DOWN, 1);
    turn(180);
    sink.TabletReplaced();
    pen(B_MOUSE_MOVED, 0);
    EXPECT_NEAR(collect.xs.back(), 0.8f, 1e-6);
}

platform::DetectionReport found(const char* family, const char* model, float maxX, float maxY) {
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kFound;
    report.family = family;
    report.model = model;
    report.maxX = maxX;
    report.maxY = maxY;
    return report;
}

// The tablet's real size: its range over the resolution its model's or family's size
// gives, so the aspect is the range's.
TEST(TabletSizeTest, RangeOverTheModelsOrTheFamilysResolution) {
    const struct {
        platform::DetectionReport report;
        double width, height;  // mm
    } cases[] = {
        {found("UD", "~#UD-1212-R00,V1.1-4", 15240, 15240), 304.8, 304.8},
        // The model names its inches: 12 x 18, the longer along the longer range.
        {found("UD", "~#UD-1218-R,V1.3", 22860, 15240), 457.2, 304.8},
        {found("UD", "~#UD-0608-R,V1.0", 10160, 7620), 203.2, 152.4},
        // A UD that names no size is a UD-1212.
        {found("UD", "~#SD-420,V1.0", 15240, 15240), 304.8, 304.8},
        {found("KT", "~#KT-0405-R,V1.0", 10206, 7422), 127.0, 127.0 * 7422 / 10206},
        {found("Graphire", "~#ET-0405-R,V1.0", 1020, 742), 127.0, 127.0 * 742 / 1020},
        {found("PenPartner", "~#CT-0045R,V1.3-5,", 5040, 3780), 101.6, 76.2},
        {found("USB", "Wacom Graphire", 10206, 7422), 127.0, 127.0 * 7422 / 10206},
        {found("USB-PenPartner", "Wacom PenPartner", 5040, 3780), 101.6, 76.2},
        // A portrait range keeps its aspect too.
        {found("PenPartner", "~#CT-0045R", 3780, 5040), 76.2, 101.6},
        // No family known: 8 in along the longer side; no range: the size as it stands.
        {found("Other", "?", 2000, 1000), 203.2, 101.6},
        {found("KT", "~#KT", 0, 0), 127.0, 127.0 * 3.64 / 5},
    };
    for (const auto& c : cases) {
        host::TabletSize size = host::tablet_size(c.report);
        EXPECT_NEAR(size.width, c.width, 0.01) << c.report.family << " " << c.report.model;
        EXPECT_NEAR(size.height, c.height, 0.01) << c.report.family << " " << c.report.model;
    }
}

// Every family and USB form has its size: none falls to the unknown 8 inches, and the
// virtual tablet of each keeps the range's aspect within 1 %, turned or not.
TEST(TabletSizeTest, EveryFamilyHasItsSizeAndTheVirtualTabletItsAspect) {
    std::vector<platform::DetectionReport> reports;
    for (const serial_family& family : kSerialFamilyTable)
        reports.push_back(found(family.name, family.prefix, family.usualMaxX, family.usualMaxY));
    for (const usb_form& form : kUsbFormTable)
        reports.push_back(found(form.name, "Wacom", form.maxX, form.maxY));
    for (const platform::DetectionReport& report : reports) {
        host::TabletSize size = host::tablet_size(report);
        EXPECT_NE(std::max(size.width, size.height), 203.2) << report.family;
        double range = static_cast<double>(report.maxX) / report.maxY;
        for (int32 rotation : {0, 90, 180, 270}) {
            DesktopMapping mapping(settings(rotation), {}, size.width, size.height);
            host::PenAxes axes = host::pen_axes(mapping.DesktopSize());
            double aspect = static_cast<double>(axes.axes[0].maximum) / axes.axes[1].maximum;
            double want = rotation % 180 == 0 ? range : 1 / range;
            EXPECT_NEAR(aspect / want, 1, 0.01) << report.family << " at " << rotation;
            EXPECT_EQ(axes.axes[0].resolution, axes.axes[1].resolution) << report.family;
            EXPECT_EQ(mapping.Tablet(), size) << report.family;
        }
    }

    // The store's mappings carry the size of the tablet the sink heard found, through
    // every change of the settings.
    host::DesktopSettingsStore store;
    host::MessageSink nothing;
    host::DesktopSink sink(&store, &nothing);
    EXPECT_EQ(store.Mapping().Tablet(), host::TabletSize());
    EXPECT_EQ(store.Mapping().DesktopSize(), host::kUnknownTabletSize);
    sink.Detected(found("UD", "~#UD-1218", 22860, 15240));
    BMessage turn(CONTROL_DESKTOP_ROTATION);
    turn.AddInt32("value", 90);
    ASSERT_EQ(store.Control(&turn), B_OK);
    EXPECT_NEAR(store.Mapping().Tablet().width, 457.2, 0.01);
    EXPECT_NEAR(store.Mapping().DesktopSize().width, 304.8, 0.01);
}

}  // namespace
