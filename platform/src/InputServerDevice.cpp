/*
 * Forwards an input device's registrations and events to whichever server was installed with
 * set_input_server, and keeps the modifiers and click speed that the global query functions
 * report. The state is three process-wide atomics, read and written independently, so threads may
 * set or query them without a lock. A server must be installed before a device can register or
 * enqueue; until then both calls return B_NO_INIT.
 */
#include "InputServerDevice.h"

#include <atomic>

#include "InterfaceDefs.h"

#include <platform/InputServer.h>

namespace {
// Not owned here: storing a new pointer does nothing to the earlier server.
std::atomic<platform::InputServer*> gServer{nullptr};
std::atomic<uint32> gModifiers{0};
std::atomic<bigtime_t> gClickSpeed{500000};
}  // namespace

void platform::set_input_server(InputServer* server) {
    gServer.store(server);
}
platform::InputServer* platform::input_server() {
    return gServer.load();
}

BInputServerDevice::BInputServerDevice() = default;
BInputServerDevice::~BInputServerDevice() = default;

status_t BInputServerDevice::InitCheck() {
    return B_OK;
}
status_t BInputServerDevice::SystemShuttingDown() {
    return B_OK;
}
status_t BInputServerDevice::Start(const char*, void*) {
    return B_OK;
}
status_t BInputServerDevice::Stop(const char*, void*) {
    return B_OK;
}
status_t BInputServerDevice::Control(const char*, void*, uint32, BMessage*) {
    return B_OK;
}

status_t BInputServerDevice::RegisterDevices(input_device_ref** devices) {
    if (devices == nullptr)
        return B_BAD_VALUE;
    // Loaded once, so that the null check and the call use the same pointer.
    platform::InputServer* server = gServer.load();
    if (server == nullptr)
        return B_NO_INIT;
    return server->RegisterDevices(this, devices);
}

// The caller must not use or free the message after B_NO_INIT, because it has been deleted by
// then.
status_t BInputServerDevice::EnqueueMessage(BMessage* message) {
    if (message == nullptr)
        return B_BAD_VALUE;
    platform::InputServer* server = gServer.load();
    if (server == nullptr) {
        delete message;  // nobody to hand it to; it must not leak
        return B_NO_INIT;
    }
    return server->EnqueueMessage(this, message);
}

void BInputServerDevice::_ReservedInputServerDevice1() {}
void BInputServerDevice::_ReservedInputServerDevice2() {}
void BInputServerDevice::_ReservedInputServerDevice3() {}
void BInputServerDevice::_ReservedInputServerDevice4() {}

uint32 modifiers() {
    return gModifiers.load();
}

status_t get_click_speed(bigtime_t* speed) {
    if (speed == nullptr)
        return B_BAD_VALUE;
    *speed = gClickSpeed.load();
    return B_OK;
}

void platform::set_modifiers(uint32 value) {
    gModifiers.store(value);
}
void platform::set_click_speed(bigtime_t speed) {
    gClickSpeed.store(speed);
}
