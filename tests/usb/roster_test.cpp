// The roster over simulated raw USB devices under a private device root, with real
// node-monitor notifications, and crafted ones for the cases the system cannot make
// happen on demand.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Device.h"
#include "NodeMonitor.h"
#include "OS.h"
#include "Roster.h"
#include "UsbTestSupport.h"
#include "test_support.h"

using test_support::StderrCapture;
using test_support::wait_until;

namespace {

struct Call {
    bool added;  // DeviceAdded, else DeviceRemoved
    USBDevice* device;
    std::string location;
    bool hub;
    thread_id thread;
    int locked;  // 1 locked, 0 not, -1 before the test knew the looper
};

// A client that keeps what it is told in plain members, guarded only by the roster's
// looper lock: a call made outside that lock, or two at once, is a data race that the
// thread sanitizer reports.
class TestRoster : public USBRoster {
public:
    // The looper, known to the callbacks once Start has returned.
    void Started() {
        BLooper* looper = fLooper;
        looper->Lock();
        fKnownLooper = looper;
        looper->Unlock();
    }
    void StartAndKnow() {
        Start();
        Started();
    }
    BLooper* Looper() const { return fLooper; }

    status_t DeviceAdded(USBDevice* device) override {
        Enter();
        fCalls.push_back(Describe(true, device));
        status_t result = decide ? decide(device) : B_OK;
        if (result == B_OK)
            fKept.insert(device);
        if (onAdded)
            onAdded(device);
        Leave();
        return result;
    }

    void DeviceRemoved(USBDevice* device) override {
        Enter();
        fCalls.push_back(Describe(false, device));
        fRemovedUnknown |= fKept.erase(device) == 0;
        Leave();
    }

    // Read under the looper lock while the roster runs.
    std::vector<Call> Calls() {
        Guard guard(fLooper);
        return fCalls;
    }
    std::set<USBDevice*> Kept() {
        Guard guard(fLooper);
        return fKept;
    }
    bool RemovedUnknown() {
        Guard guard(fLooper);
        return fRemovedUnknown;
    }
    size_t CountAdded(const std::string& location) {
        size_t n = 0;
        for (const Call& call : Calls())
            n += call.added && call.location == location;
        return n;
    }
    size_t CountRemoved(const std::string& location) {
        size_t n = 0;
        for (const Call& call : Calls())
            n += !call.added && call.location == location;
        return n;
    }
    // Every message queued so far has been handled.
    void Drain() {
        ASSERT_TRUE(wait_until([&] {
            Guard guard(fLooper);
            return !fLooper->IsMessageWaiting();
        }));
    }

    std::function<status_t(USBDevice*)> decide;
    std::function<void(USBDevice*)> onAdded;
    std::atomic<bool> overlapped{false};

private:
    struct Guard {
        explicit Guard(BLooper* held) : looper(held) {
            if (looper != nullptr)
                looper->Lock();
        }
        ~Guard() {
            if (looper != nullptr)
                looper->Unlock();
        }
        BLooper* looper;
    };

    void Enter() { overlapped = overlapped || fInside.fetch_add(1) != 0; }
    void Leave() { fInside.fetch_sub(1); }

    Call Describe(bool added, USBDevice* device) {
        const char* location = device->Location();
        int locked = fKnownLooper == nullptr ? -1 : fKnownLooper->IsLocked() ? 1 : 0;
        return Call{added,
                    device,
                    location != nullptr ? location : "",
                    device->IsHub(),
                    find_thread(nullptr),
                    locked};
    }

    std::atomic<int> fInside{0};
    BLooper* fKnownLooper = nullptr;
    std::vector<Call> fCalls;
    std::set<USBDevice*> fKept;
    bool fRemovedUnknown = false;
};

std::unique_ptr<sim::UsbDevice> make_device(uint16 vendor = 0x1234) {
    sim::UsbDeviceData data = usbtest::tablet_device();
    data.descriptor.idVendor = vendor;
    return std::make_unique<sim::UsbDevice>(data);
}

class RosterTest : public usbtest::DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        std::filesystem::create_directories(Real("/dev/bus/usb"));
    }
    void TearDown() override {
        fRoster.Stop();
        fDevices.clear();
        DeviceRootTest::TearDown();
    }

    sim::UsbDevice* Publish(const std::string& path, uint16 vendor = 0x1234) {
        fDevices.push_back(make_device(vendor));
        EXPECT_EQ(fDevices.back()->Publish(path), B_OK) << path;
        return fDevices.back().get();
    }

    // Every call so far was made with the looper locked or, during Start, on the
    // thread that called it.
    void ExpectSerialised(thread_id starter) {
        for (const Call& call : fRoster.Calls()) {
            EXPECT_NE(call.locked, 0) << call.location;
            if (call.locked == -1) {
                EXPECT_EQ(call.thread, starter) << call.location;
            }
        }
        EXPECT_FALSE(fRoster.overlapped);
        EXPECT_FALSE(fRoster.RemovedUnknown());
    }

    TestRoster fRoster;
    std::vector<std::unique_ptr<sim::UsbDevice>> fDevices;
};

TEST_F(RosterTest, DevicesPresentAtAnyDepthAreOfferedBeforeStartReturns) {
    Publish("/dev/bus/usb/001/002");
    Publish("/dev/bus/usb/001/hub");
    Publish("/dev/bus/usb/1/2/3/4/5/6");
    Publish("/dev/bus/usb/unload/7");  // a directory of that name is like any other
    sim::UsbDevice* unload = Publish("/dev/bus/usb/001/unload");
    test_support::write_file(Real("/dev/bus/usb/001/notes"), "not a device");

    thread_id self = find_thread(nullptr);
    fRoster.Start();
    std::map<std::string, bool> offered;  // location -> hub
    for (const Call& call : fRoster.Calls()) {
        EXPECT_TRUE(call.added);
        EXPECT_EQ(call.thread, self);
        offered[call.location] = call.hub;
    }
    EXPECT_EQ(
        offered,
        (std::map<std::string, bool>{
            {"/001/002", false}, {"/001", true}, {"/1/2/3/4/5/6", false}, {"/unload/7", false}}));
    EXPECT_EQ(fRoster.Calls().size(), 4u);
    EXPECT_EQ(unload->CountOpens(), 0);  // never opened
    fRoster.Started();

    // Stop hands every kept device back, on its caller's thread.
    fRoster.Stop();
    std::vector<Call> calls = fRoster.Calls();
    ASSERT_EQ(calls.size(), 8u);
    for (size_t i = 4; i < 8; i++) {
        EXPECT_FALSE(calls[i].added);
        EXPECT_EQ(calls[i].thread, self);
        EXPECT_EQ(calls[i].locked, 1);
    }
    EXPECT_TRUE(fRoster.Kept().empty());
    EXPECT_FALSE(fRoster.RemovedUnknown());
    for (const auto& device : fDevices)
        EXPECT_EQ(device->OpenDescriptors(), 0);  // every device object deleted
}

TEST_F(RosterTest, ArrivalsAndDeparturesComeThroughNotifications) {
    fRoster.StartAndKnow();
    thread_id self = find_thread(nullptr);
    EXPECT_TRUE(fRoster.Calls().empty());

    sim::UsbDevice* later = Publish("/dev/bus/usb/001/002");
    // In directories that appear with it.
    Publish("/dev/bus/usb/5/6/7/8");
    ASSERT_TRUE(wait_until([&] {
        return fRoster.CountAdded("/001/002") == 1 && fRoster.CountAdded("/5/6/7/8") == 1;
    }));
    later->Remove();
    ASSERT_TRUE(wait_until([&] { return fRoster.CountRemoved("/001/002") == 1; }));

    std::vector<Call> calls = fRoster.Calls();
    USBDevice* added = nullptr;
    for (const Call& call : calls) {
        EXPECT_NE(call.thread, self);  // the looper's thread
        EXPECT_EQ(call.locked, 1);
        if (call.location != "/001/002")
            continue;
        if (call.added)
            added = call.device;
        else
            EXPECT_EQ(call.device, added);  // the very object that was offered
    }
    EXPECT_EQ(fRoster.Kept().size(), 1u);

    // Back again: a new node, offered anew.
    ASSERT_EQ(later->Publish("/dev/bus/usb/001/002"), B_OK);
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/002") == 2; }));
    ExpectSerialised(self);
}

TEST_F(RosterTest, ARefusedDeviceIsDeletedAtOnceAndNeverReportedRemoved) {
    sim::UsbDevice* refused = Publish("/dev/bus/usb/001/002", 0x0bad);
    sim::UsbDevice* kept = Publish("/dev/bus/usb/001/003");
    fRoster.decide = [](USBDevice* device) {
        return device->VendorID() == 0x0bad ? B_ERROR : B_OK;
    };
    fRoster.StartAndKnow();
    EXPECT_EQ(refused->OpenDescriptors(), 0);
    EXPECT_EQ(kept->OpenDescriptors(), 1);
    EXPECT_EQ(fRoster.CountAdded("/001/002"), 1u);

    // Its node stays remembered: a change beside it does not offer it again.
    Publish("/dev/bus/usb/001/004");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/004") == 1; }));
    EXPECT_EQ(fRoster.CountAdded("/001/002"), 1u);
    EXPECT_EQ(refused->CountOpens(), 1);

    // Its removal reports nothing; the next device after it shows it was handled.
    refused->Remove();
    Publish("/dev/bus/usb/001/005");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/005") == 1; }));
    EXPECT_EQ(fRoster.CountRemoved("/001/002"), 0u);

    // Once gone from the mirror, its node is new again when it returns.
    ASSERT_EQ(refused->Publish("/dev/bus/usb/001/002"), B_OK);
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/002") == 2; }));

    fRoster.Stop();
    EXPECT_EQ(fRoster.CountRemoved("/001/002"), 0u);
    EXPECT_EQ(fRoster.CountRemoved("/001/003"), 1u);
    EXPECT_TRUE(fRoster.Kept().empty());
}

TEST_F(RosterTest, RemovingADirectoryReportsEveryKeptDeviceBelowIt) {
    Publish("/dev/bus/usb/7/a");
    Publish("/dev/bus/usb/7/sub/x");
    Publish("/dev/bus/usb/7/sub/y");
    Publish("/dev/bus/usb/8/d");
    fRoster.StartAndKnow();
    std::vector<std::string> addOrder;
    for (const Call& call : fRoster.Calls())
        addOrder.push_back(call.location);
    ASSERT_EQ(addOrder.size(), 4u);
    auto position = [&](const std::string& location) {
        return std::find(addOrder.begin(), addOrder.end(), location) - addOrder.begin();
    };

    // One notification takes the whole directory out of the tree.
    std::string outside = fRoot + "/outside";
    ASSERT_EQ(rename(Real("/dev/bus/usb/7").c_str(), outside.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return fRoster.Calls().size() == 7; }));

    // Depth first, newest entry first: sub's devices newest first, and sub before a
    // when sub was met after a.
    std::vector<std::string> sub = {"/7/sub/x", "/7/sub/y"};
    if (position(sub[0]) < position(sub[1]))
        std::swap(sub[0], sub[1]);
    std::vector<std::string> expected = sub;
    if (position("/7/a") < position(sub[1]))
        expected.push_back("/7/a");
    else
        expected.insert(expected.begin(), "/7/a");
    std::vector<std::string> removed;
    for (const Call& call : fRoster.Calls())
        if (!call.added)
            removed.push_back(call.location);
    EXPECT_EQ(removed, expected);

    // The subtree is forgotten: back in, all of it is new, and the watches of the
    // old directories ended with it.
    ASSERT_EQ(rename(outside.c_str(), Real("/dev/bus/usb/7").c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return fRoster.Calls().size() == 10; }));
    for (const char* location : {"/7/a", "/7/sub/x", "/7/sub/y"})
        EXPECT_EQ(fRoster.CountAdded(location), 2u) << location;
    EXPECT_EQ(fRoster.CountAdded("/8/d"), 1u);
}

// A notification with the given opcode (none when < 0) and fields.
BMessage notification(int32 opcode, int32 device, int64 directory, const char* name, int64 node,
                      const char* without = "") {
    BMessage message(B_NODE_MONITOR);
    auto wanted = [&](const char* field) { return strcmp(field, without) != 0; };
    if (opcode >= 0)
        message.AddInt32("opcode", opcode);
    if (wanted("device"))
        message.AddInt32("device", device);
    if (wanted("directory"))
        message.AddInt64("directory", directory);
    if (name != nullptr && wanted("name"))
        message.AddString("name", name);
    if (node >= 0 && wanted("node"))
        message.AddInt64("node", node);
    return message;
}

TEST_F(RosterTest, NotificationsByTheFieldRules) {
    sim::UsbDevice* unload = Publish("/dev/bus/usb/001/unload");
    Publish("/dev/bus/usb/001/002");
    fRoster.StartAndKnow();
    ASSERT_EQ(fRoster.Calls().size(), 1u);

    struct stat root, bus, device;
    ASSERT_EQ(stat(Real("/dev/bus/usb").c_str(), &root), 0);
    ASSERT_EQ(stat(Real("/dev/bus/usb/001").c_str(), &bus), 0);
    ASSERT_EQ(stat(Real("/dev/bus/usb/001/002").c_str(), &device), 0);
    int32 volume = static_cast<int32>(root.st_dev);
    auto dir = static_cast<int64>(bus.st_ino);
    auto node = static_cast<int64>(device.st_ino);

    struct Case {
        const char* what;
        BMessage message;
        const char* output;
    } cases[] = {
        {"no opcode", notification(-1, volume, dir, "003", node), ""},
        {"another opcode", notification(3, volume, dir, "002", node), ""},
        {"created without a device", notification(1, volume, dir, "003", -1, "device"), ""},
        {"created without a directory", notification(1, volume, dir, "003", -1, "directory"), ""},
        {"created without a name", notification(1, volume, dir, nullptr, -1), ""},
        {"created, named unload", notification(1, volume, dir, "unload", -1), ""},
        {"created in a directory not mirrored", notification(1, volume, 1, "002", -1), ""},
        {"created, name mirrored already", notification(1, volume, dir, "002", -1), "no item\n"},
        {"removed without a device", notification(2, volume, dir, nullptr, node, "device"), ""},
        {"removed without a directory", notification(2, volume, dir, nullptr, node, "directory"),
         ""},
        {"removed without a node", notification(2, volume, dir, nullptr, -1), ""},
        {"removed, the root", notification(2, volume, 0, nullptr, static_cast<int64>(root.st_ino)),
         "no item\n"},
        {"removed, an unknown node", notification(2, volume, dir, nullptr, 1), "no item\n"},
    };
    for (const Case& c : cases) {
        StderrCapture capture;
        ASSERT_EQ(fRoster.Looper()->PostMessage(&c.message), B_OK);
        fRoster.Drain();
        capture.Restore();
        EXPECT_EQ(capture.Text(), c.output) << c.what;
        EXPECT_EQ(fRoster.Calls().size(), 1u) << c.what;
    }
    EXPECT_EQ(unload->CountOpens(), 0);

    // With every field, the removal is carried out, on the looper's thread.
    BMessage removal = notification(2, volume, dir, nullptr, node);
    fRoster.Looper()->PostMessage(&removal);
    fRoster.Drain();
    ASSERT_EQ(fRoster.Calls().size(), 2u);
    EXPECT_FALSE(fRoster.Calls()[1].added);
    EXPECT_EQ(fRoster.Calls()[1].location, "/001/002");
}

// udev sets a new node's mode a moment after the kernel makes it: a node refused when
// it appeared is opened and offered once its attributes change, and only then.
TEST_F(RosterTest, ANodeRefusedWhenItAppearsIsOfferedOnceItOpens) {
    std::filesystem::create_directories(Real("/dev/bus/usb/001"));
    sim::UsbDevice* kept = Publish("/dev/bus/usb/001/001");
    fRoster.StartAndKnow();
    StderrCapture capture;
    auto late = make_device();
    ASSERT_EQ(late->Publish("/dev/bus/usb/001/002", 0400), B_OK);
    ASSERT_TRUE(
        wait_until([&] { return capture.Text().find("Cannot open") != std::string::npos; }));
    capture.Restore();
    EXPECT_EQ(capture.Text(), "USBKit: Cannot open '/dev/bus/usb/001/002'\n");
    EXPECT_EQ(fRoster.CountAdded("/001/002"), 0u);

    ASSERT_EQ(late->SetNodeMode(0600), B_OK);
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/002") == 1; }));
    // A change of a node already kept offers nothing again.
    ASSERT_EQ(kept->SetNodeMode(0660), B_OK);
    ASSERT_EQ(late->SetNodeMode(0660), B_OK);
    Publish("/dev/bus/usb/001/mark");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/mark") == 1; }));
    EXPECT_EQ(fRoster.CountAdded("/001/001"), 1u);
    EXPECT_EQ(fRoster.CountAdded("/001/002"), 1u);
    EXPECT_EQ(late->CountOpens(), 1);
    fRoster.Stop();
    EXPECT_EQ(fRoster.CountRemoved("/001/002"), 1u);
}

TEST_F(RosterTest, EntriesNamedUnloadAreIgnoredWhenTheyArrive) {
    std::filesystem::create_directories(Real("/dev/bus/usb/001"));
    std::filesystem::create_directories(Real("/dev/bus/usb/002"));
    fRoster.StartAndKnow();
    sim::UsbDevice* file = Publish("/dev/bus/usb/001/unload");
    sim::UsbDevice* inside = Publish("/dev/bus/usb/002/unload/9");
    // Notifications come in order: once this one is in, those before it were handled.
    Publish("/dev/bus/usb/001/mark");
    Publish("/dev/bus/usb/002/mark");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/002/mark") == 1; }));
    EXPECT_EQ(file->CountOpens(), 0);
    EXPECT_EQ(inside->CountOpens(), 0);
    EXPECT_EQ(fRoster.Calls().size(), 2u);
}

TEST_F(RosterTest, CreationsRacingTheFirstScanAreOfferedOnce) {
    // A directory long enough to be read in several parts, so that entries made
    // while the scan is in it can still turn up in the parts not yet read.
    std::filesystem::create_directories(Real("/dev/bus/usb/001"));
    for (int i = 0; i < 1500; i++)
        test_support::write_file(Real("/dev/bus/usb/001/filler" + std::to_string(i)));
    for (int i = 0; i < 8; i++)
        Publish("/dev/bus/usb/001/present" + std::to_string(i));
    const int racers = 20;
    std::set<std::string> racerLocations;
    thread_id self = find_thread(nullptr);
    size_t metByScan = 0;
    fRoster.onAdded = [&](USBDevice* device) {
        if (racerLocations.empty()) {
            // The directory is watched already: each of these is reported, and may
            // be met by the scan as well.
            for (int i = 0; i < racers; i++) {
                std::string name = "/001/racer" + std::to_string(i);
                racerLocations.insert(name);
                Publish("/dev/bus/usb" + name);
            }
        } else if (racerLocations.count(device->Location()) != 0 && find_thread(nullptr) == self) {
            metByScan++;
        }
    };
    StderrCapture capture;
    fRoster.StartAndKnow();
    Publish("/dev/bus/usb/001/mark");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/001/mark") == 1; }));
    capture.Restore();
    for (const std::string& location : racerLocations)
        EXPECT_EQ(fRoster.CountAdded(location), 1u) << location;
    // The notification of each one the scan met finds its name mirrored already.
    std::string text = capture.Text();
    size_t noItems = 0;
    for (size_t at = text.find("no item\n"); at != std::string::npos;
         at = text.find("no item\n", at + 1))
        noItems++;
    EXPECT_EQ(noItems, metByScan) << text;
}

TEST_F(RosterTest, StartAndStopTwice) {
    sim::UsbDevice* device = Publish("/dev/bus/usb/001/002");
    fRoster.Start();
    fRoster.Start();  // one scan only
    EXPECT_EQ(fRoster.Calls().size(), 1u);
    EXPECT_EQ(device->CountOpens(), 1);
    fRoster.Stop();
    fRoster.Stop();  // one teardown only
    EXPECT_EQ(fRoster.Calls().size(), 2u);

    // A stopped roster watches nothing.
    Publish("/dev/bus/usb/001/003");
    fRoster.Start();  // scans afresh
    std::vector<Call> calls = fRoster.Calls();
    ASSERT_EQ(calls.size(), 4u);
    std::set<std::string> rescanned{calls[2].location, calls[3].location};
    EXPECT_EQ(rescanned, (std::set<std::string>{"/001/002", "/001/003"}));
    EXPECT_TRUE(calls[2].added && calls[3].added);
    EXPECT_EQ(device->CountOpens(), 2);
    fRoster.Stop();
    EXPECT_TRUE(fRoster.Kept().empty());
}

TEST_F(RosterTest, NoTreeNoDevices) {
    struct Case {
        const char* what;
        bool makeBus;  // /dev/bus exists, but not /dev/bus/usb
        const char* output;
    } cases[] = {
        {"no /dev/bus/usb", true, ""},
        {"no /dev/bus either", false, "BLAGHR!"},
    };
    for (const Case& c : cases) {
        fDevices.clear();  // their nodes go first
        std::filesystem::remove_all(Real("/dev"));
        if (c.makeBus)
            std::filesystem::create_directories(Real("/dev/bus"));
        StderrCapture capture;
        TestRoster roster;
        roster.Start();
        // Appearing later it is not seen: nothing is watched.
        std::filesystem::create_directories(Real("/dev/bus/usb/001"));
        Publish("/dev/bus/usb/001/002");
        roster.Stop();
        capture.Restore();
        EXPECT_EQ(capture.Text(), c.output) << c.what;
        EXPECT_TRUE(roster.Calls().empty()) << c.what;
    }
}

TEST_F(RosterTest, DeletingARunningRosterStopsIt) {
    sim::UsbDevice* device = Publish("/dev/bus/usb/001/002");
    auto roster = std::make_unique<TestRoster>();
    roster->Start();
    EXPECT_EQ(device->OpenDescriptors(), 1);
    roster.reset();
    EXPECT_EQ(device->OpenDescriptors(), 0);
}

// Devices come and go on another thread while the roster runs and stops; every call
// must hold the looper lock (the thread sanitizer watches the client's plain members).
TEST_F(RosterTest, CallsAreSerialisedByTheLooperLock) {
    for (int i = 0; i < 3; i++)
        Publish("/dev/bus/usb/00" + std::to_string(i) + "/present");
    thread_id self = find_thread(nullptr);
    fRoster.StartAndKnow();

    // While we hold the lock, a notification waits and nothing is offered.
    BLooper* looper = fRoster.Looper();
    looper->Lock();
    size_t before = fRoster.Calls().size();
    Publish("/dev/bus/usb/000/held");
    ASSERT_TRUE(wait_until([&] { return looper->IsMessageWaiting(); }));
    EXPECT_EQ(fRoster.Calls().size(), before);
    looper->Unlock();
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/000/held") == 1; }));

    // Churn on another thread, then stop while a last device arrives.
    std::vector<std::unique_ptr<sim::UsbDevice>> churn;
    for (int i = 0; i < 20; i++)
        churn.push_back(make_device());
    std::thread publisher([&] {
        for (size_t i = 0; i < 20; i++) {
            std::string path = "/dev/bus/usb/00" + std::to_string(i % 3) + "/c" + std::to_string(i);
            churn[i]->Publish(path);
            if (i % 2 == 0)
                churn[i]->Remove();
        }
    });
    publisher.join();
    Publish("/dev/bus/usb/002/mark");
    ASSERT_TRUE(wait_until([&] { return fRoster.CountAdded("/002/mark") == 1; }));
    ExpectSerialised(self);

    std::atomic<bool> stopped{false};
    std::thread late([&] {
        while (!stopped) {
            auto next = make_device();
            next->Publish("/dev/bus/usb/001/late");
            next->Remove();
        }
    });
    fRoster.Stop();
    stopped = true;
    late.join();
    ExpectSerialised(self);
    EXPECT_TRUE(fRoster.Kept().empty());
    for (const auto& device : churn)
        EXPECT_EQ(device->OpenDescriptors(), 0);
}

}  // namespace
