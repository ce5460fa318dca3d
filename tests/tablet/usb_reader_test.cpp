// The reader over a detected USB tablet: reports decoded, idle waits, short and failed
// transfers, and a tablet pulled out while the reader waits on it.
#include <platform/Detection.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb_fixture.h"

namespace {

using usbtest::puck;
using usbtest::report;
using usbtest::stylus;
using Lines = std::vector<std::string>;

class UsbReader : public usbtest::UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        wacom = AddTablet();
        ASSERT_TRUE(Init());
        fDetectionLines = fLog.Lines().size();
    }
    // Lines logged since detection.
    Lines Logged() const {
        Lines lines = fLog.Lines();
        return test_support::since(lines, fDetectionLines);
    }
    // Updates until the decoded state satisfies the condition.
    template <typename F>
    bool Decodes(F condition) {
        return test_support::wait_until([&] {
            fTablet->Update();
            return condition();
        });
    }
    // Stop, on a thread of its own so that a reader that never ends fails the test
    // instead of hanging it.
    bool StopEnds() {
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            fTablet->Stop();
            done = true;
        });
        bool ended = test_support::wait_until([&] { return done.load(); });
        if (!ended) {
            // Frees the reader's transfer, so that the test fails instead of hanging.
            test_support::wait_until([&] {
                wacom->Device().ReleaseTransfers();
                return done.load();
            });
        }
        stopper.join();
        return ended;
    }
    int Polls() const { return wacom->Device().CountCommands(RAW_INTERRUPT_TRANSFER); }

    sim::UsbTablet* wacom = nullptr;
    size_t fDetectionLines = 0;
};

TEST_F(UsbReader, ReportsAreDecodedInTurn) {
    fTablet->Start();
    ASSERT_GT(fTablet->ReaderThread(), 0);
    struct Step {
        const char* name;
        sim::UsbSample sample;
        std::function<bool(Tablet&)> decoded;
    } steps[] = {
        {"stylus pressed at half pressure", stylus(5103, 3711, 256, 1),
         [](Tablet& t) {
             return t.Stylus() && t.Proximity() && t.Pressure() == 0.5f && t.Buttons() == 1 &&
                    t.Point() == BPoint(static_cast<float>(5103.0 / 10207),
                                        static_cast<float>(3711.0 / 7423));
         }},
        {"stylus hovering", stylus(8000, 1000, 0, 0),
         [](Tablet& t) { return t.Pressure() == 0.0f && t.Buttons() == 0; }},
        {"puck turning the wheel forward", puck(2000, 6000, 1),
         [](Tablet& t) {
             return t.Puck() && !t.Stylus() && t.Pressure() == 1.0f && t.WheelY() == 1.0f;
         }},
        {"puck turning the wheel back", puck(2000, 6000, -1),
         [](Tablet& t) { return t.WheelY() == -1.0f; }},  // 0xFF: one notch back
        {"puck wheel still, side button", puck(2000, 6000, 0, 2),
         [](Tablet& t) { return t.WheelY() == 0.0f && t.Buttons() == 2; }},
        {"pointer gone", sim::UsbSample{sim::UsbTool::kAway},
         [](Tablet& t) { return !t.Proximity(); }},
    };
    for (const Step& step : steps) {
        wacom->Device().QueueReport(sim::kTabletEndpoint, report(step.sample));
        EXPECT_TRUE(Decodes([&] { return step.decoded(*fTablet); })) << "at " << step.name;
    }
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(Logged(), Lines());
}

// One notch, then silence: the reader's idle polls hand nothing over, and the
// passes that follow find no new report, so the notch scrolls once.
TEST_F(UsbReader, OneWheelNotchScrollsOnce) {
    fTablet->Start();
    wacom->Device().QueueReport(sim::kTabletEndpoint, report(puck(2000, 6000, 1)));
    float wheel = 0;
    ASSERT_TRUE(Decodes([&] {
        wheel += fTablet->WheelY();
        return wheel != 0;
    }));
    // Passes over several idle polls of the reader.
    int polls = Polls();
    ASSERT_TRUE(test_support::wait_until([&] {
        fTablet->Update();
        wheel += fTablet->WheelY();
        return Polls() >= polls + 3;
    }));
    EXPECT_EQ(wheel, 1.0f);
    EXPECT_TRUE(fTablet->Puck());
    ASSERT_TRUE(StopEnds());
}

TEST_F(UsbReader, IdleTabletIsWaitedOnQuietlyAndStopEndsTheWait) {
    fTablet->Start();
    // Every poll waits its bounded time and ends empty; none of them is a fault.
    ASSERT_TRUE(test_support::wait_until([&] { return Polls() >= 3; }));
    ASSERT_TRUE(wacom->WaitForPoll(5000000));
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(fTablet->ReaderThread(), -1);
    EXPECT_EQ(Logged(), Lines());
}

// A driver need not bound its wait: Stop cancels the reader's transfer, and goes on
// cancelling while the reader enters another one before it sees the stop.
TEST_F(UsbReader, StopEndsATransferThatNeverEndsOnItsOwn) {
    struct Case {
        const char* name;
        bool missesACancel;  // the transfer was entered just after a cancel
    } cases[] = {{"a transfer waiting when Stop comes", false},
                 {"a transfer entered just after the cancel", true}};
    for (const Case& c : cases) {
        wacom->Device().Modify([&](sim::UsbDeviceData& d) {
            d.transferTimeout = -1;
            d.transfersMissACancel = c.missesACancel;
        });
        int polls = Polls();
        fTablet->Start();
        ASSERT_TRUE(test_support::wait_until([&] {
            return Polls() > polls && wacom->Device().WaitingTransfers() == 1;
        })) << c.name;
        EXPECT_TRUE(StopEnds()) << c.name;
        EXPECT_EQ(wacom->Device().WaitingTransfers(), 0) << c.name;
    }
    EXPECT_EQ(Logged(), Lines()) << "a cancelled transfer is no fault";

    // Started again, the reader is served as usual.
    wacom->Device().Modify([](sim::UsbDeviceData& d) { d.transfersMissACancel = false; });
    fTablet->Start();
    wacom->Device().QueueReport(sim::kTabletEndpoint, report(stylus(6000, 2000, 300, 1)));
    EXPECT_TRUE(Decodes([&] { return fTablet->Buttons() == 1; }));
    EXPECT_TRUE(StopEnds());
}

TEST_F(UsbReader, ShortTransfersAreLoggedOncePerRun) {
    auto transfersMove = [&](uint32 bytes) {
        wacom->Device().Modify([bytes](sim::UsbDeviceData& d) { d.maxTransferLength = bytes; });
    };
    auto deliver = [&](int32 x) {
        wacom->Device().QueueReport(sim::kTabletEndpoint, report(stylus(x, 100, 0, 0)));
        ASSERT_TRUE(test_support::wait_until(
            [&] { return wacom->Device().QueuedReports(sim::kTabletEndpoint) == 0; }));
    };
    fTablet->Start();
    transfersMove(5);
    // Each short report is decoded, once, over what the buffer held besides.
    for (int i = 0; i < 3; i++) {
        deliver(1000 + 100 * i);
        EXPECT_TRUE(Decodes([&] {
            return fTablet->Point().x == static_cast<float>((1000 + 100 * i) / 10207.0);
        })) << "short report "
            << i;
    }
    ASSERT_TRUE(test_support::wait_until([&] { return Logged().size() == 1; }));
    transfersMove(8);
    deliver(3000);
    EXPECT_TRUE(Decodes([&] { return fTablet->Point().x == static_cast<float>(3000.0 / 10207); }));
    transfersMove(5);
    deliver(4000);
    ASSERT_TRUE(test_support::wait_until([&] { return Logged().size() == 2; }));
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(Logged(), Lines({"5\n", "5\n"}));
}

TEST_F(UsbReader, TabletPulledOutWhileTheReaderWaitsLogsOnceAndStops) {
    std::mutex lock;
    std::vector<std::string> lost;  // the nodes the host is told of
    platform::set_detection_observer([&](const platform::DetectionReport& report) {
        std::lock_guard<std::mutex> hold(lock);
        if (report.stage == platform::DetectionReport::Stage::kLost)
            lost.push_back(report.port + " " + report.node);
    });
    fTablet->Start();
    const std::string node = wacom->Device().Path();
    wacom->Device().QueueReport(sim::kTabletEndpoint, report(stylus(6000, 2000, 300, 1)));
    ASSERT_TRUE(Decodes([&] { return fTablet->Buttons() == 1; }));
    ASSERT_TRUE(wacom->WaitForPoll(5000000));
    wacom->Remove();

    // Every poll fails from now on, without waiting; the reader keeps its pace and
    // says so once.
    int polls = Polls();
    ASSERT_TRUE(test_support::wait_until([&] { return Polls() >= polls + 20; }));
    EXPECT_EQ(Logged(), Lines({"-1\n"}));
    platform::set_detection_observer({});
    EXPECT_EQ(lost, (std::vector<std::string>{"usb " + node})) << "the host is told once";
    // The tablet is gone, so nothing stays pressed; the failing protocol requests are
    // not noticed.
    EXPECT_EQ(fTablet->Update(), 0);
    EXPECT_EQ(fTablet->Buttons(), 0);
    EXPECT_FALSE(fTablet->Proximity());
    EXPECT_EQ(fTablet->Pressure(), 0.0f);
    ASSERT_TRUE(StopEnds());
    fTablet.reset();
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 0);
}

// The reader of an owner woken by reports (wake = report).
class UsbReportReader : public UsbReader {
protected:
    void SetUp() override {
        UsbReader::SetUp();
        wake = create_sem(0, "reports");
        fTablet->WakeOnReport(wake);
    }
    void TearDown() override {
        if (fTablet)
            fTablet->Stop();
        delete_sem(wake);
        UsbReader::TearDown();
    }
    // Takes one release of the semaphore once there is one.
    bool Released() {
        return test_support::wait_until(
            [&] { return acquire_sem_etc(wake, 1, B_RELATIVE_TIMEOUT, 0) == B_OK; });
    }
    // True once the reader waits in a transfer it entered as the polls-th.
    bool WaitsInPoll(int polls) {
        return test_support::wait_until(
            [&] { return Polls() == polls && wacom->Device().WaitingTransfers() == 1; });
    }
    sem_id wake = -1;
};

// The transfer waits for a report however long it takes (the tablet bounds its polls
// to 100 ms otherwise), each report releases the owner once, and Stop ends the wait.
TEST_F(UsbReportReader, TransfersWaitForTheReportAndEachReleasesTheOwnerOnce) {
    fTablet->Start();
    ASSERT_TRUE(WaitsInPoll(1));
    // A bounded poll would have ended and been followed by others by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Polls(), 1);
    // Positions no other test uses: the decoder's jitter filter keeps the process's
    // last two.
    for (int i = 1; i <= 3; i++) {
        wacom->Device().QueueReport(sim::kTabletEndpoint, report(stylus(1517 * i, 2000, 0, 0)));
        ASSERT_TRUE(Released()) << "report " << i;
        ASSERT_TRUE(WaitsInPoll(1 + i)) << "report " << i;
        EXPECT_TRUE(fTablet->ReportWaiting());
        fTablet->Update();
        EXPECT_EQ(fTablet->Point().x, static_cast<float>(1517.0 * i / 10207));
        EXPECT_FALSE(fTablet->ReportWaiting());
    }
    EXPECT_EQ(acquire_sem_etc(wake, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(Logged(), Lines());
}

// A still pen repeats its report and only the first wakes the owner; a puck's wheel
// turned one notch a report is news each time.
TEST_F(UsbReportReader, RepeatedReportWakesOnceAndEachWheelNotchWakes) {
    struct Case {
        const char* name;
        sim::UsbSample sample;
        int releases;  // of three reports alike
    } cases[] = {
        {"still stylus", stylus(4321, 2345, 0, 0), 1},
        {"puck turning its wheel", puck(4321, 2345, 1), 3},
    };
    fTablet->Start();
    int polls = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(WaitsInPoll(polls++));
            wacom->Device().QueueReport(sim::kTabletEndpoint, report(c.sample));
        }
        ASSERT_TRUE(WaitsInPoll(polls));
        int released = 0;
        while (acquire_sem_etc(wake, 1, B_RELATIVE_TIMEOUT, 0) == B_OK)
            released++;
        EXPECT_EQ(released, c.releases);
        float wheel = 0;
        while (fTablet->ReportWaiting()) {
            fTablet->Update();
            wheel += fTablet->WheelY();
        }
        EXPECT_EQ(wheel, c.releases == 3 ? 3.0f : 0.0f);
    }
}

// Pulled out, the tablet fails every transfer at once: the owner is woken for the
// releases, and the reader goes on trying, a pause after each, until Stop.
TEST_F(UsbReportReader, TabletPulledOutWakesTheOwnerForTheReleases) {
    fTablet->Start();
    wacom->Device().QueueReport(sim::kTabletEndpoint, report(stylus(6000, 2000, 300, 1)));
    ASSERT_TRUE(Released());
    fTablet->Update();
    ASSERT_EQ(fTablet->Buttons(), 1);
    ASSERT_TRUE(WaitsInPoll(2));
    wacom->Remove();
    ASSERT_TRUE(Released());
    EXPECT_TRUE(fTablet->ReportWaiting());
    fTablet->Update();
    EXPECT_EQ(fTablet->Buttons(), 0);
    EXPECT_FALSE(fTablet->Proximity());
    int polls = Polls();
    ASSERT_TRUE(test_support::wait_until([&] { return Polls() >= polls + 5; }));
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(Logged(), Lines({"-1\n"}));
}

}  // namespace

// --- The first USB tablet, over the simulated model -----------------------------------

class PenPartnerReader : public usbtest::UsbTest {
protected:
    // Plays the samples, and waits until the reader took the last of them.
    void Play(sim::UsbTablet* tablet, const std::vector<sim::UsbSample>& samples) {
        tablet->SetPath(samples);
        ASSERT_TRUE(tablet->WaitForScriptEnd(10000000));
        ASSERT_TRUE(test_support::wait_until(
            [&] { return tablet->Device().QueuedReports(sim::kTabletEndpoint) == 0; }));
    }
    template <typename F>
    bool Decodes(F condition) {
        return test_support::wait_until([&] {
            fTablet->Update();
            return condition();
        });
    }
};

TEST_F(PenPartnerReader, ItsSevenByteReportsAreDecodedOverItsArea) {
    sim::UsbTablet* wacom = AddModel(sim::kUsbPenPartner);
    ASSERT_TRUE(Init());
    size_t detected = fLog.Lines().size();
    fTablet->SetThreshold(0.15f);  // the device's default
    fTablet->Start();
    auto at = [](float x, float y) {
        return BPoint(static_cast<float>(x / 5041.0), static_cast<float>(y / 3781.0));
    };
    struct Step {
        const char* name;
        sim::UsbSample sample;
        std::function<bool(Tablet&)> decoded;
    } steps[] = {
        {"hovering", stylus(1260, 945, 0, 0),
         [&](Tablet& t) {
             return t.Proximity() && t.Stylus() && t.Buttons() == 0 && t.Pressure() == 0.0f &&
                    t.Point() == at(1260, 945);
         }},
        // The emulated tablet's touch, the pressure byte at 0, reads above the threshold.
        {"tip down at no force yet", stylus(2520, 945, 127, 1),
         [&](Tablet& t) {
             return t.Buttons() == 1 && t.Pressure() == 127 / 255.0f && t.Point() == at(2520, 945);
         }},
        {"side switch", stylus(3780, 2835, 0, 2),
         [&](Tablet& t) { return t.Buttons() == 2 && t.Point() == at(3780, 2835); }},
        {"eraser end touching", stylus(3780, 2835, 200, 5),
         [&](Tablet& t) { return t.Buttons() == 5 && t.Pressure() == 200 / 255.0f; }},
        {"away: still there, nothing pressed", sim::UsbSample{sim::UsbTool::kAway},
         [&](Tablet& t) { return t.Buttons() == 0 && t.Point() == at(3780, 2835); }},
    };
    for (const Step& step : steps) {
        wacom->SetPath({step.sample});
        EXPECT_TRUE(Decodes([&] { return step.decoded(*fTablet); })) << "at " << step.name;
    }
    EXPECT_GT(127 / 255.0f, fTablet->Threshold());
    fTablet->Stop();
    // Seven bytes is this tablet's length: no report was logged as short.
    Lines lines = fLog.Lines();
    EXPECT_EQ(test_support::since(lines, detected), Lines());
}

// One that refused its mode stays a mouse: its 4-byte reports are said once and never
// decoded, not even one whose buttons byte reads as the pen's report ID 2.
TEST_F(PenPartnerReader, OneLeftInItsMouseModeIsSaidOnceAndNeverDecoded) {
    sim::UsbDeviceData data = sim::usb_tablet_data(sim::kUsbPenPartner);
    data.controlRules.clear();
    sim::UsbTablet* wacom = AddTablet("/dev/bus/usb/0/1", 0600, data);
    ASSERT_TRUE(Init());
    size_t detected = fLog.Lines().size();
    fTablet->Start();
    // Tip and side switch, then the side switch alone: buttons bytes 3 and 2.
    Play(wacom, {stylus(1260, 945, 127, 3), stylus(1300, 945, 0, 2), stylus(1400, 900, 0, 2)});
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(fTablet->Update(), 0);
    EXPECT_FALSE(fTablet->Proximity());
    EXPECT_EQ(fTablet->Buttons(), 0);
    fTablet->Stop();
    Lines lines = fLog.Lines();
    EXPECT_EQ(test_support::since(lines, detected), Lines({"4\n"}));
    EXPECT_EQ(wacom->TabletModeRequests(), 0);
}
