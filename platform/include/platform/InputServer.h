// The input server's side of the device interface, which the host (or a test) that
// stands in for the input server installs: what a device's RegisterDevices and
// EnqueueMessage reach, and what modifiers() and get_click_speed() report.
#pragma once

#include <InputServerDevice.h>
#include <SupportDefs.h>

namespace platform {

// What stands behind a device's calls: the host installs one.
class InputServer {
public:
    virtual ~InputServer() = default;
    virtual status_t RegisterDevices(BInputServerDevice* device, input_device_ref** devices) = 0;
    // Owns the message from here on.
    virtual status_t EnqueueMessage(BInputServerDevice* device, BMessage* message) = 0;
};

// nullptr removes it: registration then fails and messages are dropped.
void set_input_server(InputServer* server);
InputServer* input_server();

// What modifiers() and get_click_speed() report from now on. The click speed starts
// at 500,000 µs.
void set_modifiers(uint32 modifiers);
void set_click_speed(bigtime_t speed);

}  // namespace platform
