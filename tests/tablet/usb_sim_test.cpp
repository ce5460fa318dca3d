// The simulated USB tablet: its reports against the driver's decoder, its scripts,
// and how it paces them.
#include <algorithm>
#include <string>
#include <vector>

#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
#include "usb_fixture.h"

namespace {

using usbtest::puck;
using usbtest::stylus;

// Checks the simulated USB tablet from its bytes up to a host's view of it. Samples go through
// encode_report and back through the driver's convertpositiontostruct, script texts go through
// parse_usb_script, and the fixture tests then play samples or steps to an endpoint opened with
// the driver's own USB classes. There a script is set on the tablet first and moves on as the host
// polls, while report hooks run on the tablet's thread, so what they record is guarded by a mutex.
// The mouse-to-tablet switch of the second model is checked last, across an unplug and replug.
TEST(UsbSimReport, DecodesAsTheDriverReadsIt) {
    // The decoder's jitter filter remembers coordinates across tests.
    jitter::px = jitter::ppx = jitter::py = jitter::ppy = 0;
    // Coordinates and pressure go low byte first: 0x1234 becomes 0x34, 0x12. The second byte
    // carries the buttons in its low bits, 0x95 being 0x90 with buttons 5; the puck below has 0xD0
    // with button 1, so 0x40 is what tells the two tools apart.
    EXPECT_EQ(sim::encode_report(stylus(0x1234, 0x0567, 0x0123, 5)),
              (std::array<uint8, 8>{2, 0x95, 0x34, 0x12, 0x67, 0x05, 0x23, 0x01}));
    // The wheel is a signed byte, two's complement, as the hardware sends it.
    EXPECT_EQ(sim::encode_report(puck(0x0203, 0x0405, -3, 1)),
              (std::array<uint8, 8>{2, 0xD1, 0x03, 0x02, 0x05, 0x04, 0xFD, 0}));
    EXPECT_EQ(sim::encode_report(puck(0, 0, -1))[6], 0xFF);
    EXPECT_EQ(sim::encode_report(puck(0, 0, 1))[6], 0x01);
    EXPECT_EQ(sim::encode_report(puck(0, 0, -127))[6], 0x81);
    // -200 does not fit a signed byte, so it is sent as -127, which is 0x81; plain truncation
    // would give 0x38, a turn the other way.
    EXPECT_EQ(sim::encode_report(puck(0, 0, -200))[6], 0x81);  // clamped to the byte's range

    struct Case {
        const char* name;
        sim::UsbSample sample;
        // Fields a case does not set below keep their initial value and are still compared, so a
        // decoder that sets a flag too many is caught too.
        tablet_position expected;  // the fields compared below
    } cases[] = {
        {"stylus", stylus(9000, 7000, 511, 3), {}},
        {"puck, wheel forward", puck(1000, 2000, 127, 4), {}},
        {"puck, wheel back", puck(3000, 4000, -5), {}},
        {"stylus, out of proximity",
         [] {
             sim::UsbSample s = stylus(5000, 100, 0, 0);
             // A stylus out of proximity is not the same as kAway: its report still carries tool
             // and position, so the expected x, y and stylus flag are filled in and only proximity
             // stays unset.
             s.proximity = false;
             return s;
         }(),
         {}},
    };
    cases[0].expected.x = 9000, cases[0].expected.y = 7000, cases[0].expected.pressure = 511;
    cases[0].expected.buttons = 3, cases[0].expected.stylus = true;
    cases[0].expected.proximity = true;
    // A puck has no pressure of its own; the decoder reports 512 for it, whatever the wheel or
    // buttons say.
    cases[1].expected.x = 1000, cases[1].expected.y = 2000, cases[1].expected.pressure = 512;
    cases[1].expected.buttons = 4, cases[1].expected.puck = true, cases[1].expected.wheel = 127;
    cases[1].expected.proximity = true;
    cases[2].expected.x = 3000, cases[2].expected.y = 4000, cases[2].expected.pressure = 512;
    // -5 is 0xFB: the decoder reads magnitude 0x7B, the negative way.
    cases[2].expected.puck = true, cases[2].expected.wheel = 0x7B;
    cases[2].expected.wheel_negative = true, cases[2].expected.proximity = true;
    cases[3].expected.x = 5000, cases[3].expected.y = 100, cases[3].expected.stylus = true;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh struct for each case, since the decoder may leave fields alone and an earlier
        // case's values would then show through.
        tablet_position p;
        std::array<uint8, 8> bytes = sim::encode_report(c.sample);
        ASSERT_EQ(convertpositiontostruct(bytes.data(), p, TABLET_USB), 0);
        const tablet_position& e = c.expected;
        EXPECT_EQ(p.x, e.x);
        EXPECT_EQ(p.y, e.y);
        EXPECT_EQ(p.pressure, e.pressure);
        EXPECT_EQ(p.buttons, e.buttons);
        EXPECT_EQ(p.stylus, e.stylus);
        EXPECT_EQ(p.puck, e.puck);
        EXPECT_EQ(p.wheel, e.wheel);
        EXPECT_EQ(p.wheel_negative, e.wheel_negative);
        EXPECT_EQ(p.proximity, e.proximity);
    }

    // The pointer gone: only proximity changes.
    tablet_position p;
    // 77 is a mark that the decoder must leave in place, and proximity is set first so that the
    // check sees it being cleared.
    p.x = 77;
    std::array<uint8, 8> away = sim::encode_report(sim::UsbSample{sim::UsbTool::kAway});
    p.proximity = true;
    ASSERT_EQ(convertpositiontostruct(away.data(), p, TABLET_USB), 0);
    EXPECT_FALSE(p.proximity);
    EXPECT_EQ(p.x, 77);
}

// Every form of the table as the simulator plays it: whole reports of the row's length
// that its decoder reads back, a pen in the middle of the row's area with its tip down.
TEST(UsbSimReport, EveryFormIsPlayedAsItsDecoderReadsIt) {
    jitter::px = jitter::ppx = jitter::py = jitter::ppy = 0;
    for (const usb_form& form : kUsbFormTable) {
        SCOPED_TRACE(form.name);
        const sim::UsbTabletModel model = {form.name, form.products.ids[0], "WACOM", "Any"};
        EXPECT_EQ(&model.Form(), &form);
        sim::UsbSample sample =
            stylus(static_cast<int32>(form.maxX) / 2, static_cast<int32>(form.maxY) / 3, 100, 3);
        sim::Bytes bytes = sim::usb_form_play(form.type).encode(sample);
        ASSERT_EQ(bytes.size(), form.reportLength);
        uint8 report[8] = {};
        std::copy(bytes.begin(), bytes.end(), report);
        tablet_position p;
        ASSERT_EQ(convertpositionunfiltered(report, p, form.type), 0);
        EXPECT_TRUE(p.proximity);
        EXPECT_TRUE(p.stylus);
        EXPECT_EQ(p.x, sample.x);
        EXPECT_EQ(p.y, sample.y);
        EXPECT_EQ(p.pressure, 100);
        EXPECT_EQ(p.buttons, 3);
    }
}

TEST(UsbSimScript, ReadsStepsAndRefusesWhatIsNoStep) {
    sim::UsbScript script;
    std::string error;
    ASSERT_TRUE(
        sim::parse_usb_script("# a comment\n"
                              "stylus 10 20 300 1 x2   # pressed\n"
                              "\n"
                              "puck 30 40 -2 4\n"
                              "away\n"
                              "idle 250\n"
                              "unplug\n",
                              &script, &error))
        << error;
    // The comment and the blank line make no step, and x2 makes two of one line: 2 stylus, 1 puck,
    // 1 away, 1 idle and 1 unplug are 6.
    ASSERT_EQ(script.size(), 6u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(script[i].kind, sim::UsbStep::Kind::kReport);
        EXPECT_EQ(script[i].sample.tool, sim::UsbTool::kStylus);
        EXPECT_EQ(script[i].sample.x, 10);
        EXPECT_EQ(script[i].sample.y, 20);
        EXPECT_EQ(script[i].sample.pressure, 300);
        EXPECT_EQ(script[i].sample.buttons, 1);
    }
    EXPECT_EQ(script[2].sample.tool, sim::UsbTool::kPuck);
    EXPECT_EQ(script[2].sample.wheel, -2);
    EXPECT_EQ(script[2].sample.buttons, 4);
    EXPECT_EQ(script[3].sample.tool, sim::UsbTool::kAway);
    EXPECT_EQ(script[4].kind, sim::UsbStep::Kind::kIdle);
    // The script gives milliseconds, the step holds microseconds: 250 becomes 250000.
    EXPECT_EQ(script[4].idle, 250000);
    EXPECT_EQ(script[5].kind, sim::UsbStep::Kind::kUnplug);

    // Pairs of a script and its exact error. Line numbers count from 1. The huge idle value would
    // overflow 64 bits once multiplied by 1000, so the limit has to be applied before the
    // conversion. In the last pair the first line is just allowed, and the second one passes the
    // limit.
    const char* bad[][2] = {
        {"stylus 1 2 3", "line 1: stylus needs X Y PRESSURE BUTTONS"},
        {"away\npuck 1 2 z 0", "line 2: puck needs X Y WHEEL BUTTONS"},
        {"idle", "line 1: idle needs MS"},
        {"away x0", "line 1: expected xN, not \"x0\""},
        {"away 3", "line 1: expected xN, not \"3\""},
        {"unplug now", "line 1: unexpected \"now\""},
        {"jump", "line 1: unknown step \"jump\""},
        // Limits: of an idle step, and of the steps in all.
        {"idle 44444444444444444", "line 1: idle lasts at most 3600000 ms"},
        {"idle 3600001", "line 1: idle lasts at most 3600000 ms"},
        {"away x1000000\naway x1000000", "line 2: the script has more than 1000000 steps"},
    };
    for (const auto& b : bad) {
        // A copy that already holds the six steps, so a parser that cleared or filled its output
        // before failing would show in the size.
        sim::UsbScript untouched = script;
        EXPECT_FALSE(sim::parse_usb_script(b[0], &untouched, &error)) << b[0];
        EXPECT_EQ(error, b[1]);
        EXPECT_EQ(untouched.size(), script.size()) << "the script is left alone";
    }

    // What is just within the limits is a script.
    ASSERT_TRUE(sim::parse_usb_script("idle 3600000\naway x999999\n", &script, &error)) << error;
    // One idle and 999999 repeats make exactly the limit. The six steps held before are gone: a
    // successful parse replaces the script and does not append to it.
    EXPECT_EQ(script.size(), 1000000u);
    // A text longer than a script may be is refused at the line where it passes.
    std::string text = "away\naway\n" + std::string(sim::kMaxUsbScriptBytes, ' ');
    // The two away lines take 10 bytes and the spaces alone are as many as the limit, so the limit
    // is passed within the third line.
    EXPECT_FALSE(sim::parse_usb_script(text, &script, &error));
    EXPECT_EQ(error, "line 3: the script is longer than 1048576 bytes");
}

TEST(UsbSimScript, NamesItsTabletsModelOnceBeforeTheFirstStep) {
    sim::UsbScript script;
    std::string error;
    const sim::UsbTabletModel* model = nullptr;
    ASSERT_TRUE(
        sim::parse_usb_script("# which tablet\nmodel penpartner\naway\n", &script, &error, &model))
        << error;
    // The name was written in lower case here and in mixed case below, so case does not matter.
    // The model line itself is no step, hence the size of 1.
    EXPECT_EQ(model, &sim::kUsbPenPartner);
    EXPECT_EQ(script.size(), 1u);
    // The pointer still holds the PenPartner from the parse before; a script that names no model
    // must set it back to the default tablet.
    ASSERT_TRUE(sim::parse_usb_script("away\n", &script, &error, &model));
    EXPECT_EQ(model, &sim::kUsbPenTablet);

    const char* bad[][2] = {
        {"model", "line 1: model needs NAME"},
        {"model tablet9", "line 1: unknown model \"tablet9\""},
        {"model PenTablet big", "line 1: unexpected \"big\""},
        {"away\nmodel PenPartner", "line 2: model comes once, before the first step"},
        {"model PenPartner\nmodel PenTablet", "line 2: model comes once, before the first step"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(sim::parse_usb_script(b[0], &script, &error, &model)) << b[0];
        EXPECT_EQ(error, b[1]);
    }
    // Where the tablet is given already, a script cannot change it.
    EXPECT_FALSE(sim::parse_usb_script("model PenPartner\n", &script, &error));
    EXPECT_EQ(error, "line 1: this tablet's model is given, not the script's");
}

// Plays the host's side against the fixture's simulated tablet. A test adds the tablet first, then
// calls Open(), then Poll(); the endpoint is reached through fUsb and must be taken anew whenever
// that device is opened again.
class UsbSimTablet : public usbtest::UsbTest {
protected:
    // Opens the tablet at /dev/bus/usb/0/1 as the driver does.
    void Open() {
        // A failed ASSERT in a helper returns from the helper only, so the test that called it
        // would go on with fEndpoint possibly null.
        fUsb = std::make_unique<USBDevice>("/dev/bus/usb/0/1");
        ASSERT_EQ(fUsb->InitCheck(), B_OK);
        ASSERT_EQ(fUsb->SetConfiguration(fUsb->ConfigurationAt(0)), B_OK);
        fEndpoint = fUsb->ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
        ASSERT_NE(fEndpoint, nullptr);
    }
    int32 Poll(std::array<uint8, 8>* bytes) {
        // Cleared first, so bytes of an earlier report cannot pass for a new one. The result is
        // the length received, 0 when nothing came in time, or -1 when the transfer failed.
        bytes->fill(0);
        return fEndpoint->InterruptTransfer(bytes->data(), 8);
    }
    void TearDown() override {
        // The member would otherwise be destroyed only after TearDown, so the host's device is
        // closed here, before the base fixture takes its own things down.
        fUsb.reset();
        UsbTest::TearDown();
    }
    std::unique_ptr<USBDevice> fUsb;
    const USBEndpoint* fEndpoint = nullptr;
};

TEST_F(UsbSimTablet, PlaysItsScriptFromTheFirstPollOneReportAtATime) {
    sim::UsbTablet* tablet = AddTablet();
    std::vector<sim::UsbSample> samples;
    // x differs in each sample and the button alternates, so a lost, repeated or swapped report
    // cannot compare equal.
    for (int i = 0; i < 5; i++)
        samples.push_back(stylus(1000 * i, 500, 10 * i, i & 1));
    std::mutex lock;
    std::vector<sim::UsbReportEvent> events;
    tablet->SetReportHook([&](const sim::UsbReportEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    });
    tablet->SetPath(samples);
    Open();

    for (size_t i = 0; i < samples.size(); i++) {
        std::array<uint8, 8> bytes;
        ASSERT_EQ(Poll(&bytes), 8) << "report " << i;
        EXPECT_EQ(bytes, sim::encode_report(samples[i])) << "report " << i;
        // Never more than one waits at the endpoint.
        EXPECT_LE(tablet->Device().QueuedReports(sim::kTabletEndpoint), 1);
    }
    // Past the end, a poll waits its bounded time and comes back empty.
    std::array<uint8, 8> bytes;
    // 0 is the quiet end of a script, unlike the -1 that a poll gets once the tablet is unplugged.
    EXPECT_EQ(Poll(&bytes), 0);
    EXPECT_EQ(tablet->ReportsSent(), samples.size());

    // The hook refers to this test's locals. It is taken off before events is read without the
    // lock and before those locals go out of scope.
    tablet->SetReportHook(nullptr);
    ASSERT_EQ(events.size(), samples.size());
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].sequence, i);
        EXPECT_EQ(events[i].sample.x, samples[i].x);
        // At most 100 reports a second.
        if (i > 0) {
            // Times are in microseconds: 10000 between two reports is a hundredth of a second.
            // Only the lower bound is checked, as a busy machine may stretch the gap.
            EXPECT_GE(events[i].queued - events[i - 1].queued, 10000);
        }
    }
}

// A hook may replace itself from the tablet's own thread: the second report then goes
// to the new hook, and nothing waits for the call it is made from.
TEST_F(UsbSimTablet, AReportHookThatReplacesItselfDoesNotWaitForItself) {
    sim::UsbTablet* tablet = AddTablet();
    std::mutex lock;
    std::vector<std::string> calls;
    tablet->SetReportHook([&](const sim::UsbReportEvent&) {
        {
            // The guard ends with its own block, so the lock is free again when SetReportHook is
            // called.
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back("first");
        }
        tablet->SetReportHook([&](const sim::UsbReportEvent&) {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back("second");
        });
    });
    // Two samples, one for each hook: the first report makes the swap and the second must arrive
    // at the new hook.
    tablet->SetPath({stylus(100, 100, 0, 0), stylus(200, 100, 0, 0)});
    Open();
    std::array<uint8, 8> bytes;
    ASSERT_EQ(Poll(&bytes), 8);
    ASSERT_EQ(Poll(&bytes), 8);
    EXPECT_TRUE(tablet->WaitForScriptEnd(5000000));
    tablet->SetReportHook(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(UsbSimTablet, UnplugStepPullsTheTabletOutWhileTheHostWaits) {
    sim::UsbTablet* tablet = AddTablet();
    sim::UsbScript script;
    // A null error pointer is accepted here, for a caller that does not want the message.
    ASSERT_TRUE(sim::parse_usb_script("stylus 100 100 0 0\nidle 20\nunplug\n", &script, nullptr));
    tablet->SetScript(script);
    Open();
    std::array<uint8, 8> bytes;
    // Takes the only report. The 20 ms idle step that follows gives the next poll time to be
    // waiting before the unplug step comes.
    ASSERT_EQ(Poll(&bytes), 8);
    // This poll is waiting when the tablet goes.
    EXPECT_EQ(Poll(&bytes), -1);
    EXPECT_TRUE(tablet->WaitForScriptEnd(5000000));
    EXPECT_FALSE(tablet->IsPublished());
    EXPECT_EQ(Poll(&bytes), -1);
}

TEST(UsbSimDemo, DrawsTheSerialStrokeThenTurnsThePucksWheelBothWays) {
    std::vector<sim::UsbSample> demo = sim::usb_demo_stroke();
    // The serial stroke is scaled to the area it is given, so it gets the USB tablet's extent and
    // a pressure limit of 511 to be comparable point by point.
    const sim::SerialFamily area = {"", "", false, sim::kUsbMaxX, sim::kUsbMaxY, 511};
    std::vector<sim::PenSample> pen = sim::demo_stroke(area);
    ASSERT_GT(demo.size(), pen.size());
    for (size_t i = 0; i < pen.size(); i++) {
        EXPECT_EQ(demo[i].tool, pen[i].proximity ? sim::UsbTool::kStylus : sim::UsbTool::kAway);
        EXPECT_EQ(demo[i].x, pen[i].x);
        EXPECT_EQ(demo[i].pressure, pen[i].pressure);
        EXPECT_EQ(demo[i].buttons, pen[i].buttons);
    }
    std::vector<int32> wheel;
    for (size_t i = pen.size(); i < demo.size(); i++) {
        if (demo[i].tool != sim::UsbTool::kPuck)
            continue;
        // Repeated values are folded into one, so 0, 0, 1, 1, 0 would count as 0, 1, 0: the order
        // of the turns is checked, not how many reports each one lasts.
        if (wheel.empty() || wheel.back() != demo[i].wheel)
            wheel.push_back(demo[i].wheel);
    }
    EXPECT_EQ(wheel, std::vector<int32>({0, 1, 0, -1, 0}));
    EXPECT_EQ(demo.back().tool, sim::UsbTool::kAway);
}

}  // namespace

namespace {

// The first USB tablet, as the emulated one behaves: a mouse until the mode request,
// then the 7-byte reports, and a mouse again once plugged back in.
TEST_F(UsbSimTablet, PenPartnerIsAMouseUntilItsModeRequestAndAgainWhenPluggedBackIn) {
    sim::UsbTablet* tablet = AddModel(sim::kUsbPenPartner);
    Open();
    std::array<uint8, 8> bytes;
    // The report of one sample: the script starts at a poll, which may end empty first.
    auto send = [&](sim::UsbSample sample) {
        tablet->SetPath({sample});
        int32 n = 0;
        // Stops at the first report or at an error, since -1 is not 0 either; the limit of 100
        // keeps a silent tablet from hanging the test.
        for (int i = 0; i < 100 && n == 0; i++)
            n = Poll(&bytes);
        // Cut to the length received, so comparing the vectors also checks the report's size. A
        // failed poll gives an empty vector.
        return std::vector<uint8>(bytes.begin(), bytes.begin() + std::max(n, 0));
    };
    using Bytes = std::vector<uint8>;
    EXPECT_EQ(send(stylus(100, 50, 127, 3)), Bytes({3, 100, 50, 0}));  // buttons, dx, dy, dz
    // Motion is relative to the sample before: x goes from 100 to 90, which is -10 or 0xF6, and y
    // from 50 to 250, where 200 is held at 127.
    EXPECT_EQ(send(stylus(90, 250, 0, 2)), Bytes({2, 0xF6, 127, 0}));  // clamped to a byte

    uint8 mode[] = {2, 2};
    // A HID SET_REPORT to the interface, for feature report 2 with two bytes of data; the result
    // is the number of bytes taken. From here on the tablet sends positions instead of motion.
    EXPECT_EQ(fUsb->ControlTransfer(0x21, 0x09, 0x0302, 0, 2, mode), 2);
    EXPECT_EQ(tablet->TabletModeRequests(), 1);
    // What the emulated tablet sends for the same pen.
    struct Step {
        const char* name;
        sim::UsbSample sample;
        // Seven bytes: the position is low byte first, 1260 being 0x04EC. The sixth byte is 0x40
        // for the side switch and 0x20 for the eraser. The last is pressure less 127 as a signed
        // byte in these rows: 0 gives 0x81 and 127 gives 0x00.
        Bytes report;
    } steps[] = {
        {"hovering", stylus(1260, 945, 0, 0), {0x02, 0xEC, 0x04, 0xB1, 0x03, 0x00, 0x81}},
        {"tip down", stylus(2520, 945, 127, 1), {0x02, 0xD8, 0x09, 0xB1, 0x03, 0x00, 0x00}},
        {"side switch", stylus(3780, 2835, 0, 2), {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x40, 0x81}},
        {"eraser end pressed",
         stylus(3780, 2835, 127, 5),
         {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x20, 0x00}},
        {"away, where it was",
         sim::UsbSample{sim::UsbTool::kAway},
         {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x00, 0x81}},
    };
    // The order matters: the away sample has no position of its own, and its report repeats the
    // 3780, 2835 of the row before.
    for (const Step& step : steps)
        EXPECT_EQ(send(step.sample), step.report) << step.name;
    // It stalls the protocol request, as the emulated one does.
    EXPECT_EQ(fUsb->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), -1);

    // The host lets go of its device first, then the tablet is pulled out and published at the
    // same path, where Open() looks for it.
    fUsb.reset();
    tablet->Remove();
    ASSERT_EQ(tablet->Publish("/dev/bus/usb/0/1"), B_OK);
    EXPECT_EQ(tablet->TabletModeRequests(), 0);
    Open();
    // Four bytes are the mouse's report again: the mode request did not outlive the unplugging.
    EXPECT_EQ(send(stylus(100, 50, 0, 0)).size(), 4u);
}

}  // namespace
