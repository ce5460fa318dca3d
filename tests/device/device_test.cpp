#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <platform/Log.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "Tablet.h"
#include "TabletDevice.h"
#include "test_support.h"

namespace {

// A private device root and settings directory, so no real port is probed and no
// user settings are read; the log lines are collected.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fRoot.empty());
        setenv("XDG_CONFIG_HOME", fRoot.c_str(), 1);
        platform::set_log_observer([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(fLogLock);
            fLog.push_back(line);
        });
        STabletDevice::fSnooze = 10000;
        STabletDevice::fButton1 = 1;
        STabletDevice::fButton2 = 2;
        STabletDevice::fButton4 = 4;
    }
    void TearDown() override {
        platform::set_log_observer(nullptr);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(fLogLock);
        return fLog;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(fLogLock);
        fLog.clear();
    }

    platform::PrivateDir fDir{"test"};
    const std::string& fRoot = fDir.Path();
    test_support::DeviceRoot fDeviceRoot{fRoot};
    std::mutex fLogLock;
    std::vector<std::string> fLog;
};

TEST_F(DeviceTest, WithoutATabletNothingStarts) {
    STabletDevice device;
    EXPECT_EQ(device.InitCheck(), B_OK);
    EXPECT_FALSE(STabletDevice::fValid);
    EXPECT_EQ(device.Start("Tablet Device", nullptr), B_ERROR);
    EXPECT_EQ(STabletDevice::fThread, -1);
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_FALSE(STabletDevice::fActive);

    // The threshold is logged before the tablet is probed.
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Threshold set to 0.150000\n");
    EXPECT_EQ(log[1], "Checking for Tablet at /dev/ports/serial3\n");
}

TEST_F(DeviceTest, SettingsReachTheDevice) {
    FILE* file = fopen((fRoot + "/Tablet_Settings").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("port = /dev/ttyQ9\nsnooze = 2500\nthreshold = 0.5\nbutton2 = 8\n", file);
    fclose(file);
    STabletDevice device;
    EXPECT_EQ(STabletDevice::fSnooze, 2500);
    EXPECT_EQ(STabletDevice::fButton2, 8);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Threshold set to 0.500000\n");
    EXPECT_EQ(log[1], "Checking for Tablet at /dev/ttyQ9\n");
}

enum : uint32 { kSet = '_set', kGet = '_get' };

TEST_F(DeviceTest, ControlCodesAndResults) {
    STabletDevice device;
    struct Case {
        const char* device;
        uint32 code;
        uint32 what;
        status_t result;
    } cases[] = {
        {"Tablet Device", kSet, 'but1', B_OK},    {"Tablet Device", kSet, 'but2', B_OK},
        {"Tablet Device", kSet, 'but4', B_OK},    {"Tablet Device", kSet, 'tblS', B_OK},
        {"Tablet Device", kSet, 'tblT', B_OK},    {"Tablet Device", kSet, 'tblM', B_ERROR},
        {"Tablet Device", kSet, 'xxxx', B_ERROR}, {"Tablet Device", kGet, 'tblP', B_OK},
        {"Tablet Device", kGet, 'but1', B_OK},    {"Tablet Device", 'what', 'but1', B_OK},
        {"Tablet Device ", kSet, 'tblM', B_OK},   {"tablet device", kSet, 'tblM', B_OK},
        {"Tablet Devic", kSet, 'tblM', B_OK},     {"Tablet Dexice", kSet, 'xxxx', B_OK},
    };
    for (const Case& c : cases) {
        BMessage message(c.what);
        EXPECT_EQ(device.Control(c.device, nullptr, c.code, &message), c.result)
            << "'" << c.device << "' " << std::hex << c.code << " " << c.what;
    }

    // Another device's name, or a '_get' that is not for the model, changes nothing.
    BMessage other('but1');
    other.AddInt32("value", 99);
    device.Control("Tablet Device ", nullptr, kSet, &other);
    device.Control("Tablet Device", nullptr, kGet, &other);
    EXPECT_EQ(STabletDevice::fButton1, 1);
}

TEST_F(DeviceTest, SettingsFromControlAreStoredAsGiven) {
    STabletDevice device;
    struct Case {
        uint32 what;
        int32 value;
        std::atomic<int32>* button;
    } cases[] = {{'but1', 0, &STabletDevice::fButton1},
                 {'but2', -3, &STabletDevice::fButton2},
                 {'but4', 4096, &STabletDevice::fButton4}};
    for (const Case& c : cases) {
        BMessage message(c.what);
        message.AddInt32("value", c.value);
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &message), B_OK);
        EXPECT_EQ(c.button->load(), c.value);
        // Without an int32 "value" the setting stays.
        BMessage empty(c.what);
        empty.AddFloat("value", 1.0f);
        device.Control("Tablet Device", nullptr, kSet, &empty);
        EXPECT_EQ(c.button->load(), c.value);
    }
    BMessage noSnooze('tblS');
    device.Control("Tablet Device", nullptr, kSet, &noSnooze);
    EXPECT_EQ(STabletDevice::fSnooze, 10000);
}

// The pause stays between a millisecond and a second; a negative one is refused and
// the pause stays as it was.
TEST_F(DeviceTest, SnoozeFromControlStaysInItsRange) {
    STabletDevice device;
    struct Case {
        int32 value;
        status_t result;
        int32 snooze;
    } cases[] = {
        {20000, B_OK, 20000},
        {0, B_OK, 1000},
        {999, B_OK, 1000},
        {-1, B_BAD_VALUE, 1000},
        {1000000, B_OK, 1000000},
        {2000000000, B_OK, 1000000},
        {INT32_MIN, B_BAD_VALUE, 1000000},
    };
    for (const Case& c : cases) {
        BMessage message('tblS');
        message.AddInt32("value", c.value);
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &message), c.result) << c.value;
        EXPECT_EQ(STabletDevice::fSnooze, c.snooze) << c.value;
    }
}

TEST_F(DeviceTest, ThresholdMessage) {
    STabletDevice device;
    BMessage set('tblT');
    set.AddFloat("value", 0.4f);
    ClearLog();
    device.Control("Tablet Device", nullptr, kSet, &set);
    EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.4f);
    BMessage absent('tblT');
    device.Control("Tablet Device", nullptr, kSet, &absent);
    EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.15f);
    EXPECT_EQ(Log(), std::vector<std::string>({"Threshold 0.400000\n", "Threshold 0.150000\n"}));

    // As the settings file: up to 1.0, negative ones too.
    for (float good : {1.0f, 0.0f, -0.5f}) {
        BMessage message('tblT');
        message.AddFloat("value", good);
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &message), B_OK) << good;
        EXPECT_EQ(STabletDevice::fTablet->Threshold(), good);
    }
    device.Control("Tablet Device", nullptr, kSet, &absent);

    // Infinite or NaN thresholds, and those above 1.0 that no tip could reach, are
    // refused; the threshold stays and nothing is logged.
    ClearLog();
    for (float bad : {-INFINITY, INFINITY, NAN, 1.0001f, 2.0f}) {
        BMessage message('tblT');
        message.AddFloat("value", bad);
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &message), B_BAD_VALUE) << bad;
        EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.15f) << bad;
    }
    EXPECT_EQ(Log(), std::vector<std::string>());
}

TEST_F(DeviceTest, ModelQueryWithoutATablet) {
    STabletDevice device;
    BMessage query('tblM');
    EXPECT_EQ(device.Control("Tablet Device", nullptr, kGet, &query), B_OK);
    const char* model = nullptr;
    ASSERT_EQ(query.FindString("model", &model), B_OK);
    EXPECT_STREQ(model, "No tablet detected");
}

// A tablet that answers nothing and counts its starts and the event thread's passes.
class PassCounter : public Tablet {
public:
    PassCounter() : Tablet("counter") {}
    void Start() override { starts++; }
    int32 Update() override {
        passes++;
        return 0;
    }
    // Woken by reports, the event thread asks this before it sleeps.
    bool ReportWaiting() override { return waiting.load(); }
    std::atomic<int> starts{0};
    std::atomic<int> passes{0};
    std::atomic<bool> waiting{false};
};

// Puts a PassCounter in place of the device's tablet, as if it had been detected.
PassCounter* install_pass_counter() {
    auto* tablet = new PassCounter();
    delete STabletDevice::fTablet;
    STabletDevice::fTablet = tablet;
    STabletDevice::fValid = true;
    return tablet;
}

// However long the pause after a pass, Stop ends it at once instead of waiting it out.
TEST_F(DeviceTest, StopDoesNotWaitOutThePause) {
    STabletDevice device;
    PassCounter* tablet = install_pass_counter();
    STabletDevice::fSnooze = INT32_MAX;  // 35 minutes, more than any setting gives

    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    // After its first pass the event thread pauses for the whole snooze.
    ASSERT_TRUE(test_support::wait_until([&] { return tablet->passes.load() == 1; }));
    std::future<status_t> stopped =
        std::async(std::launch::async, [&] { return device.Stop("Tablet Device", nullptr); });
    if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The device cannot be taken down while Stop waits; end the program instead.
        fprintf(stderr, "Stop still waits for the event thread's pause after 20 s\n");
        _exit(1);
    }
    EXPECT_EQ(stopped.get(), B_OK);
    EXPECT_EQ(tablet->passes.load(), 1);  // the pause ended without another pass
    EXPECT_EQ(STabletDevice::fThread, -1);
    STabletDevice::fValid = false;
}

// Woken by reports, the event thread of a silent tablet sleeps after its first pass
// with no timeout at all; Stop wakes it at once, also out of the floor between two
// passes, however long.
TEST_F(DeviceTest, StopWakesAnEventThreadThatWaitsForReports) {
    test_support::write_file(fRoot + "/Tablet_Settings", "wake = report\n");
    STabletDevice device;
    EXPECT_EQ(STabletDevice::fWakeMode, WakeMode::kReport);
    EXPECT_EQ(STabletDevice::fSnooze, 1000);
    PassCounter* tablet = install_pass_counter();
    for (bool reportWaiting : {false, true}) {
        // With a report always waiting, the floor of 35 minutes after the first pass
        // and the burst of passes behind it.
        STabletDevice::fSnooze = reportWaiting ? INT32_MAX : 1000;
        tablet->waiting = reportWaiting;
        tablet->passes = 0;
        const int passes = reportWaiting ? 1 + static_cast<int>(Tablet::kReportsBehind) : 1;
        ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
        ASSERT_TRUE(test_support::wait_until([&] { return tablet->passes.load() == passes; }));
        std::future<status_t> stopped =
            std::async(std::launch::async, [&] { return device.Stop("Tablet Device", nullptr); });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            fprintf(stderr, "Stop still waits for the event thread after 20 s\n");
            _exit(1);
        }
        EXPECT_EQ(stopped.get(), B_OK);
        EXPECT_EQ(tablet->passes.load(), passes) << "report waiting " << reportWaiting;
        EXPECT_EQ(STabletDevice::fThread, -1);
    }
    STabletDevice::fValid = false;
}

// A running device refuses a second Start: one reader and one event thread, so no
// message is sent twice.
TEST_F(DeviceTest, SecondStartIsRefused) {
    STabletDevice device;
    PassCounter* tablet = install_pass_counter();
    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    thread_id first = STabletDevice::fThread;
    EXPECT_EQ(device.Start("Tablet Device", nullptr), B_ERROR);
    EXPECT_EQ(device.Start(nullptr, nullptr), B_ERROR);
    EXPECT_EQ(STabletDevice::fThread, first);
    EXPECT_EQ(tablet->starts.load(), 1);
    EXPECT_TRUE(STabletDevice::fActive);

    // Stopped, it starts again.
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(tablet->starts.load(), 2);
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(find_thread("Tablet Device"), B_NAME_NOT_FOUND);
    STabletDevice::fValid = false;
}

// The threshold from the settings file or a 'tblT' reaches every new tablet.
TEST_F(DeviceTest, ThresholdSurvivesPortSwitches) {
    test_support::write_file(fRoot + "/Tablet_Settings", "threshold = 0.5\n");
    STabletDevice device;
    BMessage toSerial('tblP');
    toSerial.AddString("port", "/dev/ttyQ1");
    EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &toSerial), B_OK);
    EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.5f);

    BMessage set('tblT');
    set.AddFloat("value", 0.3f);
    device.Control("Tablet Device", nullptr, kSet, &set);
    BMessage toUSB('tblU');
    toUSB.AddString("port", "0");
    EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &toUSB), B_OK);
    EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.3f);
}

// The port switch, seen through the port each new tablet checks.
TEST_F(DeviceTest, PortSwitchNames) {
    STabletDevice device;
    struct Case {
        uint32 what;
        const char* port;  // null: no "port" field
        const char* checked;
    } cases[] = {
        {'tblP', "/dev/ttyQ1", "/dev/ttyQ1"},
        {'tblP', nullptr, "/dev/ttyQ1"},
        {'tblU', "0", "usb0"},
        {'tblU', nullptr, "usb0"},
        {'tblP', "/dev/ttyQ2", "/dev/ttyQ2"},
    };
    for (const Case& c : cases) {
        BMessage message(c.what);
        if (c.port != nullptr)
            message.AddString("port", c.port);
        ClearLog();
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kSet, &message), B_OK);
        std::vector<std::string> log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], std::string("Checking for Tablet at ") + c.checked + "\n");
        EXPECT_FALSE(STabletDevice::fValid);
        EXPECT_EQ(STabletDevice::fThread, -1);  // not restarted without a tablet
        // The new tablet works with the device's threshold, not its own starting one.
        EXPECT_EQ(STabletDevice::fTablet->Threshold(), 0.15f);
    }

    // A name that does not fit the tablet is not used.
    BMessage tooLong('tblP');
    tooLong.AddString("port", std::string(129, 'x').c_str());
    ClearLog();
    testing::internal::CaptureStderr();
    device.Control("Tablet Device", nullptr, kSet, &tooLong);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("longer than 128"), std::string::npos) << err;
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0], "Checking for Tablet at /dev/ttyQ2\n");

    BMessage usbTooLong('tblU');
    usbTooLong.AddString("port", std::string(126, 'y').c_str());  // "usb" makes it 129
    testing::internal::CaptureStderr();
    device.Control("Tablet Device", nullptr, kSet, &usbTooLong);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than 128"), std::string::npos);
}

}  // namespace

namespace {

// What 'tblA' answers: the file's values first, then what control messages changed.
TEST_F(DeviceTest, RunningSettingsAreReadBack) {
    FILE* file = fopen((fRoot + "/Tablet_Settings").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("port = /dev/ttyQ9\nthreshold = 0.5\nbutton2 = 8\nwake = report\n", file);
    fclose(file);
    STabletDevice device;
    auto settings = [&device] {
        BMessage message('tblA');
        EXPECT_EQ(device.Control("Tablet Device", nullptr, kGet, &message), B_OK);
        return message;
    };
    BMessage first = settings();
    const char* port = nullptr;
    const char* wake = nullptr;
    int32 snooze = 0, button1 = 0, button2 = 0, button4 = 0;
    float threshold = 0;
    EXPECT_EQ(first.FindString("port", &port), B_OK);
    EXPECT_STREQ(port, "/dev/ttyQ9");
    EXPECT_EQ(first.FindInt32("snooze", &snooze), B_OK);
    EXPECT_EQ(snooze, 1000);  // report mode's own default
    EXPECT_EQ(first.FindFloat("threshold", &threshold), B_OK);
    EXPECT_EQ(threshold, 0.5f);
    EXPECT_EQ(first.FindInt32("button1", &button1), B_OK);
    EXPECT_EQ(first.FindInt32("button2", &button2), B_OK);
    EXPECT_EQ(first.FindInt32("button4", &button4), B_OK);
    EXPECT_EQ(button1, 1);
    EXPECT_EQ(button2, 8);
    EXPECT_EQ(button4, 4);
    EXPECT_EQ(first.FindString("wake", &wake), B_OK);
    EXPECT_STREQ(wake, "report");

    BMessage setThreshold('tblT');
    setThreshold.AddFloat("value", 0.25f);
    device.Control("Tablet Device", nullptr, kSet, &setThreshold);
    BMessage setButton('but4');
    setButton.AddInt32("value", 2);
    device.Control("Tablet Device", nullptr, kSet, &setButton);
    BMessage usb('tblU');
    usb.AddString("port", "");
    device.Control("Tablet Device", nullptr, kSet, &usb);

    BMessage second = settings();
    EXPECT_EQ(second.FindFloat("threshold", &threshold), B_OK);
    EXPECT_EQ(threshold, 0.25f);
    EXPECT_EQ(second.FindInt32("button4", &button4), B_OK);
    EXPECT_EQ(button4, 2);
    EXPECT_EQ(second.FindString("port", &port), B_OK);
    EXPECT_STREQ(port, "usb");
    // Every setting the answer names has the type the client reads it as.
    for (const ControlSetting& setting : kControlSettings) {
        type_code type = 0;
        EXPECT_EQ(second.GetInfo(setting.key, &type), B_OK) << setting.key;
        EXPECT_EQ(type, setting.type) << setting.key;
    }
}

}  // namespace
