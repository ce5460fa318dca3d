// The host's side of the add-on's EnqueueMessage: a bounded queue that never waits.
#include <gtest/gtest.h>

#include <OS.h>

#include "base/MessageSink.h"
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
        std::unique_ptr<BMessage> message = server.Next(0);
        ASSERT_TRUE(message) << want;
        int32 n = -1;
        message->FindInt32("n", &n);
        EXPECT_EQ(n, want);
    }
    EXPECT_FALSE(server.Next(0)) << "empty, and the deadline has passed";

    // Woken, a consumer waiting without a deadline returns.
    server.Wake();
    EXPECT_FALSE(server.Next(-1));
}

// The host's own marker (a port switch, for quorvane run) is never what is dropped.
TEST(InputServerQueue, TheHostsMarkersAreKept) {
    host::HostInputServer server(2);
    server.EnqueueMessage(nullptr, new BMessage(host::kTabletReplaced));
    for (int i = 0; i < 4; i++)
        server.EnqueueMessage(nullptr, new BMessage(B_MOUSE_MOVED));
    EXPECT_EQ(server.TakeDropped(), 3u);
    std::unique_ptr<BMessage> first = server.Next(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->what, host::kTabletReplaced);
    std::unique_ptr<BMessage> second = server.Next(0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->what, static_cast<uint32>(B_MOUSE_MOVED));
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
    server.RegisterDevices(nullptr, both);
    EXPECT_EQ(server.Registered(), (std::vector<std::string>{"Tablet Device", "Other"}));
}

}  // namespace
