/*
 * Tests the in-memory side of messages, the forwarding of input device calls to an installed
 * server, and the click speed setting. Messages are filled with the Add calls and read back
 * through GetInfo() and the Find calls, by name and index. The server and the click speed are
 * global state, so the tests that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <string>

#include "InputServerDevice.h"
#include "InterfaceDefs.h"
#include "Message.h"

#include <platform/InputServer.h>

namespace {

TEST(Message, FieldsKeepTheirOrderTypesAndValues) {
    BMessage m(B_MOUSE_MOVED);
    EXPECT_EQ(m.what, 0x5F4D4D56u);
    EXPECT_EQ(m.AddInt64("when", 123456789012LL), B_OK);
    EXPECT_EQ(m.AddInt32("buttons", 3), B_OK);
    EXPECT_EQ(m.AddFloat("x", 0.25f), B_OK);
    EXPECT_EQ(m.AddBool("be:tablet_eraser", true), B_OK);
    EXPECT_EQ(m.AddString("model", "~#ET-0405-U V1.1-0"), B_OK);
    EXPECT_EQ(m.AddInt32("buttons", 5), B_OK);  // a second value under the same name
    // A name keeps the type of its first value. The refused float adds nothing, as the count of 2
    // checked below shows.
    EXPECT_EQ(m.AddFloat("buttons", 1.0f), B_BAD_TYPE);

    const char* names[] = {"when", "buttons", "x", "be:tablet_eraser", "model"};
    type_code types[] = {B_INT64_TYPE, B_INT32_TYPE, B_FLOAT_TYPE, B_BOOL_TYPE, B_STRING_TYPE};
    // Six values were added but two share a name, so five fields are counted.
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), 5);
    for (int32 i = 0; i < 5; i++) {
        const char* name;
        type_code type;
        int32 count;
        // With B_ANY_TYPE the index runs over the fields in the order they were first added. This
        // has to be an ASSERT, since name, type and count are unset if the call fails.
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, i, &name, &type, &count), B_OK) << "field " << i;
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(type, types[i]);
        EXPECT_EQ(count, i == 1 ? 2 : 1);
    }

    int64 when = 0;
    int32 buttons = 0;
    float x = 0;
    bool eraser = false;
    const char* model = nullptr;
    EXPECT_EQ(m.FindInt64("when", &when), B_OK);
    EXPECT_EQ(when, 123456789012LL);
    EXPECT_EQ(m.FindInt32("buttons", 1, &buttons), B_OK);
    EXPECT_EQ(buttons, 5);
    EXPECT_EQ(m.FindFloat("x", &x), B_OK);
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(m.FindBool("be:tablet_eraser", &eraser), B_OK);
    EXPECT_TRUE(eraser);
    EXPECT_EQ(m.FindString("model", &model), B_OK);
    EXPECT_STREQ(model, "~#ET-0405-U V1.1-0");
}

// Covers three failures: no such name, another type, and an index past the single value. The int32
// is not converted to a float. Both outputs start with values the message doesn't hold, so a write
// would be seen.
TEST(Message, FailedFindLeavesTheOutputAlone) {
    BMessage m('_set');
    m.AddInt32("value", 7);
    int32 i = -5;
    float f = 0.15f;
    EXPECT_EQ(m.FindInt32("missing", &i), B_NAME_NOT_FOUND);
    EXPECT_EQ(m.FindFloat("value", &f), B_BAD_TYPE);
    EXPECT_EQ(m.FindInt32("value", 1, &i), B_BAD_INDEX);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(f, 0.15f);
}

// Counts what reaches it, so that a test can tell a forwarded call from one answered elsewhere.
struct RecordingServer : platform::InputServer {
    int registered = 0;
    int enqueued = 0;
    // The list has no count and ends at a null pointer. Moving refs changes the local copy, not
    // the caller's array.
    status_t RegisterDevices(BInputServerDevice*, input_device_ref** refs) override {
        for (; *refs != nullptr; refs++)
            registered++;
        return B_OK;
    }
    status_t EnqueueMessage(BInputServerDevice*, BMessage* message) override {
        enqueued++;
        // The server owns a message it is given, so it must free it.
        delete message;
        return B_OK;
    }
};

TEST(InputServerDevice, ForwardsToTheInstalledServer) {
    BInputServerDevice device;
    char name[] = "Tablet Device";
    input_device_ref ref = {name, B_POINTING_DEVICE, nullptr};
    input_device_ref* refs[] = {&ref, nullptr};

    // Makes sure no server is installed, as both calls must fail without one.
    platform::set_input_server(nullptr);
    EXPECT_NE(device.RegisterDevices(refs), B_OK);
    EXPECT_NE(device.EnqueueMessage(new BMessage(B_MOUSE_UP)), B_OK);  // freed, not leaked

    RecordingServer server;
    platform::set_input_server(&server);
    EXPECT_EQ(device.RegisterDevices(refs), B_OK);
    EXPECT_EQ(device.EnqueueMessage(new BMessage(B_MOUSE_UP)), B_OK);
    // The server lives on this test's stack, so it must be uninstalled before the test returns, or
    // later calls would reach a dead object.
    platform::set_input_server(nullptr);
    EXPECT_EQ(server.registered, 1);
    EXPECT_EQ(server.enqueued, 1);
}

TEST(InterfaceDefs, ClickSpeedDefaultsAndIsSettable) {
    bigtime_t speed = 0;
    EXPECT_EQ(get_click_speed(&speed), B_OK);
    // In microseconds, so half a second.
    EXPECT_EQ(speed, 500000);
    platform::set_click_speed(250000);
    get_click_speed(&speed);
    EXPECT_EQ(speed, 250000);
    // Back to the default, which other tests in this process may rely on.
    platform::set_click_speed(500000);
}

}  // namespace
