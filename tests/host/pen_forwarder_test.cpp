// The forwarder between the run loop and the virtual tablet, over a writer that records.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "DesktopSettings.h"
#include "desktop/DesktopSink.h"
#include "desktop/PenForwarder.h"
#include "desktop/Shortcut.h"
#include "desktop/TabletWatch.h"
#include "evdev_support.h"
#include "test_support.h"

namespace {

using host::EvdevEvent;
using host::PenForwarder;
using test_support::wait_until;
using testing_support::describe;

class RecordingWriter : public host::EventWriter {
public:
    bool Write(const std::vector<EvdevEvent>& events) override {
        std::unique_lock<std::mutex> lock(fLock);
        fWriting = true;
        fChanged.notify_all();
        fChanged.wait(lock, [this] { return !fBlocked; });
        fEvents.insert(fEvents.end(), events.begin(), events.end());
        return fSucceed;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(fLock);
        return describe(fEvents);
    }
    bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }
    // Holds every write until Unblock, to stand for a device that does not take events.
    void Block() {
        std::lock_guard<std::mutex> lock(fLock);
        fBlocked = true;
    }
    void Unblock() {
        std::lock_guard<std::mutex> lock(fLock);
        fBlocked = false;
        fChanged.notify_all();
    }
    bool Writing() {
        std::lock_guard<std::mutex> lock(fLock);
        return fWriting;
    }
    void Fail() {
        std::lock_guard<std::mutex> lock(fLock);
        fSucceed = false;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<EvdevEvent> fEvents;
    bool fBlocked = false;
    bool fWriting = false;
    bool fSucceed = true;
};

BMessage pointer(uint32 what, float x, int32 buttons) {
    BMessage m(what);
    m.AddInt32("buttons", buttons);
    m.AddFloat("x", x);
    m.AddFloat("y", 0.5f);
    m.AddFloat("be:tablet_pressure", buttons != 0 ? 1.0f : 0.0f);
    return m;
}

// Long enough that no test meets it unless it waits for it.
constexpr bigtime_t kNever = 3600LL * 1000000;

TEST(PenForwarderTest, StopWritesWhatWasHandedOverThenReleasesEverything) {
    RecordingWriter writer;
    PenForwarder forwarder(&writer, kNever);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.5f, 3));
    forwarder.Stop();
    EXPECT_EQ(writer.Text(),
              "BTN_TOOL_PEN=1 ABS_X=10160 ABS_Y=7620 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0; "
              "BTN_TOUCH=1 BTN_STYLUS=1 ABS_PRESSURE=2047; "
              "BTN_TOUCH=0 BTN_STYLUS=0 ABS_PRESSURE=0 BTN_TOOL_PEN=0;");
    forwarder.Stop();  // again: nothing more
    EXPECT_EQ(forwarder.Dropped(), 0u);
}

TEST(PenForwarderTest, PortSwitchReleasesAfterTheOldTabletsMessages) {
    RecordingWriter writer;
    PenForwarder forwarder(&writer, kNever);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.5f, 1));
    forwarder.TabletReplaced();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.25f, 0));
    ASSERT_TRUE(wait_until([&] { return writer.Has("ABS_X=5080"); })) << writer.Text();
    EXPECT_EQ(writer.Text(),
              "BTN_TOOL_PEN=1 ABS_X=10160 ABS_Y=7620 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0; "
              "BTN_TOUCH=1 ABS_PRESSURE=2047; "
              "BTN_TOUCH=0 ABS_PRESSURE=0 BTN_TOOL_PEN=0; "
              "BTN_TOOL_PEN=1 ABS_X=5080;");
}

TEST(PenForwarderTest, ThePenLeavesAfterSilence) {
    RecordingWriter writer;
    PenForwarder forwarder(&writer, 20000);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    ASSERT_TRUE(wait_until([&] { return writer.Has("BTN_TOOL_PEN=0;"); })) << writer.Text();
}

TEST(PenForwarderTest, AWriterThatIsStuckNeverHoldsUpTheRunLoop) {
    RecordingWriter writer;
    writer.Block();
    PenForwarder forwarder(&writer, kNever);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.0f, 0));
    ASSERT_TRUE(wait_until([&] { return writer.Writing(); }));  // the first is in the write
    // A press, a full queue of moves, then the release and a port switch: old moves
    // give way, and neither the press, the release nor the switch is lost.
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.0f, 1));
    const size_t extra = 5;
    for (size_t i = 1; i <= PenForwarder::kCapacity + extra; i++)
        host::deliver(forwarder, pointer(B_MOUSE_MOVED, static_cast<float>(i) / 8192, 1));
    host::deliver(forwarder, pointer(B_MOUSE_UP, 0.5f, 0));
    forwarder.TabletReplaced();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.25f, 0));
    // kCapacity + extra + 4 handed over while the queue holds kCapacity.
    EXPECT_EQ(forwarder.Dropped(), extra + 4);
    writer.Unblock();
    forwarder.Stop();
    std::string text = writer.Text();
    EXPECT_NE(text.find("BTN_TOUCH=1"), std::string::npos) << "the press";
    // The newest move is kept, then the release, the switch's frame and the new pen.
    std::string newest = "ABS_X=" + std::to_string(static_cast<int>(std::lround(
                                        20320.0 * (PenForwarder::kCapacity + extra) / 8192)));
    EXPECT_NE(text.find(newest + "; BTN_TOUCH=0 ABS_X=10160 ABS_PRESSURE=0; BTN_TOOL_PEN=0; "
                                 "BTN_TOOL_PEN=1 ABS_X=5080;"),
              std::string::npos)
        << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

TEST(PenForwarderTest, AFailedWriteIsSaidOnce) {
    RecordingWriter writer;
    writer.Fail();
    test_support::StderrCapture err;
    PenForwarder forwarder(&writer, kNever);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.25f, 0));
    forwarder.Stop();
    EXPECT_TRUE(forwarder.WriteFailed());
    EXPECT_EQ(err.Text(), "quorvane: writing to the virtual tablet failed\n");
}

// Writes down which thread wrote each frame.
class ThreadWriter : public host::EventWriter {
public:
    bool Write(const std::vector<EvdevEvent>& events) override {
        std::lock_guard<std::mutex> lock(fLock);
        fWrites.emplace_back(std::this_thread::get_id(), describe(events));
        return true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(fLock);
        return fWrites.size();
    }
    bool KeptAliveOn(std::thread::id thread) {
        std::lock_guard<std::mutex> lock(fLock);
        for (const auto& [by, text] : fWrites) {
            if (by == thread && text.rfind("MSC_TIMESTAMP=", 0) == 0)
                return true;
        }
        return false;
    }

private:
    std::mutex fLock;
    std::vector<std::pair<std::thread::id, std::string>> fWrites;
};

// The tablet's reports (here on the test's thread, as on the driver's reader) write a
// still pen's keep-alive on their own thread, through the platform's seam, beside
// another listener of it (replay's pacing); once the forwarder has stopped, nothing.
TEST(PenForwarderTest, TheTabletsReportsWriteTheKeepAliveOnTheirOwnThread) {
    ThreadWriter writer;
    uint64 paced = 0;
    int32 pacing = platform::add_reports_taken_observer([&paced](uint64 count) { paced += count; });
    PenForwarder forwarder(&writer, kNever);
    forwarder.Start();
    platform::ProximityReport in;
    in.inProximity = true;
    forwarder.Proximity(in);
    ASSERT_TRUE(wait_until([&] { return writer.Count() > 0; }));
    uint64 reports = 0;
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_TRUE(wait_until([&] {
        platform::reports_taken(1);
        reports++;
        return writer.KeptAliveOn(self);
    }));
    forwarder.Stop();
    const size_t written = writer.Count();
    platform::reports_taken(1);
    reports++;
    EXPECT_EQ(writer.Count(), written);
    EXPECT_EQ(paced, reports);
    platform::remove_reports_taken_observer(pacing);
    platform::reports_taken(1);
    EXPECT_EQ(paced, reports);
}

class TabletWatchTest : public ::testing::Test {
protected:
    static platform::DetectionReport Checking(const char* port) {
        platform::DetectionReport report;
        report.port = port;
        return report;
    }
    static platform::DetectionReport Found(const char* port, const char* node, const char* model) {
        platform::DetectionReport report;
        report.stage = platform::DetectionReport::Stage::kFound;
        report.port = port;
        report.node = node;
        report.model = model;
        return report;
    }

    platform::PrivateDir dir{"test"};
    test_support::DeviceRoot root{dir.Path()};
    host::TabletWatch watch;
};

TEST_F(TabletWatchTest, TheModelIsTheLastFoundTablets) {
    watch.Detected(Checking("/dev/ttyUSB0"));
    EXPECT_EQ(watch.Model(), "");
    watch.Detected(Found("/dev/ttyUSB0", "/dev/ttyUSB0", "~#CT-0045R,V1.3-5,"));
    EXPECT_EQ(watch.Model(), "~#CT-0045R,V1.3-5,");
    watch.Detected(Checking("usb"));
    watch.Detected(Found("usb", "/dev/bus/usb/001/002", "Wacom PenPartner"));
    EXPECT_EQ(watch.Model(), "Wacom PenPartner");
}

TEST(VirtualTabletNameTest, SaysQuorvaneAndTheModel) {
    EXPECT_EQ(host::virtual_tablet_name("~#CT-0045R,V1.3-5,"), "Quorvane CT-0045R V1.3-5");
    EXPECT_EQ(host::virtual_tablet_name("Wacom PenPartner"), "Quorvane Wacom PenPartner");
    EXPECT_EQ(host::virtual_tablet_name(""), "Quorvane Pen Tablet");
    EXPECT_EQ(host::virtual_tablet_name("~#\r\n"), "Quorvane Pen Tablet");
    EXPECT_EQ(host::virtual_tablet_name(std::string(200, 'M')).size(), 79u);
}

}  // namespace

namespace {

// A store of the desktop's settings with one line read into it, as ctl sets it.
void set(host::DesktopSettingsStore* store, const char* key, const char* value) {
    const DesktopSettingRow* row = find_desktop_row_by_key(key);
    ASSERT_NE(row, nullptr) << key;
    BMessage request(row->what);
    if (row->valueType == B_STRING_TYPE)
        request.AddString("value", value);
    else
        request.AddFloat("value", static_cast<float>(atof(value)));
    ASSERT_EQ(store->Control(&request), B_OK) << key << " = " << value;
}

TEST(PenForwarderTest, AShortcutsKeysGoToTheKeyboardInPlaceOfItsButton) {
    host::install_shortcut_check();
    host::DesktopSettingsStore store;
    set(&store, "button2 shortcut", "ctrl+z");
    RecordingWriter tablet, keyboard, mouse;
    PenForwarder forwarder(&tablet, kNever);
    forwarder.SetDesktop(&store, &keyboard, &mouse);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.5f, 2));
    ASSERT_TRUE(wait_until([&] { return keyboard.Has("KEY_Z=1"); })) << keyboard.Text();
    host::deliver(forwarder, pointer(B_MOUSE_UP, 0.5f, 0));
    ASSERT_TRUE(wait_until([&] { return keyboard.Has("KEY_LEFTCTRL=0"); })) << keyboard.Text();
    forwarder.Stop();
    EXPECT_NE(keyboard.Text().find("KEY_LEFTCTRL=1"), std::string::npos);
    EXPECT_LT(keyboard.Text().find("KEY_Z=0"), keyboard.Text().find("KEY_LEFTCTRL=0"));
    EXPECT_FALSE(tablet.Has("BTN_STYLUS=")) << tablet.Text();
    EXPECT_TRUE(tablet.Has("BTN_TOOL_PEN=1")) << tablet.Text();
    EXPECT_EQ(mouse.Text(), "");
}

TEST(PenForwarderTest, RelativeModeMovesTheMouseAndSwitchesBetweenStrokes) {
    host::DesktopSettingsStore store;
    RecordingWriter tablet, keyboard, mouse;
    PenForwarder forwarder(&tablet, kNever);
    forwarder.SetDesktop(&store, &keyboard, &mouse);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.5f, 1));
    ASSERT_TRUE(wait_until([&] { return tablet.Has("BTN_TOUCH=1"); })) << tablet.Text();
    // Changed mid-stroke: the stroke ends on the tablet, the next is the mouse's.
    set(&store, "mode", "relative");
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.6f, 1));
    host::deliver(forwarder, pointer(B_MOUSE_UP, 0.6f, 0));
    ASSERT_TRUE(wait_until([&] { return tablet.Has("BTN_TOUCH=0"); })) << tablet.Text();
    EXPECT_EQ(mouse.Text(), "");
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.7f, 0));  // the mode changes here
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.8f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.8f, 1));
    ASSERT_TRUE(wait_until([&] { return mouse.Has("BTN_LEFT=1"); })) << mouse.Text();
    forwarder.Stop();
    EXPECT_TRUE(mouse.Has("REL_X=")) << mouse.Text();
    EXPECT_TRUE(mouse.Has("BTN_LEFT=0")) << mouse.Text();        // let go at the end
    EXPECT_TRUE(tablet.Has("BTN_TOOL_PEN=0")) << tablet.Text();  // the tool left the tablet
    EXPECT_EQ(keyboard.Text(), "");
}

TEST(PenForwarderTest, AShortcutHoldsInRelativeModeToo) {
    host::install_shortcut_check();
    host::DesktopSettingsStore store;
    set(&store, "mode", "relative");
    set(&store, "button2 shortcut", "shift");
    RecordingWriter tablet, keyboard, mouse;
    PenForwarder forwarder(&tablet, kNever);
    forwarder.SetDesktop(&store, &keyboard, &mouse);
    forwarder.Start();
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.5f, 0));
    host::deliver(forwarder, pointer(B_MOUSE_DOWN, 0.5f, 2));
    ASSERT_TRUE(wait_until([&] { return keyboard.Has("KEY_LEFTSHIFT=1"); })) << keyboard.Text();
    host::deliver(forwarder, pointer(B_MOUSE_UP, 0.5f, 0));
    ASSERT_TRUE(wait_until([&] { return keyboard.Has("KEY_LEFTSHIFT=0"); })) << keyboard.Text();
    forwarder.Stop();
    EXPECT_FALSE(mouse.Has("BTN_RIGHT")) << mouse.Text();
    EXPECT_EQ(tablet.Text(), "");
}

}  // namespace
