// USB detection: the Roster client, and Init's USB path over simulated devices under a
// private device root, with detection's pause skipped by the test clock.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Configuration.h"
#include "Device.h"
#include "usb_fixture.h"

namespace {

using usbtest::kDiscoveryPause;
using usbtest::UsbTest;
using Lines = std::vector<std::string>;

const char kChecking[] = "Checking for Tablet at usb\n";
const char kNoTablet[] = "No tablet at this port, or tablet switched off...\n";

sim::UsbDeviceData tablet_named(const std::string& product) {
    sim::UsbDeviceData data = sim::usb_tablet_data();
    data.strings[2] = sim::make_string(product);
    return data;
}

// --- The Roster client on its own ---------------------------------------------------

class RosterClient : public UsbTest {
protected:
    USBDevice* Open(const std::string& path) {
        fOpened.push_back(std::make_unique<USBDevice>(path.c_str()));
        EXPECT_EQ(fOpened.back()->InitCheck(), B_OK) << path;
        return fOpened.back().get();
    }
    void TearDown() override {
        fOpened.clear();
        UsbTest::TearDown();
    }
    std::vector<std::unique_ptr<USBDevice>> fOpened;
};

TEST_F(RosterClient, RemembersTheLastWacomDeviceThatIsNoHubAndKeepsEveryDevice) {
    AddDevice("/dev/bus/usb/0/hub", sim::usb_hub_data(sim::kWacomVendor));
    // A hub as Linux names it: a node like any other, known by its device class.
    AddDevice("/dev/bus/usb/0/4", sim::usb_hub_data(sim::kWacomVendor));
    AddDevice("/dev/bus/usb/0/3", sim::usb_mouse_data(0x1234));
    AddTablet("/dev/bus/usb/0/1", tablet_named("First"));
    AddTablet("/dev/bus/usb/0/2", tablet_named("XYZ"));
    USBDevice* hub = Open("/dev/bus/usb/0/hub");
    USBDevice* classHub = Open("/dev/bus/usb/0/4");
    USBDevice* mouse = Open("/dev/bus/usb/0/3");
    USBDevice* first = Open("/dev/bus/usb/0/1");
    USBDevice* second = Open("/dev/bus/usb/0/2");

    Roster roster;
    EXPECT_FALSE(roster.fFound);
    EXPECT_STREQ(roster.fFoundLocation, "");
    EXPECT_STREQ(roster.fFoundProduct, "");

    // Step by step: what is offered, then what the roster remembers.
    struct Step {
        USBDevice* device;
        bool added;  // else removed
        bool found;
        const char* location;
        const char* product;
    } steps[] = {
        {hub, true, false, "", ""},              // a hub of Wacom's vendor ID: ignored
        {classHub, true, false, "", ""},         // so is one of hub class
        {mouse, true, false, "", ""},            // another vendor: ignored
        {first, true, true, "/0/1", "First"},    // found
        {second, true, true, "/0/2", "XYZ"},     // the last one reported wins
        {second, false, true, "/0/1", "First"},  // it goes: the other is still there
        {second, true, true, "/0/2", "XYZ"},     // and back
        {first, false, true, "/0/2", "XYZ"},     // a device not remembered goes
        {second, false, false, "/0/2", "XYZ"},   // the remembered one goes
        {mouse, false, false, "/0/2", "XYZ"},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const Step& step = steps[i];
        if (step.added)
            EXPECT_EQ(roster.DeviceAdded(step.device), B_OK) << "at step " << i;
        else
            roster.DeviceRemoved(step.device);
        EXPECT_EQ(roster.fFound.load(), step.found) << "at step " << i;
        EXPECT_STREQ(roster.fFoundLocation, step.location) << "at step " << i;
        EXPECT_STREQ(roster.fFoundProduct, step.product) << "at step " << i;
    }
}

TEST_F(RosterClient, CutsLongTextsToFitAndStillKnowsTheDeviceWhenItGoes) {
    std::string dir(150, 'd');
    std::string product(120, 'p');
    std::string path = "/dev/bus/usb/" + dir + "/1";
    AddTablet(path, tablet_named(product));
    USBDevice* device = Open(path);
    ASSERT_GT(strlen(device->Location()), Roster::kMaxText);

    Roster roster;
    EXPECT_EQ(roster.DeviceAdded(device), B_OK);
    EXPECT_TRUE(roster.fFound);
    EXPECT_EQ(std::string(roster.fFoundLocation),
              std::string(device->Location()).substr(0, Roster::kMaxText));
    EXPECT_EQ(std::string(roster.fFoundProduct), product);
    roster.DeviceRemoved(device);
    EXPECT_FALSE(roster.fFound);
}

// Deleted without Stop while devices arrive: the roster must be stopped before the
// client's own part is gone, or its looper calls a hook of a half-destroyed object.
TEST_F(UsbTest, RosterDeletedWhileRunningStopsFirst) {
    for (int i = 0; i < 120; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        auto roster = std::make_unique<Roster>();
        roster->Start();
        AddTablet("/dev/bus/usb/2/" + std::to_string(i), tablet_named("Late"));
        // Deleted at a different moment of the arrival's handling each round.
        std::this_thread::sleep_for(std::chrono::microseconds(40 * (i % 12)));
        roster.reset();
    }
    for (auto& tablet : fTablets)
        EXPECT_EQ(tablet->Device().OpenDescriptors(), 0);
}

// --- Init's USB path ----------------------------------------------------------------------

TEST_F(UsbTest, WithoutAWacomTabletInitFailsAfterThePauseAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        bool hub;    // a hub with Wacom's vendor ID
        bool mouse;  // another vendor's device
    } cases[] = {
        {"an empty bus", false, false},
        {"a Wacom hub", true, false},
        {"another vendor's device", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fDevices.clear();
        std::vector<sim::UsbDevice*> devices;
        if (c.hub)
            devices.push_back(
                AddDevice("/dev/bus/usb/0/hub", sim::usb_hub_data(sim::kWacomVendor)));
        if (c.mouse)
            devices.push_back(AddDevice("/dev/bus/usb/0/1", sim::usb_mouse_data(0x1234)));
        size_t logged = fLog.Lines().size();
        size_t slept = fClock.Sleeps().size();

        EXPECT_FALSE(Init());
        EXPECT_FALSE(fTablet->IsValid());
        Lines lines = fLog.Lines();
        EXPECT_EQ(test_support::since(lines, logged), Lines({kChecking, kNoTablet}));
        std::vector<bigtime_t> sleeps = fClock.Sleeps();
        EXPECT_EQ(test_support::since(sleeps, slept), std::vector<bigtime_t>({kDiscoveryPause}));
        EXPECT_EQ(fTablet->USBRoster(), nullptr);
        EXPECT_EQ(fTablet->Device(), nullptr);
        // Each was opened by the roster alone, and is closed again.
        for (sim::UsbDevice* device : devices) {
            EXPECT_EQ(device->CountOpens(), 1);
            EXPECT_EQ(device->OpenDescriptors(), 0);
            EXPECT_EQ(device->CountCommands(RAW_SET_CONFIGURATION), 0);
        }
        fTablet.reset();
    }
}

TEST_F(UsbTest, FoundTabletIsOpenedConfiguredAndSwitchedToItsTabletModeAndReports) {
    sim::UsbDevice* hub = AddDevice("/dev/bus/usb/0/hub", sim::usb_hub_data(sim::kWacomVendor));
    sim::UsbDevice* mouse = AddDevice("/dev/bus/usb/0/2", sim::usb_mouse_data(0x1234));
    sim::UsbTablet* wacom = AddTablet("/dev/bus/usb/0/1", tablet_named("XYZ"));

    serialtest::DetectionCapture reports;
    ASSERT_TRUE(Init());
    EXPECT_TRUE(fTablet->IsValid());
    EXPECT_EQ(fLog.Lines(), Lines({kChecking, "Found Wacom tablet at /dev/bus/usb/0/1\n",
                                   "Tablet model: XYZ\n"}));
    EXPECT_EQ(reports.Reports(),
              Lines({"checking usb", "found usb at /dev/bus/usb/0/1: USB XYZ 10206x7422"}));
    // Reported as the roster started: detection ends then, with no wait at all.
    EXPECT_EQ(fClock.Sleeps(), std::vector<bigtime_t>());
    EXPECT_EQ(fTablet->Type(), static_cast<uint32>(TABLET_USB));
    EXPECT_STREQ(fTablet->Model(), "XYZ");
    EXPECT_EQ(fTablet->GetRect(), BRect(0, 0, 10206, 7422));
    EXPECT_EQ(fTablet->MaxPressure(), 512.0f);
    EXPECT_EQ(fTablet->USBRoster(), nullptr);
    ASSERT_NE(fTablet->Device(), nullptr);

    // Opened a second time, by the tablet; the others only by the roster.
    EXPECT_EQ(wacom->Device().CountOpens(), 2);
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 1);
    for (sim::UsbDevice* other : {hub, mouse})
        EXPECT_EQ(other->OpenDescriptors(), 0);

    // Configuration 0 is set, then the tablet mode and the report protocol asked for,
    // once each.
    std::vector<uint32> codes;
    for (const sim::UsbCommand& c : wacom->Device().Commands()) {
        if (c.code == RAW_SET_CONFIGURATION || c.code == RAW_CONTROL_TRANSFER)
            codes.push_back(c.code);
    }
    EXPECT_EQ(codes, std::vector<uint32>(
                         {RAW_SET_CONFIGURATION, RAW_CONTROL_TRANSFER, RAW_CONTROL_TRANSFER}));
    EXPECT_EQ(wacom->Device().ActiveConfiguration(), 0);
    std::vector<sim::UsbControlRequest> requests = wacom->Device().ControlRequests();
    ASSERT_EQ(requests.size(), 2u);
    // SET_REPORT of feature report 2 on interface 0, data: report ID 2, mode 2.
    EXPECT_EQ(requests[0].requestType, 0x21);
    EXPECT_EQ(requests[0].request, 0x09);
    EXPECT_EQ(requests[0].value, 0x0302);
    EXPECT_EQ(requests[0].index, 0);
    EXPECT_EQ(requests[0].length, 2);
    EXPECT_EQ(requests[0].data, sim::Bytes({2, 2}));
    EXPECT_EQ(wacom->TabletModeRequests(), 1);
    // SET_PROTOCOL, report protocol, no data stage.
    EXPECT_EQ(requests[1].requestType, 0x21);
    EXPECT_EQ(requests[1].request, 0x0B);
    EXPECT_EQ(requests[1].value, 1);
    EXPECT_EQ(requests[1].index, 0);
    EXPECT_EQ(requests[1].length, 0);
    EXPECT_TRUE(requests[1].data.empty());
    EXPECT_EQ(wacom->ProtocolRequests(), 1);

    // The protocol once more by every decode; the mode never again.
    for (int i = 1; i <= 3; i++) {
        fTablet->Update();
        EXPECT_EQ(wacom->ProtocolRequests(), 1 + i);
    }
    EXPECT_EQ(wacom->TabletModeRequests(), 1);

    fTablet.reset();
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 0);
}

// Each model's form, area and pressure scale follow from its product ID; a product no
// form names is read in the 8-byte form.
TEST_F(UsbTest, EachModelIsReadInItsOwnFormOverItsOwnArea) {
    static const sim::UsbTabletModel unlisted = {"Unlisted", 0x00D1, "WACOM", "Some Tablet"};
    struct Case {
        const sim::UsbTabletModel& model;
        uint32 type;
        const char* family;  // as detection tells the host
        BRect rect;
        float maxPressure;
    } cases[] = {
        {sim::kUsbPenTablet, TABLET_USB, "USB", BRect(0, 0, 10206, 7422), 512.0f},
        {sim::kUsbPenPartner, TABLET_USB_PENPARTNER, "USB-PenPartner", BRect(0, 0, 5040, 3780),
         255.0f},
        {unlisted, TABLET_USB, "USB", BRect(0, 0, 10206, 7422), 512.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.name);
        fTablet.reset();
        fTablets.clear();
        sim::UsbTablet* wacom = AddModel(c.model);
        serialtest::DetectionCapture reports;
        ASSERT_TRUE(Init());
        EXPECT_EQ(fTablet->Type(), c.type);
        EXPECT_EQ(fTablet->GetRect(), c.rect);
        EXPECT_EQ(fTablet->MaxPressure(), c.maxPressure);
        EXPECT_STREQ(fTablet->Model(), c.model.productName);
        EXPECT_EQ(wacom->TabletModeRequests(), 1);
        char found[128];
        snprintf(found, sizeof(found), "found usb at /dev/bus/usb/0/1: %s %s %dx%d", c.family,
                 c.model.productName, static_cast<int>(c.rect.right),
                 static_cast<int>(c.rect.bottom));
        EXPECT_EQ(reports.Reports().back(), found);
    }
}

// A tablet that refuses its mode is kept, as one that refuses the protocol is (the
// first USB tablet stalls that one in any case), and said once.
TEST_F(UsbTest, TabletThatRefusesItsModeIsKeptAndSaidOnce) {
    sim::UsbDeviceData data = sim::usb_tablet_data(sim::kUsbPenPartner);
    data.controlRules.clear();
    sim::UsbTablet* wacom = AddTablet("/dev/bus/usb/0/1", 0600, data);
    ASSERT_TRUE(Init());
    EXPECT_EQ(fLog.Lines(),
              Lines({kChecking, "Found Wacom tablet at /dev/bus/usb/0/1\n",
                     "The tablet at /dev/bus/usb/0/1 refused the tablet mode request\n",
                     "Tablet model: Wacom PenPartner\n"}));
    EXPECT_EQ(fTablet->Type(), static_cast<uint32>(TABLET_USB_PENPARTNER));
    EXPECT_EQ(wacom->TabletModeRequests(), 0);
    for (int i = 0; i < 3; i++)
        fTablet->Update();
    EXPECT_EQ(wacom->ProtocolRequests(), 4);
    EXPECT_EQ(fLog.Lines().size(), 4u);
}

TEST_F(UsbTest, TheTabletReportedLastIsOpened) {
    // Both present at the start: the roster offers them in the directory's order.
    AddTablet("/dev/bus/usb/0/1", tablet_named("One"));
    AddTablet("/dev/bus/usb/0/2", tablet_named("Two"));
    std::string last;
    DIR* dir = opendir((fRoot + "/dev/bus/usb/0").c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            last = entry->d_name;
    }
    closedir(dir);
    ASSERT_TRUE(Init());
    EXPECT_EQ(fLog.Lines()[1], "Found Wacom tablet at /dev/bus/usb/0/" + last + "\n");
    EXPECT_STREQ(fTablet->Model(), last == "1" ? "One" : "Two");
}

TEST_F(UsbTest, TabletPluggedInDuringThePauseIsFound) {
    // Reported on the roster's own thread, from the node monitor's news.
    sim::UsbTablet* wacom = nullptr;
    DuringPause([&] { wacom = AddTablet("/dev/bus/usb/1/5", tablet_named("Late")); }, true);
    ASSERT_TRUE(Init());
    EXPECT_EQ(fLog.Lines()[1], "Found Wacom tablet at /dev/bus/usb/1/5\n");
    EXPECT_STREQ(fTablet->Model(), "Late");
    ASSERT_NE(wacom, nullptr);
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 1);
}

// A second tablet reported while detection copies what it found: path and model are
// those of one device (the thread sanitizer watches the copy).
TEST_F(UsbTest, PathAndModelComeFromOneTablet) {
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        fTablet.reset();
        fTablets.clear();
        // Both plugged in during the wait: the first one's report ends it while the
        // roster's looper opens the second one and reports it, waited for by
        // spinning, since a sleep would let the report finish first.
        fClock.DuringNextSleep([this] {
            AddTablet("/dev/bus/usb/0/1", tablet_named("One"));
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fTablet->USBRoster()->fFound.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            sim::UsbTablet* two = AddTablet("/dev/bus/usb/0/2", tablet_named("Two"));
            while (two->Device().CountOpens() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
        });
        size_t logged = fLog.Lines().size();
        ASSERT_TRUE(Init());
        std::string found = fLog.Lines().at(logged + 1);
        if (found == "Found Wacom tablet at /dev/bus/usb/0/2\n") {
            EXPECT_STREQ(fTablet->Model(), "Two");
        } else {
            EXPECT_EQ(found, "Found Wacom tablet at /dev/bus/usb/0/1\n");
            EXPECT_STREQ(fTablet->Model(), "One");
        }
    }
}

// Refused when it appeared (udev had not set its mode yet), granted a moment later.
TEST_F(UsbTest, TabletGrantedAccessDuringThePauseIsFound) {
    sim::UsbTablet* wacom = nullptr;
    DuringPause(
        [&] {
            test_support::StderrCapture capture;
            wacom = AddTablet("/dev/bus/usb/1/5", 0400, tablet_named("Late"));
            // The roster met it and could not open it.
            EXPECT_TRUE(test_support::wait_until(
                [&] { return capture.Text().find("Cannot open") != std::string::npos; }));
            EXPECT_EQ(wacom->Device().CountOpens(), 0);
            EXPECT_EQ(wacom->Device().SetNodeMode(0600), B_OK);
        },
        true);
    ASSERT_TRUE(Init());
    EXPECT_EQ(fLog.Lines()[1], "Found Wacom tablet at /dev/bus/usb/1/5\n");
    EXPECT_STREQ(fTablet->Model(), "Late");
}

// Plugged in and pulled out again before detection looks: the report ended the wait,
// the tablet is not there, and the rest of the pause is waited for another.
TEST_F(UsbTest, TabletRemovedDuringThePauseIsNotFound) {
    sim::UsbTablet* wacom = nullptr;
    DuringPause(
        [&] {
            wacom = AddTablet();
            Roster* roster = fTablet->USBRoster();
            ASSERT_TRUE(test_support::wait_until([&] { return roster->fFound.load(); }));
            wacom->Remove();
        },
        false);
    size_t logged = fLog.Lines().size();
    EXPECT_FALSE(Init());
    Lines lines = fLog.Lines();
    EXPECT_EQ(test_support::since(lines, logged), Lines({kChecking, kNoTablet}));
    EXPECT_EQ(fTablet->Device(), nullptr);
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 0);
}

TEST_F(UsbTest, TabletThatCannotBeOpenedIsNotDetected) {
    // The roster opens it; by the time the tablet does, the node no longer verifies.
    sim::UsbTablet* wacom = nullptr;
    DuringPause(
        [&] {
            wacom = AddTablet();
            Roster* roster = fTablet->USBRoster();
            ASSERT_TRUE(test_support::wait_until([&] { return roster->fFound.load(); }));
            wacom->Device().Modify(
                [](sim::UsbDeviceData& d) { d.version = RAW_DRIVER_VERSION - 1; });
        },
        true);
    EXPECT_FALSE(Init());
    EXPECT_EQ(fLog.Lines(), Lines({kChecking, "Found Wacom tablet at /dev/bus/usb/0/1\n",
                                   "Cannot open /dev/bus/usb/0/1\n"}));
    EXPECT_EQ(fTablet->Device(), nullptr);
    EXPECT_EQ(wacom->Device().OpenDescriptors(), 0);
    EXPECT_EQ(wacom->ProtocolRequests(), 0);

    // A location too long for the roster's buffer is cut, and the cut path opens
    // nothing.
    fTablet.reset();
    fTablets.clear();
    std::string dir(150, 'd');
    AddTablet("/dev/bus/usb/" + dir + "/1");
    EXPECT_FALSE(Init());
    std::string cut = "/dev/bus/usb" + ("/" + dir).substr(0, Roster::kMaxText);
    Lines lines = fLog.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Cannot open " + cut + "\n");
}

TEST_F(UsbTest, TabletThatCannotBeConfiguredIsNotDetected) {
    struct Case {
        const char* name;
        void (*fault)(sim::UsbDeviceData&);
    } cases[] = {
        {"SetConfiguration fails", sim::fail_set_configuration},
        {"no endpoint 0", sim::remove_endpoints},
        {"no interface 0", sim::remove_interfaces},
        {"no configuration",
         [](sim::UsbDeviceData& d) {
             d.configurations.clear();
             d.descriptor.bNumConfigurations = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fTablets.clear();
        sim::UsbDeviceData data = sim::usb_tablet_data();
        c.fault(data);
        sim::UsbTablet* wacom = AddTablet("/dev/bus/usb/0/1", data);
        size_t logged = fLog.Lines().size();

        EXPECT_FALSE(Init());
        Lines lines = fLog.Lines();
        EXPECT_EQ(test_support::since(lines, logged),
                  Lines({kChecking, "Found Wacom tablet at /dev/bus/usb/0/1\n",
                         "Cannot configure /dev/bus/usb/0/1\n"}));
        EXPECT_EQ(fTablet->Device(), nullptr);
        EXPECT_EQ(wacom->Device().OpenDescriptors(), 0);
        EXPECT_EQ(wacom->ProtocolRequests(), 0);
        // Nothing to start: no reader, nothing polled.
        fTablet->Start();
        EXPECT_EQ(fTablet->ReaderThread(), -1);
        fTablet.reset();
    }
}

TEST_F(UsbTest, LongProductNameIsCutToTheModelsLength) {
    std::string product(100, 'm');
    AddTablet("/dev/bus/usb/0/1", tablet_named(product));
    ASSERT_TRUE(Init());
    EXPECT_EQ(std::string(fTablet->Model()), product.substr(0, Tablet::kMaxModel));
    EXPECT_EQ(fLog.Lines().back(), "Tablet model: " + product.substr(0, Tablet::kMaxModel) + "\n");
}

TEST_F(UsbTest, OnlyTheNameUsbInAnyCaseTakesTheUsbPath) {
    struct Case {
        const char* port;
        bool usb;
    } cases[] = {
        {"usb", true}, {"USB", true}, {"Usb", true}, {"usb0", false}, {"/dev/usb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        size_t logged = fLog.Lines().size();
        size_t slept = fClock.Sleeps().size();
        EXPECT_FALSE(Init(c.port));
        Lines lines = fLog.Lines();
        ASSERT_EQ(lines.size(), logged + 2);
        EXPECT_EQ(lines[logged], std::string("Checking for Tablet at ") + c.port + "\n");
        // The serial path fails at once on a port that does not open.
        EXPECT_EQ(lines[logged + 1], c.usb ? kNoTablet : "No tablet at this port\n");
        std::vector<bigtime_t> sleeps = fClock.Sleeps();
        bool paused = std::count(sleeps.begin() + static_cast<std::ptrdiff_t>(slept), sleeps.end(),
                                 kDiscoveryPause) > 0;
        EXPECT_EQ(paused, c.usb);
        fTablet.reset();
    }
}

}  // namespace
