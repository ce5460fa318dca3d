// The input server's device interface, as an add-on sees it.
#pragma once

#include "Message.h"
#include "SupportDefs.h"

enum input_device_type {
    B_POINTING_DEVICE = 0,
    B_KEYBOARD_DEVICE = 1,
    B_UNDEFINED_DEVICE = 2,
};

struct input_device_ref {
    char* name;
    input_device_type type;
    void* cookie;
};

// Pointer message codes.
enum : uint32 {
    B_MOUSE_DOWN = '_MDN',
    B_MOUSE_UP = '_MUP',
    B_MOUSE_MOVED = '_MMV',
    B_MOUSE_WHEEL_CHANGED = '_MWC',
};

class BInputServerDevice {
public:
    BInputServerDevice();
    virtual ~BInputServerDevice();

    virtual status_t InitCheck();
    virtual status_t SystemShuttingDown();
    virtual status_t Start(const char* device, void* cookie);
    virtual status_t Stop(const char* device, void* cookie);
    virtual status_t Control(const char* device, void* cookie, uint32 code, BMessage* message);

    // devices: a null-terminated array, alive only for the call.
    status_t RegisterDevices(input_device_ref** devices);
    // Takes ownership of a heap-allocated message.
    status_t EnqueueMessage(BMessage* message);

private:
    virtual void _ReservedInputServerDevice1();
    virtual void _ReservedInputServerDevice2();
    virtual void _ReservedInputServerDevice3();
    virtual void _ReservedInputServerDevice4();
};
