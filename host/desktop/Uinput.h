// What every virtual device of `run` shares: opening /dev/uinput with a reason a user
// can act on, making the device, and writing a batch of events in one write().
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

#include "PenTranslator.h"

struct libevdev;
struct libevdev_uinput;

namespace host {

// Where frames go; tests put a recorder in its place.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    // False when the events could not all be written.
    virtual bool Write(const std::vector<EvdevEvent>& events) = 0;
};

// A device on /dev/uinput: the tablet, the keyboard and the mouse each describe theirs
// (Describe, then what they enable on the device it gives) and Make it.
class UinputDevice : public EventWriter {
public:
    UinputDevice() = default;
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;
    ~UinputDevice() override;  // removes the device

    // Opens the uinput node ("/dev/uinput" under the device root). On failure *error
    // says what is wrong with it, as the user can act on it.
    bool Open(std::string* error);
    bool Write(const std::vector<EvdevEvent>& events) override;
    // The device's /dev/input/eventN, or "" when the kernel did not say.
    std::string DeviceNode() const;

protected:
    // The device to describe, named and identified; null with *error said when there
    // is no memory for it. `what` names it in errors ("tablet").
    libevdev* Describe(const char* what, const std::string& name, int bus, int vendor, int product,
                       std::string* error);
    // Makes the device described on the node opened.
    bool Make(const char* what, std::string* error);
    // Trades devices with `other`: its goes when it does.
    void Swap(UinputDevice* other);

private:
    int fFd = -1;
    std::string fPath;
    libevdev* fDevice = nullptr;
    libevdev_uinput* fUinput = nullptr;
    std::vector<input_event> fBatch;  // Write's, kept so a write allocates nothing
};

// Opens the uinput node ("/dev/uinput" under the device root) into *fd, its path in
// *path. On failure *error says what is wrong with it, as the user can act on it.
bool open_uinput(int* fd, std::string* path, std::string* error);

// The whole batch in one write() to a uinput device's descriptor: uinput takes any
// number of events a call, and a call an event costs a system call and a wake-up of
// every reader of the device each. The kernel stamps the time. *batch is the caller's,
// kept so that a write allocates nothing.
bool write_events(int fd, const std::vector<EvdevEvent>& events, std::vector<input_event>* batch);

}  // namespace host
