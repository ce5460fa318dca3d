#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <platform/Detection.h>

#include "Tablet.h"

namespace {

// Reaches the decoded record and the packet buffer the reader would fill.
class OpenTablet : public Tablet {
public:
    using Tablet::Tablet;
    tablet_position& Position() { return fPosition; }
    BLocker* Locker() { return fLocker; }
    void SetType(uint32 type) { fType = type; }
    // Hands the report over as the reader does.
    void SetPacket(std::initializer_list<uint8> bytes) {
        uint8 report[16] = {};
        memcpy(report, bytes.begin(), bytes.size());
        ASSERT_TRUE(HandOver(report));
    }
    void SetMaxPressure(float max) { fMaxPressure = max; }
    using Tablet::MarkLost;
};

TEST(TabletObject, FreshObject) {
    OpenTablet tablet("/dev/ports/serial3");
    EXPECT_FALSE(tablet.IsValid());
    EXPECT_EQ(tablet.Threshold(), 0.1f);
    EXPECT_EQ(tablet.GetRect(), BRect(0, 0, -1, -1));
    EXPECT_EQ(tablet.WheelX(), 0.0f);
    tablet.Start();  // not detected: no thread, nothing written
    tablet.Stop();
    // Before the reader hands a report over there is nothing to decode.
    tablet.SetType(TABLET_UD);
    tablet.Position().x = 7;
    EXPECT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Position().x, 7);
}

TEST(TabletObject, PointNormalisesOverTheRectangle) {
    OpenTablet tablet("x");
    tablet.SetRect(BRect(0, 0, 1020, 742));
    tablet.Position().x = 510;
    tablet.Position().y = 371;
    BPoint p = tablet.Point();
    EXPECT_EQ(p.x, static_cast<float>(510.0 / 1021.0));
    EXPECT_EQ(p.y, static_cast<float>(371.0 / 743.0));

    tablet.SetRect(BRect(0, 0, 99, 99));
    tablet.SetScale(2, 3);
    tablet.Position().x = 50;
    tablet.Position().y = 50;
    EXPECT_EQ(tablet.Point(), BPoint(1.0f, 1.5f));
    tablet.Position().x = -10;  // outside: not clamped
    EXPECT_LT(tablet.Point().x, 0.0f);
}

TEST(TabletObject, PointOfAnUndetectedTabletIsNotFinite) {
    OpenTablet tablet("x");
    tablet.Position().x = 0;
    tablet.Position().y = 5;
    BPoint p = tablet.Point();
    EXPECT_TRUE(std::isnan(p.x));
    EXPECT_TRUE(std::isinf(p.y));
}

TEST(TabletObject, PressureWheelAndTilt) {
    OpenTablet tablet("x");
    tablet.Position().pressure = 128;
    EXPECT_EQ(tablet.Pressure(), 0.5f);
    tablet.SetMaxPressure(512);
    tablet.Position().pressure = 512;
    EXPECT_EQ(tablet.Pressure(), 1.0f);

    // A puck report's wheel byte: a signed count of notches, two's complement (bit 7
    // for the negative way), so N notches either way are N.
    tablet.SetType(TABLET_USB);
    struct {
        uint8 wheel;
        float expected;
    } wheels[] = {{0x01, 1.0f},    {0xFF, -1.0f},  {0xFD, -3.0f}, {0x03, 3.0f},
                  {0x80, -128.0f}, {0x7F, 127.0f}, {0x00, 0.0f}};
    for (auto& w : wheels) {
        tablet.SetPacket({0x02, 0xD0, 0, 0, 0, 0, w.wheel, 0});
        ASSERT_EQ(tablet.Update(), 0);
        EXPECT_EQ(tablet.WheelY(), w.expected) << std::hex << int{w.wheel};
    }

    tablet.Position().tilt_x = 5;
    tablet.Position().tilt_x_positive = false;
    tablet.Position().tilt_y = 7;
    tablet.Position().tilt_y_positive = true;
    EXPECT_EQ(tablet.Tilt(), BPoint(-5.0f, 7.0f));
}

TEST(TabletObject, UpdateDecodesTheNewestPacket) {
    OpenTablet tablet("x");
    tablet.SetType(TABLET_UD);
    tablet.SetPacket({0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x40});
    EXPECT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Position().x, 130);
    EXPECT_EQ(tablet.Buttons(), 1);
    EXPECT_TRUE(tablet.Proximity());
    EXPECT_TRUE(tablet.Stylus());

    tablet.SetType(TABLET_NONE);
    tablet.SetPacket({0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x40});
    EXPECT_EQ(tablet.Update(), -1);
}

// A report is decoded once. A pass that finds no new report changes nothing, so a
// wheel notch does not go on scrolling; reports that came since the last pass all
// count.
TEST(TabletObject, EachReportIsDecodedOnce) {
    OpenTablet tablet("x");
    tablet.SetType(TABLET_USB);
    const std::initializer_list<uint8> notchForward = {0x02, 0xD1, 0x10, 0, 0x20, 0, 0x01, 0};
    tablet.SetPacket(notchForward);
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.WheelY(), 1.0f);
    EXPECT_EQ(tablet.Buttons(), 1);

    tablet.Position().buttons = 5;  // anything a decode would overwrite
    for (int pass = 0; pass < 3; pass++) {
        EXPECT_EQ(tablet.Update(), 0);
        EXPECT_EQ(tablet.WheelY(), 0.0f) << "pass " << pass;
        EXPECT_EQ(tablet.Buttons(), 5) << "pass " << pass;
    }

    // Two notches between two passes: both count; the state is the newest report's.
    tablet.SetPacket(notchForward);
    tablet.SetPacket({0x02, 0xD2, 0x10, 0, 0x20, 0, 0x01, 0});
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.WheelY(), 2.0f);
    EXPECT_EQ(tablet.Buttons(), 2);

    // More than are kept: the oldest go, the newest count.
    for (uint32 i = 0; i < Tablet::kReportsKept + 10; i++)
        tablet.SetPacket(notchForward);
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.WheelY(), static_cast<float>(Tablet::kReportsKept));
}

// When the tablet says the pen has left, nothing the pen held stays pressed: the next
// pass sends the releases.
TEST(TabletObject, PenLeavingReleasesWhatItHeld) {
    OpenTablet tablet("x");
    tablet.SetType(TABLET_USB);
    tablet.SetPacket({0x02, 0x92, 0x10, 0, 0x20, 0, 0x00, 0x01});  // side button, pressure
    ASSERT_EQ(tablet.Update(), 0);
    ASSERT_EQ(tablet.Buttons(), 2);
    tablet.SetPacket({0x02, 0x00, 0, 0, 0, 0, 0, 0});  // away
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_FALSE(tablet.Proximity());
    EXPECT_EQ(tablet.Buttons(), 0);
    EXPECT_EQ(tablet.Pressure(), 0.0f);
    EXPECT_EQ(tablet.Position().x, 16) << "the place stays where the pen left";

    EXPECT_FALSE(tablet.Lost()) << "the pen left; the tablet is there";

    // A tablet found gone: the next Update releases and says so, once.
    tablet.SetPacket({0x02, 0x92, 0x10, 0, 0x20, 0, 0x00, 0x01});
    tablet.MarkLost();
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Buttons(), 0);
    EXPECT_TRUE(tablet.Lost());
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_FALSE(tablet.Lost());

    tablet.SetType(TABLET_UD);
    tablet.SetPacket({0xE0, 0x01, 0x02, 0x10, 0x03, 0x04, 0x40});  // in, side button
    ASSERT_EQ(tablet.Update(), 0);
    ASSERT_EQ(tablet.Buttons(), 2);
    tablet.SetPacket({0xA0, 0x01, 0x02, 0x10, 0x03, 0x04, 0x40});  // out, the bits still set
    ASSERT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Buttons(), 0);
}

struct HoldArgs {
    BLocker* lock;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

int32 hold_lock(void* data) {
    auto* args = static_cast<HoldArgs*>(data);
    args->lock->Lock();
    args->held = true;
    while (!args->release)
        snooze(1000);
    args->lock->Unlock();
    return 0;
}

TEST(TabletObject, UpdateGivesUpOnAHeldLock) {
    OpenTablet tablet("x");
    tablet.SetType(TABLET_UD);
    tablet.SetPacket({0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x40});
    tablet.Position().x = 999;

    HoldArgs args{tablet.Locker()};
    thread_id holder = spawn_thread(hold_lock, "lock holder", 10, &args);
    resume_thread(holder);
    while (!args.held)
        snooze(1000);
    EXPECT_EQ(tablet.Update(), 0);  // times out after 50 ms: nothing decoded
    EXPECT_EQ(tablet.Position().x, 999);
    args.release = true;
    wait_for_thread(holder, nullptr);

    EXPECT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Position().x, 130);
}

TEST(TabletObject, LongPortNamesStayInTheirBuffer) {
    std::string name(300, 'p');
    OpenTablet tablet(name.c_str());
    EXPECT_FALSE(tablet.Init());  // a serial name that opens nothing
}

// The tablet tells the host when a tool comes in, as what, and when it leaves: the
// eraser end is a proximity that begins with bit 4, the puck the report's own; bit 4
// later in a pen's proximity is its switch. A form with an eraser bit names the tool
// in every report.
TEST(TabletObject, ToldProximityAndTheToolDecidedAsItBegins) {
    std::vector<std::string> told;
    // Taken away however the test ends, as it points at `told`.
    struct Unobserve {
        ~Unobserve() { platform::set_proximity_observer(nullptr); }
    } unobserve;
    platform::set_proximity_observer([&told](const platform::ProximityReport& report) {
        const char* tools[] = {"pen", "eraser", "puck"};
        told.push_back(std::string(report.inProximity ? "in " : "out ") +
                       tools[static_cast<int>(report.tool)]);
    });
    OpenTablet tablet("x");
    tablet.SetRect(BRect(0, 0, 100, 100));
    tablet.SetType(TABLET_USB);
    struct Case {
        const char* what;
        std::initializer_list<uint8> report;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"the eraser end hovers in: bit 4 first", {2, 0x94, 50, 0, 50, 0, 0, 0}, {"in eraser"}},
        {"and touches", {2, 0x95, 50, 0, 50, 0, 0x10, 0}, {}},
        {"it leaves", {2, 0x00, 0, 0, 0, 0, 0, 0}, {"out eraser"}},
        {"the pen comes in", {2, 0x90, 60, 0, 50, 0, 0, 0}, {"in pen"}},
        {"bit 4 now is its switch", {2, 0x94, 60, 0, 50, 0, 0, 0}, {}},
        {"hovering still says nothing", {2, 0x90, 60, 0, 50, 0, 0, 0}, {}},
        {"a report out of proximity", {2, 0x80, 60, 0, 50, 0, 0, 0}, {"out pen"}},
        {"the puck", {2, 0xD0, 60, 0, 50, 0, 0, 0}, {"in puck"}},
        {"a pen's report in the puck's proximity: another tool",
         {2, 0x90, 0, 0, 0, 0, 0, 0},
         {"out puck", "in pen"}},
    };
    for (const Case& c : cases) {
        told.clear();
        tablet.SetPacket(c.report);
        ASSERT_EQ(tablet.Update(), 0) << c.what;
        EXPECT_EQ(told, c.want) << c.what;
        EXPECT_FALSE(tablet.Eraser()) << c.what;
    }
    told.clear();
    tablet.MarkLost();
    tablet.Update();
    EXPECT_EQ(told, std::vector<std::string>({"out pen"})) << "lost";

    // The first USB tablets' eraser bit names the tool, however the proximity began.
    tablet.SetType(TABLET_USB_PENPARTNER);
    const Case named[] = {
        {"the eraser touching in its first report", {2, 10, 0, 10, 0, 0x20, 0x10}, {"in eraser"}},
        {"the pen's tip", {2, 10, 0, 10, 0, 0x00, 0x10}, {"out eraser", "in pen"}},
        {"the pen's side switch", {2, 10, 0, 10, 0, 0x40, 0x81}, {}},
    };
    for (const Case& c : named) {
        told.clear();
        tablet.SetPacket(c.report);
        ASSERT_EQ(tablet.Update(), 0) << c.what;
        EXPECT_EQ(told, c.want) << c.what;
    }
    tablet.SetPacket({2, 10, 0, 10, 0, 0x20, 0x10});
    tablet.Update();
    EXPECT_TRUE(tablet.Eraser());
    EXPECT_EQ(tablet.Buttons(), 5);

    // Several reports in one pass: out and in again as another tool is both.
    tablet.SetType(TABLET_USB);
    tablet.SetPacket({2, 0x00, 0, 0, 0, 0, 0, 0});
    tablet.Update();
    tablet.SetPacket({2, 0x90, 0, 0, 0, 0, 0, 0});
    tablet.Update();
    told.clear();
    tablet.SetPacket({2, 0x00, 0, 0, 0, 0, 0, 0});
    tablet.SetPacket({2, 0x94, 0, 0, 0, 0, 0, 0});
    tablet.Update();
    EXPECT_EQ(told, std::vector<std::string>({"out pen", "in eraser"}));
}

}  // namespace
