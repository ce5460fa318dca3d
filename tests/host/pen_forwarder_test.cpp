// The forwarder between the run loop and the virtual tablet, over a writer that records.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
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

// Pointer messages go into a PenForwarder, which writes evdev events to this recorder in place of
// a device, and the tests compare the record as text. Writing happens apart from the delivering
// thread, so a test calls Stop or waits with wait_until before it reads the text. The recorder can
// also hold a write or report failure. The last tests check the model TabletWatch remembers and
// the device name built from a model.
class RecordingWriter : public host::EventWriter {
public:
    // fWriting is set before the wait, so a test can see that a write has begun while it is held.
    // The wait gives up fLock, which lets Unblock and Text run meanwhile. Events are recorded even
    // when the result is false.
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
    // Takes no lock itself: Text locks fLock, and a std::mutex must not be locked twice by one
    // thread.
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

// Pressure follows the buttons, full with any pressed and zero with none. y stays at 0.5, so ABS_Y
// is 7620 once and is not written again.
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
    // Leaves the stage as a new report has it and gives no model, so the watch has nothing to
    // remember from it.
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

    // Declared before root, which is built from its path; members are constructed in this order.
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
    // The leading "~#" goes, the inner comma becomes a space and the trailing one leaves nothing
    // behind.
    EXPECT_EQ(host::virtual_tablet_name("~#CT-0045R,V1.3-5,"), "Quorvane CT-0045R V1.3-5");
    EXPECT_EQ(host::virtual_tablet_name("Wacom PenPartner"), "Quorvane Wacom PenPartner");
    EXPECT_EQ(host::virtual_tablet_name(""), "Quorvane Pen Tablet");
    // Nothing printable remains after the prefix, so the name falls back as it does for an empty
    // model.
    EXPECT_EQ(host::virtual_tablet_name("~#\r\n"), "Quorvane Pen Tablet");
    // "Quorvane " and 200 letters would make 209 characters; the name is cut to 79.
    EXPECT_EQ(host::virtual_tablet_name(std::string(200, 'M')).size(), 79u);
}

}  // namespace

namespace {

// A store of the desktop's settings with one line read into it, as ctl sets it.
void set(host::DesktopSettingsStore* store, const char* key, const char* value) {
    const DesktopSettingRow* row = find_desktop_row_by_key(key);
    ASSERT_NE(row, nullptr) << key;
    BMessage request(row->what);
    std::istringstream words(value);
    std::string word;
    if (row->valueType == B_STRING_TYPE)
        request.AddString("value", value);
    else
        while (words >> word) {  // one value a word: "0 0 0.5 1"
            if (row->valueType == B_INT32_TYPE)
                request.AddInt32("value", atoi(word.c_str()));
            else
                request.AddFloat("value", static_cast<float>(atof(word.c_str())));
        }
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
    host::deliver(forwarder, pointer(B_MOUSE_MOVED, 0.7f, 0));  // the mouse's since the release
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

namespace {

// run's pipeline over a tablet 120 x 80 mm: the desktop's mapping, then the forwarder,
// whose virtual tablet is made anew by a recorder of the sizes asked for and of what the
// old device had been sent by then.
class RemakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.SetTabletSize(host::TabletSize{120, 80});
        forwarder.SetTabletSize(store.Mapping().DesktopSize(),
                                [this](const host::TabletSize& size) {
                                    std::lock_guard<std::mutex> lock(fLock);
                                    fSizes.push_back(size);
                                    fBefore.push_back(tablet.Text());
                                    return fSucceed;
                                });
        forwarder.SetDesktop(&store, &keyboard, &mouse);
        store.OnChange([this] { forwarder.SettingsChanged(); });
        forwarder.Start();
    }
    void TearDown() override { forwarder.Stop(); }

    size_t Remakes() {
        std::lock_guard<std::mutex> lock(fLock);
        return fSizes.size();
    }
    host::TabletSize Size(size_t i) {
        std::lock_guard<std::mutex> lock(fLock);
        return fSizes.at(i);
    }
    // What the tablet had been sent when it was made anew the i-th time.
    std::string Before(size_t i) {
        std::lock_guard<std::mutex> lock(fLock);
        return fBefore.at(i);
    }
    // The first frame sent after that (a keep-alive may follow).
    std::string After(size_t i) {
        std::string after = tablet.Text().substr(Before(i).size());
        return after.substr(0, after.find(';') + 1);
    }
    // Hands a message over and waits for its frame, so what came before is done.
    void Frame(uint32 what, float x, int32 buttons, const std::string& frame) {
        host::deliver(mapped, pointer(what, x, buttons));
        ASSERT_TRUE(wait_until([&] { return tablet.Has(frame); }))
            << frame << " in " << tablet.Text();
    }
    void Fail() {
        std::lock_guard<std::mutex> lock(fLock);
        fSucceed = false;
    }

    host::DesktopSettingsStore store;
    RecordingWriter tablet, keyboard, mouse;
    PenForwarder forwarder{&tablet, kNever};
    host::DesktopSink mapped{&store, &forwarder};

private:
    std::mutex fLock;
    std::vector<host::TabletSize> fSizes;
    std::vector<std::string> fBefore;
    bool fSucceed = true;
};

const char kPenIn[] =
    "BTN_TOOL_PEN=1 ABS_X=6000 ABS_Y=4000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;";

TEST_F(RemakeTest, ATurnOfTheOtherShapeMakesTheTabletAnewOnceWithTheSizeSwapped) {
    Frame(B_MOUSE_MOVED, 0.5f, 0, kPenIn);
    set(&store, "rotation", "90");
    // At once, the pen hovering: it leaves the old device before that goes.
    ASSERT_TRUE(wait_until([&] { return Remakes() == 1; }));
    EXPECT_EQ(Size(0), (host::TabletSize{80, 120}));
    EXPECT_EQ(std::regex_replace(Before(0), std::regex(" MSC_TIMESTAMP=-?[0-9]+;"), ""),
              std::string(kPenIn) + " BTN_TOOL_PEN=0;");  // a hover's keep-alives aside
    // and comes in over the new one with the next report, every axis at its value: x
    // 0.25 across the tablet is a quarter of the way down it, turned.
    Frame(B_MOUSE_MOVED, 0.25f, 0, "ABS_Y=3000");
    EXPECT_EQ(After(0),
              " BTN_TOOL_PEN=1 ABS_X=4000 ABS_Y=3000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;");
    // 270 is the same shape as 90, and 0 as 180: none of it remakes anything...
    set(&store, "rotation", "270");
    Frame(B_MOUSE_MOVED, 0.1f, 0, "ABS_Y=10800;");
    set(&store, "area", "0 0 0.5 1");  // nor does a setting that is no turn
    Frame(B_MOUSE_MOVED, 0.1f, 0, "ABS_X=8000;");
    EXPECT_EQ(Remakes(), 1u);
    // ...but back to landscape does.
    set(&store, "rotation", "180");
    ASSERT_TRUE(wait_until([&] { return Remakes() == 2; }));
    EXPECT_EQ(Size(1), (host::TabletSize{120, 80}));
    set(&store, "rotation", "0");
    Frame(B_MOUSE_MOVED, 0.25f, 0, "BTN_TOOL_PEN=1 ABS_X=6000 ABS_Y=4000");
    EXPECT_EQ(Remakes(), 2u);
}

TEST_F(RemakeTest, OneAskedWhileTheTipIsDownWaitsForItsRelease) {
    Frame(B_MOUSE_MOVED, 0.5f, 0, kPenIn);
    Frame(B_MOUSE_DOWN, 0.5f, 1, "BTN_TOUCH=1 ABS_PRESSURE=2047;");
    set(&store, "rotation", "90");
    // The stroke goes on over the device it began on, unturned.
    Frame(B_MOUSE_MOVED, 0.25f, 1, "ABS_X=3000;");
    EXPECT_EQ(Remakes(), 0u);
    host::deliver(mapped, pointer(B_MOUSE_UP, 0.25f, 0));
    ASSERT_TRUE(wait_until([&] { return Remakes() == 1; }));
    EXPECT_EQ(Size(0), (host::TabletSize{80, 120}));
    std::string before = Before(0);
    EXPECT_EQ(before.substr(before.rfind("ABS_X=3000;")),
              "ABS_X=3000; BTN_TOUCH=0 ABS_PRESSURE=0; BTN_TOOL_PEN=0;");
    Frame(B_MOUSE_MOVED, 0.25f, 0, "ABS_Y=3000");
    EXPECT_EQ(After(0),
              " BTN_TOOL_PEN=1 ABS_X=4000 ABS_Y=3000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;");
}

TEST_F(RemakeTest, ATabletThatCannotBeMadeAnewKeepsItsSizeAndItsPen) {
    Fail();
    Frame(B_MOUSE_MOVED, 0.5f, 0, kPenIn);
    set(&store, "rotation", "90");
    ASSERT_TRUE(wait_until([&] { return Remakes() == 1; }));
    // Back over the old device at its old scale (turned all the same), and asked again
    // at the next change only.
    Frame(B_MOUSE_MOVED, 0.25f, 0, "ABS_Y=2000");
    EXPECT_EQ(After(0),
              " BTN_TOOL_PEN=1 ABS_X=6000 ABS_Y=2000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;");
    EXPECT_EQ(Remakes(), 1u);
    set(&store, "area", "0 0 1 1");
    ASSERT_TRUE(wait_until([&] { return Remakes() == 2; }));
}

}  // namespace

namespace {

TEST_F(RemakeTest, ATabletOfAnotherSizeFoundInItsPlaceRemakesItAtThatSize) {
    Frame(B_MOUSE_MOVED, 0.5f, 0, kPenIn);
    forwarder.TabletReplaced();
    store.SetTabletSize(host::TabletSize{120, 80});  // the same tablet back: nothing
    store.SetTabletSize(host::TabletSize{100, 100});
    ASSERT_TRUE(wait_until([&] { return Remakes() == 1; }));
    EXPECT_EQ(Size(0), (host::TabletSize{100, 100}));
}

}  // namespace
