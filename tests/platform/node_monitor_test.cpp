/*
 * Tests directory watching against real files. The fixture makes a temporary tree with a
 * dev/bus/usb in it, which the code under test opens as /dev/bus/usb while the tests change it
 * through its real path. Notifications reach a Collector on its own looper thread, so a test makes
 * a change, waits until the expected number has arrived, and then compares the notes in order. A
 * directory must be opened through Directory() before it can be watched, and the watch must start
 * before the changes it should report.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Directory.h"
#include "Entry.h"
#include "Looper.h"
#include "Messenger.h"
#include "NodeMonitor.h"
#include "test_support.h"

using test_support::wait_until;

namespace {

// One notification as plain values, so that whole sequences can be compared with ==.
struct Note {
    int32 opcode;
    int32 device;
    int64 directory;
    int64 node;
    std::string name;

    bool operator==(const Note& o) const {
        return opcode == o.opcode && device == o.device && directory == o.directory &&
               node == o.node && name == o.name;
    }
};

// Lets gtest print the fields of a note when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Note& n) {
    return out << "{" << n.opcode << ", " << n.device << ", " << n.directory << ", " << n.node
               << ", " << n.name << "}";
}

// Keeps every notification it is sent.
class Collector : public BLooper {
public:
    // The capacity limits how many messages can wait for this looper; the overflow test passes 1
    // so that senders soon have to wait.
    explicit Collector(int32 capacity = B_LOOPER_PORT_DEFAULT_CAPACITY)
        : BLooper("collector", B_NORMAL_PRIORITY, capacity) {}

    // Runs on the looper's thread while the test reads from its own, so what is stored goes under
    // fLock. A note is kept even if a field was missing or of another type: it still counts for
    // the waits, and AllTyped() reports the fault.
    void MessageReceived(BMessage* message) override {
        Note note{};
        bool typed = message->what == B_NODE_MONITOR;
        const char* name = nullptr;
        // Each field must be there with its own type.
        typed &= message->FindInt32("opcode", &note.opcode) == B_OK;
        typed &= message->FindInt32("device", &note.device) == B_OK;
        typed &= message->FindInt64("directory", &note.directory) == B_OK;
        typed &= message->FindInt64("node", &note.node) == B_OK;
        typed &= message->FindString("name", &name) == B_OK;
        // A failed find leaves name null, and a std::string must not be assigned a null pointer.
        if (name != nullptr)
            note.name = name;
        std::lock_guard<std::mutex> guard(fLock);
        fNotes.push_back(note);
        // One bad message makes this false for good, whatever comes after it.
        fAllTyped &= typed;
    }

    // Returns a copy, so the caller can go through it while more notes arrive.
    std::vector<Note> Notes() {
        std::lock_guard<std::mutex> guard(fLock);
        return fNotes;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(fLock);
        return fNotes.size();
    }
    bool AllTyped() {
        std::lock_guard<std::mutex> guard(fLock);
        return fAllTyped;
    }

private:
    std::mutex fLock;
    std::vector<Note> fNotes;
    bool fAllTyped = true;
};

class NodeMonitorTest : public ::testing::Test {
protected:
    // If the assertion fails, the test body is skipped but TearDown() still runs, with both
    // collectors null.
    void SetUp() override {
        ASSERT_FALSE(fDir.Path().empty());
        fReal = fDir.Path() + "/dev/bus/usb";
        std::filesystem::create_directories(fReal + "/sub");
        // Beside the watched tree, so entries can be moved in and out of it without leaving the
        // file system.
        std::filesystem::create_directories(fDir.Path() + "/outside");
        fCollector = new Collector();
        fCollector->Run();
        fMessenger = BMessenger(fCollector);
    }
    void TearDown() override {
        // Covers the second collector too, which stays null unless a test makes one.
        for (Collector* collector : {fCollector, fSecond}) {
            if (collector != nullptr) {
                // Quit() must be called with the looper locked, and it deletes the looper, which
                // is why the collectors are made with new and not deleted here.
                collector->Lock();
                collector->Quit();
            }
        }
    }

    // Opens the directory as the roster does, which also makes it known by node.
    node_ref Directory(const char* path) {
        BEntry entry(path);
        BDirectory directory(&entry);
        node_ref node;
        EXPECT_EQ(directory.GetNodeRef(&node), B_OK) << path;
        return node;
    }

    // Uses lstat so that a symbolic link would give its own node, not its target's.
    int64 NodeOf(const std::string& real) {
        struct stat st;
        EXPECT_EQ(lstat(real.c_str(), &st), 0) << real;
        return static_cast<int64>(st.st_ino);
    }

    // Looks the node up at once, so it must be called while the entry exists.
    Note Created(const node_ref& dir, const std::string& real, const std::string& name) {
        return {B_ENTRY_CREATED, static_cast<int32>(dir.device), static_cast<int64>(dir.node),
                NodeOf(real), name};
    }
    // Takes the node as a number because the entry is gone by then; tests save it beforehand.
    Note Removed(const node_ref& dir, int64 node, const std::string& name) {
        return {B_ENTRY_REMOVED, static_cast<int32>(dir.device), static_cast<int64>(dir.node), node,
                name};
    }

    // Must be declared before fRoot, whose initializer uses its path.
    platform::PrivateDir fDir{"test"};
    test_support::DeviceRoot fRoot{fDir.Path()};
    std::string fReal;  // the real path of /dev/bus/usb
    Collector* fCollector = nullptr;
    Collector* fSecond = nullptr;
    BMessenger fMessenger;
};

TEST_F(NodeMonitorTest, CreatedAndRemovedCarryTheEntry) {
    node_ref usb = Directory("/dev/bus/usb");
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, fMessenger), B_OK);

    test_support::write_file(fReal + "/002");
    Note created = Created(usb, fReal + "/002", "002");
    std::filesystem::create_directory(fReal + "/003");
    Note createdDirectory = Created(usb, fReal + "/003", "003");
    // Both creations must have arrived before the entries go, so that each one is still there when
    // the monitor handles its creation.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 2; }));

    // The node of a removed entry comes from what the monitor recorded.
    unlink((fReal + "/002").c_str());
    // Directories are reported in the same way as files.
    rmdir((fReal + "/003").c_str());
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 4; }));
    EXPECT_EQ(fCollector->Notes(),
              (std::vector<Note>{created, createdDirectory, Removed(usb, created.node, "002"),
                                 Removed(usb, createdDirectory.node, "003")}));
    EXPECT_TRUE(fCollector->AllTyped());
}

// A device node's mode or owner changes after it appeared, when udev grants access.
TEST_F(NodeMonitorTest, AttributeChangesOfAnEntryAreReported) {
    node_ref usb = Directory("/dev/bus/usb");
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, fMessenger), B_OK);
    test_support::write_file(fReal + "/002");
    Note created = Created(usb, fReal + "/002", "002");
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 1; }));

    ASSERT_EQ(chmod((fReal + "/002").c_str(), 0600), 0);
    // Waits before the next step so that this change is surely reported on its own.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 2; }));
    // The directory's own attributes are no entry's.
    ASSERT_EQ(chmod(fReal.c_str(), 0700), 0);
    unlink((fReal + "/002").c_str());
    // The removal was caused last, so a wrong note about the directory would come before it and
    // take third place, where the comparison finds it.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() >= 3; }));
    // Only the opcode differs from the creation: directory, node and name are the same.
    Note changed = created;
    changed.opcode = B_STAT_CHANGED;
    EXPECT_EQ(fCollector->Notes(),
              (std::vector<Note>{created, changed, Removed(usb, created.node, "002")}));
    EXPECT_TRUE(fCollector->AllTyped());
}

TEST_F(NodeMonitorTest, MovesCountAsCreatedAndRemoved) {
    node_ref usb = Directory("/dev/bus/usb");
    node_ref sub = Directory("/dev/bus/usb/sub");
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, fMessenger), B_OK);
    ASSERT_EQ(watch_node(&sub, B_WATCH_DIRECTORY, fMessenger), B_OK);
    test_support::write_file(fDir.Path() + "/outside/a");
    test_support::write_file(fReal + "/victim");
    // Taken before any rename. A rename within one file system keeps the node, so these numbers
    // hold for the whole test.
    int64 a = NodeOf(fDir.Path() + "/outside/a");
    int64 victim = NodeOf(fReal + "/victim");
    // One note, for "victim", as "outside" isn't watched.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 1; }));

    // The entry moved keeps its node a throughout.
    auto created = [&](const node_ref& dir, const char* name) {
        return Note{B_ENTRY_CREATED, static_cast<int32>(dir.device), static_cast<int64>(dir.node),
                    a, name};
    };
    // The steps depend on their order, each starting from the path where the one before left the
    // entry.
    struct Step {
        const char* from;  // below the temporary directory
        const char* to;
        std::vector<Note> expected;
    } steps[] = {
        {"/outside/a", "/dev/bus/usb/a", {created(usb, "a")}},  // in from outside
        {"/dev/bus/usb/a", "/dev/bus/usb/b", {Removed(usb, a, "a"), created(usb, "b")}},
        {"/dev/bus/usb/b", "/dev/bus/usb/sub/c", {Removed(usb, a, "b"), created(sub, "c")}},
        // over an existing entry, which goes with it
        {"/dev/bus/usb/sub/c",
         "/dev/bus/usb/victim",
         {Removed(sub, a, "c"), Removed(usb, victim, "victim"), created(usb, "victim")}},
        {"/dev/bus/usb/victim", "/outside/a", {Removed(usb, a, "victim")}},  // out
    };
    // Skips the note for "victim".
    size_t seen = 1;
    for (const Step& step : steps) {
        ASSERT_EQ(rename((fDir.Path() + step.from).c_str(), (fDir.Path() + step.to).c_str()), 0)
            << step.from;
        // The totals waited for are 2, 4, 6, 9 and 10, from steps that add 1, 2, 2, 3 and 1 notes.
        size_t want = seen + step.expected.size();
        ASSERT_TRUE(wait_until([&] { return fCollector->Count() >= want; })) << step.from;
        std::vector<Note> notes = fCollector->Notes();
        EXPECT_EQ(test_support::since(notes, seen), step.expected)
            << step.from << " -> " << step.to;
        seen = want;
    }
}

TEST_F(NodeMonitorTest, StopWatchingAndSeveralTargets) {
    node_ref usb = Directory("/dev/bus/usb");
    node_ref sub = Directory("/dev/bus/usb/sub");
    // Kept in the member so that TearDown() quits it even if an assertion ends the test early.
    fSecond = new Collector();
    fSecond->Run();
    BMessenger second(fSecond);
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, fMessenger), B_OK);
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, fMessenger), B_OK);  // still one watch
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, second), B_OK);
    ASSERT_EQ(watch_node(&sub, B_WATCH_DIRECTORY, fMessenger), B_OK);

    test_support::write_file(fReal + "/one");
    // The repeated call for the first collector must not double its notes, so it has one like the
    // second.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 1 && fSecond->Count() == 1; }));

    EXPECT_EQ(watch_node(&usb, B_STOP_WATCHING, fMessenger), B_OK);
    // The single stop ended the watch although it was asked for twice, so there is nothing left to
    // stop.
    EXPECT_EQ(watch_node(&usb, B_STOP_WATCHING, fMessenger), B_BAD_VALUE);
    test_support::write_file(fReal + "/two");
    // The monitor reports in order, so once "mark" in sub has come, "two" would have too.
    test_support::write_file(fReal + "/sub/mark");
    // The first collector has "one" and "mark", the second "one" and "two", since it doesn't watch
    // sub.
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 2 && fSecond->Count() == 2; }));
    EXPECT_EQ(fCollector->Notes()[1].name, "mark");
    EXPECT_EQ(fSecond->Notes()[1].name, "two");

    EXPECT_EQ(watch_node(&usb, B_STOP_WATCHING, second), B_OK);
    EXPECT_EQ(watch_node(&sub, B_STOP_WATCHING, fMessenger), B_OK);
}

TEST_F(NodeMonitorTest, ATargetThatQuitIsForgotten) {
    node_ref usb = Directory("/dev/bus/usb");
    node_ref sub = Directory("/dev/bus/usb/sub");
    auto* gone = new Collector();
    gone->Run();
    // Made while the looper is alive, so it names a real target that later disappears.
    BMessenger goneMessenger(gone);
    ASSERT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, goneMessenger), B_OK);
    ASSERT_EQ(watch_node(&sub, B_WATCH_DIRECTORY, fMessenger), B_OK);
    gone->Lock();
    // Quits without stopping its watch, which leaves it to the monitor to find out.
    gone->Quit();
    // Gives the monitor a note to send to the missing target. "mark" follows for the live one and
    // shows that "lost" has been dealt with.
    test_support::write_file(fReal + "/lost");
    test_support::write_file(fReal + "/sub/mark");
    ASSERT_TRUE(wait_until([&] { return fCollector->Count() == 1; }));
    // Sending to it failed, so its watch is gone as well.
    EXPECT_EQ(watch_node(&usb, B_STOP_WATCHING, goneMessenger), B_BAD_VALUE);
}

TEST_F(NodeMonitorTest, Refusals) {
    node_ref usb = Directory("/dev/bus/usb");
    EXPECT_EQ(watch_node(nullptr, B_WATCH_DIRECTORY, fMessenger), B_BAD_VALUE);
    // An extra flag bit beside B_WATCH_DIRECTORY is refused, not ignored.
    EXPECT_EQ(watch_node(&usb, B_WATCH_DIRECTORY | 1, fMessenger), B_BAD_VALUE);
    // A messenger made without a target can't receive anything.
    EXPECT_EQ(watch_node(&usb, B_WATCH_DIRECTORY, BMessenger()), B_BAD_VALUE);
    EXPECT_EQ(watch_node(&usb, B_STOP_WATCHING, fMessenger), B_BAD_VALUE);  // not watched

    // A directory that was never opened cannot be found by its node.
    std::filesystem::create_directory(fReal + "/unseen");
    struct stat st;
    ASSERT_EQ(stat((fReal + "/unseen").c_str(), &st), 0);
    // The device and node numbers are right and the directory exists; what is missing is that it
    // was opened through Directory().
    node_ref unseen(st.st_dev, st.st_ino);
    EXPECT_EQ(watch_node(&unseen, B_WATCH_DIRECTORY, fMessenger), B_ENTRY_NOT_FOUND);

    // Nor one that has gone since.
    node_ref sub = Directory("/dev/bus/usb/sub");
    ASSERT_EQ(rmdir((fReal + "/sub").c_str()), 0);
    // Having been opened once isn't enough: the directory must still be there when the watch is
    // asked for.
    EXPECT_EQ(watch_node(&sub, B_WATCH_DIRECTORY, fMessenger), B_ENTRY_NOT_FOUND);
}

// The system's queue overflows while the monitor waits for a looper that cannot take
// more. Afterwards the directory is read again, so the live names reported still
// match what is in it.
TEST_F(NodeMonitorTest, OverflowIsReportedAndRepaired) {
    int queued = 0;
    // If the file can't be read, queued stays 0 and the test is skipped. It is also skipped above
    // 2^20, where filling the queue would take too many renames.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued <= 0 || queued > 1 << 20)
        GTEST_SKIP() << "inotify queue limit " << queued;
    // What the monitor may read before it stalls: two full reads of short-named events.
    const int events = queued + 2 * (64 * 1024 / 32) + 200;

    // Not kept in a member, so the test has to quit it itself at the end.
    auto* slow = new Collector(1);
    slow->Run();
    std::string dir = fReal + "/many";
    std::filesystem::create_directory(dir);
    // Made before the watch begins, so they bring no creation notes; live below starts with these
    // two names for that reason.
    for (const char* name : {"/gone", "/kept"})
        test_support::write_file(dir + name);
    node_ref many = Directory("/dev/bus/usb/many");
    ASSERT_EQ(watch_node(&many, B_WATCH_DIRECTORY, BMessenger(slow)), B_OK);

    // Starts before the overflow so that the message about it is caught.
    test_support::StderrCapture capture;
    slow->Lock();  // the looper stalls, its queue fills, the monitor waits
    for (const char* name : {"/new0", "/new1", "/new2"})
        test_support::write_file(dir + name);
    test_support::write_file(dir + "/x");
    // Each rename is two events.
    for (int i = 0; i < events / 2 + 1; i++) {
        // Renaming back and forth means the source always exists, and no two neighbouring events
        // are alike, which inotify would merge into one. With a limit of 16384, events is 16384 +
        // 4096 + 200 = 20680, so the loop runs 10341 times and causes 20682 events.
        std::string from = dir + (i % 2 == 0 ? "/x" : "/y");
        std::string to = dir + (i % 2 == 0 ? "/y" : "/x");
        ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
    }
    // Changes the system can no longer report.
    unlink((dir + "/gone").c_str());
    // Unlike "gone", this one appeared during the watch, so its creation and its removal have to
    // balance. "late" is the opposite case, a creation that only the new reading can find.
    unlink((dir + "/new1").c_str());
    test_support::write_file(dir + "/late");
    slow->Unlock();

    // Read after the last change, so this is the final content that the notes must lead to.
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        present.insert(entry.path().filename().string());
    std::set<std::string> live{"gone", "kept"};  // there when the watch began
    // Kept between calls, so each note is applied once although settled() runs many times.
    size_t handled = 0;
    bool balanced = true;  // never created twice, never removed unless live
    // Replays the new notes on live. insert() reports false for a name already there and erase()
    // returns 0 for one that isn't, and either makes balanced false for good. The replay can't
    // match early, because "late" is in present and was created last.
    auto settled = [&] {
        std::vector<Note> notes = slow->Notes();
        for (; handled < notes.size(); handled++) {
            const Note& note = notes[handled];
            if (note.opcode == B_ENTRY_CREATED)
                balanced &= live.insert(note.name).second;
            else
                balanced &= live.erase(note.name) == 1;
        }
        return live == present;
    };
    // Not an ASSERT, since returning here would leave stderr captured and the slow looper running.
    EXPECT_TRUE(wait_until(settled));
    EXPECT_TRUE(balanced);
    capture.Restore();
    EXPECT_NE(capture.Text().find("inotify queue overflow"), std::string::npos);

    slow->Lock();
    slow->Quit();
}

}  // namespace
