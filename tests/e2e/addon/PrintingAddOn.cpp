// A stand-in add-on for the host's tests: its device registers, and when started it
// sends a pointer message, prints a line to standard output as the real add-on's
// reader does when it misses its lock, and sends another.
#include <InputServerDevice.h>
#include <Message.h>

#include <cstdio>

namespace {

BMessage* moved(float x) {
    BMessage* message = new BMessage(B_MOUSE_MOVED);
    message->AddInt32("buttons", 0);
    message->AddFloat("x", x);
    message->AddFloat("y", 0.5f);
    return message;
}

class PrintingDevice : public BInputServerDevice {
public:
    PrintingDevice() {
        char name[] = "Tablet Device";
        input_device_ref ref = {name, B_POINTING_DEVICE, nullptr};
        input_device_ref* refs[] = {&ref, nullptr};
        RegisterDevices(refs);
    }
    status_t Start(const char*, void*) override {
        EnqueueMessage(moved(0.25f));
        printf("Tablet::SerialThread: Couldn't get lock in thread\n");
        fflush(stdout);
        EnqueueMessage(moved(0.75f));
        return B_OK;
    }
    status_t Stop(const char*, void*) override { return B_OK; }
};

}  // namespace

extern "C" BInputServerDevice* instantiate_input_device() {
    return new PrintingDevice();
}
