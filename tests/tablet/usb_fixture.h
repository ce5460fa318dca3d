// Shared pieces of the USB tablet tests: a private device root with a USB bus, a
// clock that skips detection's pause, and a Tablet whose USB insides are in reach.
#pragma once

#include <gtest/gtest.h>
#include <platform/Clock.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TabletRoster.h"
#include "UsbTablet.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace usbtest {

constexpr bigtime_t kDiscoveryPause = 2000000;

// Sleeps on the thread that installed it return at once, after running the action
// given for the next one (a device plugged or pulled during detection's pause); they
// are recorded. Sleeps on other threads (the reader's pause) are real.
class PauseClock : public platform::Clock {
public:
    PauseClock() : fOwner(std::this_thread::get_id()) {}

    bigtime_t Now() override { return platform::monotonic_time(); }
    void Sleep(bigtime_t microseconds) override {
        if (std::this_thread::get_id() != fOwner) {
            std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
            return;
        }
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(fLock);
            fSleeps.push_back(microseconds);
            action.swap(fAction);
        }
        if (action)
            action();
    }
    // Runs during the next sleep of the owner thread.
    void DuringNextSleep(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(fLock);
        fAction = std::move(action);
    }
    std::vector<bigtime_t> Sleeps() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fSleeps;
    }

private:
    std::thread::id fOwner;
    mutable std::mutex fLock;
    std::vector<bigtime_t> fSleeps;
    std::function<void()> fAction;
};

// A Tablet with its USB state in reach.
class UsbTestTablet : public Tablet {
public:
    using Tablet::Tablet;

    uint32 Type() const { return fType; }
    float MaxPressure() const { return fMaxPressure; }
    USBDevice* Device() const { return fUSBDevice; }
    Roster* USBRoster() const { return fUSBRoster; }
    thread_id ReaderThread() const { return fReaderThread; }
};

// $QUORVANE_DEV_ROOT at a fresh directory holding an empty /dev/bus/usb, the pause
// clock in place, and the system log captured.
class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fRoot.empty());
        std::filesystem::create_directories(fRoot + "/dev/bus/usb");
        platform::set_clock(&fClock);
    }
    void TearDown() override {
        // The reader must not outlive the clock it sleeps on.
        fTablet.reset();
        platform::set_clock(nullptr);
        fTablets.clear();
        fDevices.clear();
    }

    sim::UsbTablet* AddTablet(const std::string& path = "/dev/bus/usb/0/1",
                              sim::UsbDeviceData data = sim::usb_tablet_data()) {
        return AddTablet(path, 0600, std::move(data));
    }
    sim::UsbTablet* AddTablet(const std::string& path, mode_t mode, sim::UsbDeviceData data) {
        fTablets.push_back(std::make_unique<sim::UsbTablet>(std::move(data)));
        EXPECT_EQ(fTablets.back()->Publish(path, mode), B_OK) << path;
        return fTablets.back().get();
    }
    sim::UsbTablet* AddModel(const sim::UsbTabletModel& model,
                             const std::string& path = "/dev/bus/usb/0/1") {
        return AddTablet(path, 0600, sim::usb_tablet_data(model));
    }
    sim::UsbDevice* AddDevice(const std::string& path, sim::UsbDeviceData data) {
        fDevices.push_back(std::make_unique<sim::UsbDevice>(std::move(data)));
        EXPECT_EQ(fDevices.back()->Publish(path), B_OK) << path;
        return fDevices.back().get();
    }

    bool Init(const char* port = "usb") {
        fTablet = std::make_unique<UsbTestTablet>(port);
        return fTablet->Init();
    }

    // Makes the change inside the pause, then waits until the roster's fFound is
    // found. Only the flag is read: the roster's threads may still write the texts.
    void DuringPause(std::function<void()> change, bool found) {
        fClock.DuringNextSleep([this, change, found] {
            change();
            Roster* roster = fTablet->USBRoster();
            ASSERT_NE(roster, nullptr);
            EXPECT_TRUE(test_support::wait_until([&] { return roster->fFound.load() == found; }));
        });
    }

    platform::PrivateDir fDir{"test"};  // first in, last out: the devices go before their files
    const std::string& fRoot = fDir.Path();
    test_support::DeviceRoot fDeviceRoot{fRoot};
    PauseClock fClock;
    serialtest::LogCapture fLog;
    std::vector<std::unique_ptr<sim::UsbTablet>> fTablets;
    std::vector<std::unique_ptr<sim::UsbDevice>> fDevices;
    std::unique_ptr<UsbTestTablet> fTablet;
};

inline sim::UsbSample stylus(int32 x, int32 y, int32 pressure, int32 buttons) {
    sim::UsbSample s;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.buttons = buttons;
    return s;
}

inline sim::UsbSample puck(int32 x, int32 y, int32 wheel, int32 buttons = 0) {
    sim::UsbSample s;
    s.tool = sim::UsbTool::kPuck;
    s.x = x;
    s.y = y;
    s.wheel = wheel;
    s.buttons = buttons;
    return s;
}

inline sim::Bytes report(const sim::UsbSample& sample) {
    std::array<uint8, 8> bytes = sim::encode_report(sample);
    return sim::Bytes(bytes.begin(), bytes.end());
}

}  // namespace usbtest
