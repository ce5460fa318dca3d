// The pure halves of the desktop's own features: shortcuts, the output's part and shape,
// the pen as a mouse, the monitors the kernel shows.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <platform/PrivateDir.h>
#include "DesktopSettings.h"
#include "desktop/DesktopMapping.h"
#include "desktop/Monitors.h"
#include "desktop/MouseTranslator.h"
#include "desktop/OutputArea.h"
#include "desktop/RelativeMotion.h"
#include "desktop/Shortcut.h"
#include "desktop/ShortcutKeys.h"

namespace {

using host::Shortcut;

// Case and the spaces around names are dropped, and plain "ctrl", "shift", "alt" and "super" mean
// the left-hand key. Formatting gives one spelling, so " alt + f4 " comes back as "alt+f4".
TEST(Shortcut, NamesBecomeKeysInTheirOrderAndReadBack) {
    struct Case {
        const char* text;
        std::vector<uint16_t> keys;
        const char* formatted;
    } cases[] = {
        {"ctrl+z", {KEY_LEFTCTRL, KEY_Z}, "ctrl+z"},
        {"CTRL+Shift+Z", {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_Z}, "ctrl+shift+z"},
        {"shift", {KEY_LEFTSHIFT}, "shift"},
        {" alt + f4 ", {KEY_LEFTALT, KEY_F4}, "alt+f4"},
        {"super+leftbrace", {KEY_LEFTMETA, KEY_LEFTBRACE}, "super+leftbrace"},
        {"rightctrl+space", {KEY_RIGHTCTRL, KEY_SPACE}, "rightctrl+space"},
    };
    for (const Case& c : cases) {
        Shortcut s;
        std::string error;
        ASSERT_TRUE(host::parse_shortcut(c.text, &s, &error)) << c.text << ": " << error;
        EXPECT_EQ(s.keys, c.keys) << c.text;
        EXPECT_EQ(host::format_shortcut(s), c.formatted);
        Shortcut again;
        // The formatted text has to parse to the same keys, or a shortcut written out and read
        // again would change.
        ASSERT_TRUE(host::parse_shortcut(host::format_shortcut(s), &again, &error));
        EXPECT_EQ(again, s);
    }
}

TEST(Shortcut, RefusalsSayWhatIsWrongAndKeepTheOldValue) {
    // The text is split at each plus sign, so two in a row, or one at either end, leave an empty
    // name. Semicolons split nothing, which is why the refusal quotes "z;rm" whole. "44" is
    // refused although it is the number of KEY_Z: only names count. The last but one has seven
    // keys, one over the limit.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "no keys"},
        {"  ", "no keys"},
        {"ctrl++z", "empty key name"},
        {"ctrl+", "empty key name"},
        {"+z", "empty key name"},
        {"ctrl+frobnicate", "\"frobnicate\""},
        {"btn_left", "\"btn_left\""},  // a button, not a key
        {"KEY_Z", "\"KEY_Z\""},        // the name goes without its prefix
        {"44", "\"44\""},
        {"ctrl+z+ctrl", "twice"},
        {"reserved", "\"reserved\""},
        {"a+b+c+d+e+f+g", "more than 6"},
        {"ctrl+z;rm", "\"z;rm\""},
    };
    for (const Case& c : cases) {
        // Starts with a key in it, so a parser that writes its result before it has checked the
        // whole text is caught.
        Shortcut s{{KEY_A}};
        std::string error;
        EXPECT_FALSE(host::parse_shortcut(c.text, &s, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(s.keys, std::vector<uint16_t>{KEY_A}) << c.text;
    }
}

TEST(OutputArea, PositionsLandInTheOutputsPart) {
    struct Case {
        // Left, top, right and bottom as fractions of the whole desktop. A position is scaled by
        // the part's size and moved by its corner: 0.5 in a part from 0.25 to 0.75 gives 0.25 +
        // 0.5 * 0.5 = 0.5.
        float output[4];
        float x, y, wantX, wantY;
    } cases[] = {
        {{0, 0, 1, 1}, 0.3f, 0.7f, 0.3f, 0.7f},
        {{0.5f, 0, 1, 1}, 0, 0, 0.5f, 0},  // the right monitor of two: left edge at half
        {{0.5f, 0, 1, 1}, 1, 1, 1, 1},
        {{0, 0, 0.5f, 1}, 0.5f, 0.5f, 0.25f, 0.5f},
        {{0.25f, 0.5f, 0.75f, 1}, 0.5f, 0.5f, 0.5f, 0.75f},
    };
    for (const Case& c : cases) {
        float x = c.x, y = c.y;
        host::place_in_output(c.output, &x, &y);
        EXPECT_FLOAT_EQ(x, c.wantX);
        EXPECT_FLOAT_EQ(y, c.wantY);
    }
}

TEST(OutputArea, KeepingTheAspectTrimsTheAreaToTheOutputsShape) {
    struct Case {
        const char* what;
        // Left, top, right and bottom as fractions of the tablet. For 4:3 on 16:9 the height kept
        // is 1.3333 / 1.7778 = 0.75, so 0.125 goes from the top and as much from the bottom. In
        // the "part" case the half-high area keeps 0.5 * 0.75 = 0.375 around its own centre at
        // 0.75, from 0.5625 to 0.9375.
        float area[4];
        double mmW, mmH, pxW, pxH;
        float want[4];
    } cases[] = {
        // A 4:3 tablet on 16:9: the height is trimmed, centred.
        {"4:3 on 16:9", {0, 0, 1, 1}, 203.2, 152.4, 1920, 1080, {0, 0.125f, 1, 0.875f}},
        // A square tablet on 16:9.
        {"square on 16:9", {0, 0, 1, 1}, 304.8, 304.8, 1920, 1080, {0, 0.21875f, 1, 0.78125f}},
        // A 4:3 tablet on a portrait 9:16: the width goes.
        {"4:3 on 9:16", {0, 0, 1, 1}, 200, 150, 1080, 1920, {0.2890625f, 0, 0.7109375f, 1}},
        // Already the right shape: nothing changes.
        {"4:3 on 4:3", {0, 0, 1, 1}, 200, 150, 1024, 768, {0, 0, 1, 1}},
        // A part of the tablet keeps its own centre.
        {"part", {0.5f, 0.5f, 1, 1}, 200, 150, 1920, 1080, {0.5f, 0.5625f, 1, 0.9375f}},
        // No size known: left alone.
        {"no size", {0, 0, 1, 1}, 0, 150, 1920, 1080, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        // A copy, because the function trims the area in place.
        float area[4] = {c.area[0], c.area[1], c.area[2], c.area[3]};
        host::keep_output_aspect(area, c.mmW, c.mmH, c.pxW, c.pxH);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(area[i], c.want[i], 1e-5) << c.what << " [" << i << "]";
        // Without a width there is no shape to compare; that case only has to come back unchanged.
        if (c.mmW > 0) {
            // The area's shape in millimetres must equal the output's in pixels: 203.2 / (0.75 *
            // 152.4) is 1.7778, as is 1920 / 1080.
            double shape = (area[2] - area[0]) * c.mmW / ((area[3] - area[1]) * c.mmH);
            EXPECT_NEAR(shape, c.pxW / c.pxH, 1e-4) << c.what;
        }
    }
}

TEST(RelativeMotion, MovesByTheDistanceTravelledNeverByWhereThePenIs) {
    host::RelativeMotion motion(200, 150, 1);
    // Not zero to begin with, so a first Move that left them unwritten would be seen.
    int32_t dx = 7, dy = 7;
    motion.Move(0.5f, 0.5f, &dx, &dy);  // coming in moves nothing
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // At speed 1 a millimetre is 10 counts, and a hundredth of the 200 mm width is 2 mm, so 20.
    // The tolerance of 1 allows for a fraction that is held back for the next move.
    motion.Move(0.51f, 0.5f, &dx, &dy);  // 2 mm right
    EXPECT_NEAR(dx, 20, 1);
    EXPECT_EQ(dy, 0);
    motion.Move(0.51f, 0.49f, &dx, &dy);  // 1.5 mm up
    // What x may still hold as a fraction must not come out in a move that is purely vertical.
    EXPECT_EQ(dx, 0);
    EXPECT_NEAR(dy, -15, 1);
    // After a reset the next position is only a new starting point. Without it, going from 0.51 to
    // 0.9 would throw the pointer 78 mm, or 780 counts, to the right.
    motion.Reset();  // lifted, and put down far away
    motion.Move(0.9f, 0.1f, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST(RelativeMotion, SlowStrokesCarryTheirFractionsAndSpeedScales) {
    host::RelativeMotion slow(200, 150, 1);
    int32_t dx = 0, dy = 0, total = 0;
    slow.Move(0, 0, &dx, &dy);
    // 1000 steps of 0.02 mm: each less than a count, 200 counts in all.
    for (int i = 1; i <= 1000; ++i) {
        // Each step is worth 0.2 counts and would round to nothing alone; the sum reaches 200 only
        // if the remainders are kept. The position comes from i rather than by adding up, so float
        // errors don't pile up.
        slow.Move(static_cast<float>(i) * 0.0001f, 0, &dx, &dy);
        total += dx;
    }
    EXPECT_NEAR(total, 200, 1);
    host::RelativeMotion fast(200, 150, 2.5);
    fast.Move(0, 0, &dx, &dy);
    fast.Move(0.1f, 0.1f, &dx, &dy);  // 20 mm by 15 mm
    // 20 mm at 10 counts each and speed 2.5 make 500; 15 mm make 375.
    EXPECT_NEAR(dx, 500, 1);
    EXPECT_NEAR(dy, 375, 1);
}

// Builds a directory laid out like the kernel's /sys/class/drm, one subdirectory for each
// connector, so the monitors found are the test's and not the machine's. The mapping test at the
// end of the file uses it too.
class MonitorsTest : public ::testing::Test {
protected:
    void Connector(const std::string& name, const std::string& status, const std::string& modes) {
        std::filesystem::path dir = fRoot / name;
        std::filesystem::create_directories(dir);
        // The temporary streams close at the end of each statement, so the files are complete
        // before anything reads the directory.
        std::ofstream(dir / "status") << status << "\n";
        std::ofstream(dir / "modes") << modes;
    }
    // Two entries that are not connectors, a card's own directory and a plain file. The scan has
    // to pass over both.
    void SetUp() override {
        std::filesystem::create_directories(fRoot / "card0");
        std::ofstream(fRoot / "version") << "drm 1.1.0\n";
    }
    platform::PrivateDir fDir{"drm"};
    // Declared after fDir because it is built from its path.
    std::filesystem::path fRoot{fDir.Path()};
};

TEST_F(MonitorsTest, ConnectedMonitorsSideBySideInTheConnectorsOrder) {
    // Two modes: the first one listed is taken as the monitor's size.
    Connector("card0-eDP-1", "connected", "1920x1080\n1280x720\n");
    Connector("card0-HDMI-A-1", "connected", "2560x1440\n");
    Connector("card0-DP-1", "disconnected", "");
    auto monitors = host::connected_monitors(fRoot.string());
    ASSERT_EQ(monitors.size(), 2u);
    // First although it was created second: the order doesn't depend on creation, and in byte
    // order capitals come before small letters. The "card0-" prefix is gone from the name.
    EXPECT_EQ(monitors[0].name, "HDMI-A-1");
    EXPECT_EQ(monitors[1].name, "eDP-1");
    EXPECT_EQ(monitors[1].width, 1920);
    EXPECT_EQ(monitors[1].height, 1080);

    float output[4] = {0, 0, 1, 1};
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(host::monitor_output(monitors, "eDP-1", output, &w, &h, &error)) << error;
    // The monitors stand side by side, 2560 + 1920 = 4480 pixels wide, and eDP-1 begins where
    // HDMI-A-1 ends.
    EXPECT_NEAR(output[0], 2560.0 / 4480, 1e-6);
    EXPECT_FLOAT_EQ(output[2], 1);
    EXPECT_FLOAT_EQ(output[1], 0);
    // Heights are measured against the tallest monitor, and the tops are level: 1080 of 1440 ends
    // at 0.75.
    EXPECT_NEAR(output[3], 1080.0 / 1440, 1e-6);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

TEST_F(MonitorsTest, AMonitorThatIsNotThereIsSaidWithThoseThatAre) {
    Connector("card0-HDMI-A-1", "connected", "1920x1080\n");
    Connector("card0-DP-1", "disconnected", "");
    auto monitors = host::connected_monitors(fRoot.string());
    float output[4] = {0, 0, 1, 1};
    int w = 0, h = 0;
    std::string error;
    // DP-1 has a connector but nothing plugged in, so it is refused like an unknown name, and the
    // error lists what could be chosen instead.
    EXPECT_FALSE(host::monitor_output(monitors, "DP-1", output, &w, &h, &error));
    EXPECT_NE(error.find("connected: HDMI-A-1"), std::string::npos) << error;
    // A failure leaves the caller's output as it was, here the whole desktop.
    EXPECT_FLOAT_EQ(output[2], 1);
    // A directory that doesn't exist gives an empty list, not an exception.
    EXPECT_TRUE(host::connected_monitors((fRoot / "none").string()).empty());
    EXPECT_FALSE(host::monitor_output({}, "DP-1", output, &w, &h, &error));
    EXPECT_NE(error.find("shows none"), std::string::npos) << error;
}

}  // namespace

namespace {

using host::EvdevEvent;

// A message holding only buttons and a position. The bits in `has` say which fields count, so
// pressure, wheel and the others are marked absent.
host::PenMessage pen(uint32 what, int32 buttons, float x = 0.5f, float y = 0.5f) {
    host::PenMessage m;
    m.what = what;
    m.buttons = buttons;
    m.x = x;
    m.y = y;
    m.has = host::PenMessage::kButtons | host::PenMessage::kPosition;
    return m;
}

// Keeps only the key and button events, as code and value with 1 for down and 0 for up, in the
// order they were sent. Motion and sync events are dropped, so tests that care about them look at
// the raw list.
std::vector<std::pair<uint16_t, int32_t>> keys_of(const std::vector<EvdevEvent>& events) {
    std::vector<std::pair<uint16_t, int32_t>> keys;
    for (const EvdevEvent& e : events)
        if (e.type == EV_KEY)
            keys.push_back({e.code, e.value});
    return keys;
}

TEST(ShortcutKeys, AButtonsKeysGoDownInOrderAndUpInReverse) {
    host::ShortcutKeys keys;
    Shortcut shortcuts[3];
    std::string error;
    ASSERT_TRUE(host::parse_shortcut("ctrl+z", &shortcuts[1], &error));
    ASSERT_TRUE(host::parse_shortcut("ctrl+shift+z", &shortcuts[2], &error));
    keys.Set(shortcuts);
    // A shortcut's index is its button's bit: 1 is bit value 2 and 2 is bit value 4, together 6.
    // Index 0, the tip, was left empty and so is not in the mask.
    EXPECT_EQ(keys.Mask(), 6);

    std::vector<EvdevEvent> out;
    // Buttons() takes the full set now held, not what changed; it works out the difference from
    // the call before. Events are appended to the list, hence the clearing between steps.
    keys.Buttons(1 | 2, &out);  // the tip is no shortcut's: only the side switch's keys
    using K = std::vector<std::pair<uint16_t, int32_t>>;
    EXPECT_EQ(keys_of(out), (K{{KEY_LEFTCTRL, 1}, {KEY_Z, 1}}));
    EXPECT_EQ(out.back().type, EV_SYN);
    out.clear();
    keys.Buttons(1 | 2, &out);  // nothing changed: no frame
    EXPECT_TRUE(out.empty());
    keys.Buttons(1 | 2 | 4, &out);  // shares ctrl and z: only shift goes down
    EXPECT_EQ(keys_of(out), (K{{KEY_LEFTSHIFT, 1}}));
    out.clear();
    // Button 2 is let go while 4 is still held. Releasing its keys blindly would break
    // ctrl+shift+z in the middle, so a key goes up only when no held button needs it.
    keys.Buttons(4, &out);  // ctrl and z stay down for button 4's shortcut
    EXPECT_TRUE(keys_of(out).empty());
    EXPECT_TRUE(out.empty());
    keys.Buttons(0, &out);
    // The reverse of ctrl+shift+z as it is written, not of the order the keys went down, which was
    // ctrl, z, shift.
    EXPECT_EQ(keys_of(out), (K{{KEY_Z, 0}, {KEY_LEFTSHIFT, 0}, {KEY_LEFTCTRL, 0}}));
    out.clear();
    keys.Buttons(2, &out);
    // Releases what is held without a button message, for when none will come. Both steps append
    // to one list, so it shows the press and the release together.
    keys.ReleaseAll(&out);
    EXPECT_EQ(keys_of(out), (K{{KEY_LEFTCTRL, 1}, {KEY_Z, 1}, {KEY_Z, 0}, {KEY_LEFTCTRL, 0}}));
}

TEST(MouseTranslator, ThePenMovesAndClicksAsAMouse) {
    host::MouseTranslator mouse;
    mouse.SetMotion(200, 150, 1);
    std::vector<EvdevEvent> out;
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.5f, 0.5f), &out);  // coming in moves nothing
    EXPECT_TRUE(out.empty());
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.55f, 0.5f), &out);  // 10 mm right
    // One REL_X and the sync: an axis that didn't move sends no event. 0.05 of 200 mm is 10 mm, or
    // 100 counts.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, REL_X);
    EXPECT_NEAR(out[0].value, 100, 1);
    EXPECT_EQ(out[1].type, EV_SYN);
    out.clear();
    mouse.Translate(pen(B_MOUSE_DOWN, 1, 0.55f, 0.5f), &out);
    using K = std::vector<std::pair<uint16_t, int32_t>>;
    EXPECT_EQ(keys_of(out), (K{{BTN_LEFT, 1}}));
    out.clear();
    // The buttons field says 3, but only down and up messages are heeded for buttons, so no right
    // click comes of it.
    mouse.Translate(pen(B_MOUSE_MOVED, 3, 0.55f, 0.5f), &out);  // a move changes no button
    EXPECT_TRUE(out.empty());
    mouse.Translate(pen(B_MOUSE_DOWN, 1 | 4, 0.55f, 0.5f), &out);
    // Button 4 is the middle one. The left is already down and isn't sent again.
    EXPECT_EQ(keys_of(out), (K{{BTN_MIDDLE, 1}}));
    EXPECT_TRUE(mouse.Holding());
    out.clear();
    // Also forgets the last position, so the next message is a starting point, as the move after
    // it checks.
    mouse.ReleaseAll(&out);
    EXPECT_EQ(keys_of(out), (K{{BTN_LEFT, 0}, {BTN_MIDDLE, 0}}));
    EXPECT_FALSE(mouse.Holding());
    out.clear();
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.1f, 0.1f), &out);  // after a release: from here
    EXPECT_TRUE(out.empty());

    // A tablet that tells its proximity: out, a message at the place it left moves
    // nothing, and in again elsewhere neither.
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.2f, 0.1f), &out);
    out.clear();
    // From here until the pen is back, positions are ignored. Coming in at 0.9 must start afresh,
    // or the jump from 0.2 would be 140 mm across, 1400 counts.
    mouse.ProximityOut();
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.2f, 0.1f), &out);
    mouse.ProximityIn();
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.9f, 0.9f), &out);
    EXPECT_TRUE(out.empty());
    mouse.Translate(pen(B_MOUSE_MOVED, 0, 0.95f, 0.9f), &out);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0].value, 100, 1);
    out.clear();

    host::PenMessage wheel;
    wheel.what = B_MOUSE_WHEEL_CHANGED;
    // The sign turns over on the way: a negative wheelY means up, while a positive REL_WHEEL does.
    wheel.wheelY = -3;
    wheel.has = host::PenMessage::kWheel;
    mouse.Translate(wheel, &out);
    // The wheel event and a sync at the least; only the first event is pinned down.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].code, REL_WHEEL);
    EXPECT_EQ(out[0].value, 3);  // three notches up scroll up
}

}  // namespace

namespace {

TEST(DesktopMappingFeatures, OutputAspectRelativeAndTheErasersCurve) {
    // For "an area in an output", 0.75 is the middle of the area from 0.5 to 1, so it becomes 0.5
    // and then 0.25 in the left half of the output. For "keep aspect", 0.1 lies above the band
    // that starts at 0.125 and is held at its edge, 0. Without an output size there is no shape to
    // keep, and the position passes unchanged.
    struct Case {
        const char* what;
        const char* lines;  // settings, as a row's parser reads each
        float x, y, wantX, wantY;
    } cases[] = {
        {"the right monitor of two", "output=0.5 0 1 1", 0, 0.3f, 0.5f, 0.3f},
        {"an area in an output", "area=0.5 0 1 1;output=0 0 0.5 1", 0.75f, 0.5f, 0.25f, 0.5f},
        // A 4:3 tablet (200 x 150 mm) on 1920 x 1080: the band above 0.125 is trimmed.
        {"keep aspect", "keep aspect=yes;output size=1920 1080", 0.5f, 0.1f, 0.5f, 0},
        {"keep aspect, the middle", "keep aspect=yes;output size=1920 1080", 0.5f, 0.5f, 0.5f,
         0.5f},
        // Turned a quarter the tablet is 150 x 200 mm: the sides are trimmed instead.
        {"keep aspect turned", "keep aspect=yes;output size=1920 1080;rotation=90", 0.5f, 0.5f,
         0.5f, 0.5f},
        {"keep aspect, no output size", "keep aspect=yes", 0.5f, 0.1f, 0.5f, 0.1f},
        // Relative: only turned; the area and the output are a position's, not a move's.
        {"relative", "mode=relative;area=0.5 0.5 1 1;output=0.5 0 1 1;rotation=180", 0.25f, 0.25f,
         0.75f, 0.75f},
    };
    for (const Case& c : cases) {
        DesktopSettings settings;
        std::string lines = c.lines;
        // Splits the case at semicolons and each line at its first equals sign. All of a case's
        // lines are parsed into the same settings, so they act together.
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find(';', at);
            // At the last line `end` is npos, which substr takes as everything that is left.
            std::string line = lines.substr(at, end == std::string::npos ? end : end - at);
            size_t eq = line.find('=');
            const DesktopSettingRow* row = find_desktop_row_by_key(line.substr(0, eq));
            ASSERT_NE(row, nullptr) << line;
            ASSERT_TRUE(row->parse(line.c_str() + eq + 1, &settings)) << line;
            at = end == std::string::npos ? lines.size() : end + 1;
        }
        // No monitors are given, because these outputs are written as fractions; the tablet is 200
        // by 150 mm.
        host::DesktopMapping mapping(settings, {}, 200, 150);
        float x = c.x, y = c.y;
        mapping.MapPosition(&x, &y);
        EXPECT_NEAR(x, c.wantX, 1e-5) << c.what;
        EXPECT_NEAR(y, c.wantY, 1e-5) << c.what;
    }
}

TEST(DesktopMappingFeatures, TheEraserTakesItsOwnCurveAndTheTipsWithoutOne) {
    DesktopSettings settings;
    ASSERT_TRUE(find_desktop_row_by_key("pressure curve")->parse("0 0.6 0.4 1", &settings));
    host::DesktopMapping tipOnly(settings);
    // No eraser curve has been set, so both ends of the pen use the tip's.
    EXPECT_FLOAT_EQ(tipOnly.MapPressure(0.5f, true), tipOnly.MapPressure(0.5f, false));
    EXPECT_GT(tipOnly.MapPressure(0.5f), 0.6f);  // soft
    ASSERT_TRUE(find_desktop_row_by_key("eraser pressure curve")->parse("0.6 0 1 0.4", &settings));
    host::DesktopMapping both(settings);
    // The eraser's curve must leave the tip's alone: the tip still gives what it gave before the
    // second curve was set. The two curves pull 0.5 in opposite directions, above 0.6 and below
    // 0.4, so a mix-up can't go unnoticed.
    EXPECT_FLOAT_EQ(both.MapPressure(0.5f, false), tipOnly.MapPressure(0.5f));
    EXPECT_LT(both.MapPressure(0.5f, true), 0.4f);  // firm
    // A message from the eraser end says so itself too.
    host::PenMessage pen;
    pen.pressure = 0.5f;
    pen.eraser = true;
    // The eraser field counts only with its bit set here, as pressure does.
    pen.has = host::PenMessage::kPressure | host::PenMessage::kEraser;
    EXPECT_FLOAT_EQ(both.Apply(pen).pressure, both.MapPressure(0.5f, true));
    EXPECT_FALSE(both.Identity());
}

TEST_F(MonitorsTest, AnOutputNamingAMonitorMapsToItsPartAndShape) {
    Connector("card0-DP-1", "connected", "1920x1080\n");
    Connector("card0-DP-2", "connected", "1280x1024\n");
    DesktopSettings settings;
    ASSERT_TRUE(find_desktop_row_by_key("output")->parse("monitor DP-2", &settings));
    ASSERT_TRUE(find_desktop_row_by_key("keep aspect")->parse("yes", &settings));
    host::DesktopMapping mapping(settings, host::connected_monitors(fRoot.string()), 200, 150);
    EXPECT_EQ(mapping.OutputError(), "");
    // DP-2 stands to the right of the 1920 pixels of DP-1, 3200 in all, so it begins at 0.6.
    EXPECT_NEAR(mapping.Output()[0], 1920.0 / 3200, 1e-6);
    EXPECT_NEAR(mapping.Output()[3], 1024.0 / 1080, 1e-6);  // tops level, the taller 1080
    // 5:4 from the monitor's own mode: a 4:3 tablet loses a little of its width.
    double shape = (mapping.Area()[2] - mapping.Area()[0]) * 200 /
                   ((mapping.Area()[3] - mapping.Area()[1]) * 150);
    // No output size was set, so the shape can only have come from the monitor. 1.25 against the
    // tablet's 1.3333 keeps 0.9375 of the width.
    EXPECT_NEAR(shape, 1280.0 / 1024, 1e-4);

    // Parsing the same row again replaces the earlier choice; keep aspect stays on.
    ASSERT_TRUE(find_desktop_row_by_key("output")->parse("monitor HDMI-A-1", &settings));
    host::DesktopMapping missing(settings, host::connected_monitors(fRoot.string()), 200, 150);
    EXPECT_NE(missing.OutputError().find("no connected monitor is called HDMI-A-1"),
              std::string::npos);
    // A monitor that isn't there doesn't stop the mapping: the error is kept for the caller to ask
    // for, and the pen covers the whole desktop.
    EXPECT_FLOAT_EQ(missing.Output()[0], 0);
    EXPECT_FLOAT_EQ(missing.Output()[2], 1);
}

}  // namespace
