// The host's side of the add-on's EnqueueMessage: a bounded queue that never waits, and
// that carries the host's own events in order with the messages.
#include <gtest/gtest.h>

#include <OS.h>

#include "run/HostInputServer.h"

namespace {

TEST(InputServerQueue, WhenFullTheOldestIsDroppedAndCounted) {
    host::HostInputServer server(3);
    for (int32 i = 0; i < 5; i++) {
        BMessage* message = new BMessage(B_MOUSE_MOVED);
        message->AddInt32("n", i);
        EXPECT_EQ(server.EnqueueMessage(nullptr, message), i < 3 ? B_OK : B_WOULD_BLOCK) << i;
    }
    EXPECT_EQ(server.TakeDropped(), 2u);
    EXPECT_EQ(server.TakeDropped(), 0u) << "counted once";
    for (int32 want = 2; want < 5; want++) {
        std::optional<host::HostEvent> event = server.Next(0);
        ASSERT_TRUE(event && event->kind == host::HostEvent::Kind::kMessage) << want;
        int32 n = -1;
        event->message->FindInt32("n", &n);
        EXPECT_EQ(n, want);
    }
    EXPECT_FALSE(server.Next(0)) << "empty, and the deadline has passed";

    // Woken, a consumer waiting without a deadline returns.
    server.Wake();
    EXPECT_FALSE(server.Next(-1));
}

host::HostEvent event_of(host::HostEvent::Kind kind, const std::string& line = "") {
    host::HostEvent event;
    event.kind = kind;
    event.line = line;
    return event;
}

// The host's own events are never what is dropped for a message; a log line goes
// when nothing else can, and is no message dropped.
TEST(InputServerQueue, TheHostsEventsAreKept) {
    using Kind = host::HostEvent::Kind;
    host::HostInputServer server(3);
    server.Enqueue(event_of(Kind::kTabletReplaced));
    server.Enqueue(event_of(Kind::kLogLine, "first"));
    server.Enqueue(event_of(Kind::kDetected));
    for (int i = 0; i < 4; i++)
        server.EnqueueMessage(nullptr, new BMessage(B_MOUSE_MOVED));
    EXPECT_EQ(server.TakeDropped(), 4u);
    server.Enqueue(event_of(Kind::kLogLine, "second"));  // the first line goes for it
    EXPECT_EQ(server.TakeDropped(), 0u);
    const Kind want[] = {Kind::kTabletReplaced, Kind::kDetected, Kind::kLogLine};
    for (Kind kind : want) {
        std::optional<host::HostEvent> event = server.Next(0);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, kind);
        if (kind == Kind::kLogLine) {
            EXPECT_EQ(event->line, "second");
        }
    }
    EXPECT_FALSE(server.Next(0));
}

// The add-on registers its device again at each port switch; a long run with a switch
// a second must not keep a name for each.
TEST(InputServerDevices, ADeviceRegisteredAgainIsKeptOnce) {
    host::HostInputServer server;
    char tablet[] = "Tablet Device", other[] = "Other";
    input_device_ref ref = {tablet, B_POINTING_DEVICE, nullptr};
    input_device_ref second = {other, B_POINTING_DEVICE, nullptr};
    input_device_ref* one[] = {&ref, nullptr};
    input_device_ref* both[] = {&ref, &second, nullptr};
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(server.RegisterDevices(nullptr, one), B_OK);
    EXPECT_EQ(server.Registered(), std::vector<std::string>{"Tablet Device"});
    // Each registration is an event of its own, for the run loop to start the sinks at.
    std::optional<host::HostEvent> event = server.Next(0);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, host::HostEvent::Kind::kRegistered);
    server.RegisterDevices(nullptr, both);
    EXPECT_EQ(server.Registered(), (std::vector<std::string>{"Tablet Device", "Other"}));
}

}  // namespace
