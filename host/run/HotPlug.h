// Hot-plug: the host has the add-on take its tablet again when it comes back. A thread
// of its own watches the port's node (PortWatch: from the kernel, never on a timer)
// and asks the session for a retake, a port switch to the same port, when
//   - the node of the tablet held goes, or the add-on finds the tablet lost: the dead
//     line or device is dropped at once (the retake most likely finds nothing), and
//   - while no tablet is held, a node of the port appears or changes.
// While it waits for a tablet it says so once on standard error ("waiting for a
// tablet on PORT"), as a progress line when that is a terminal. It follows the port
// that detection reports, so a `quorvane ctl port` switch moves the watch too.
#pragma once

#include <platform/Detection.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "PortWatch.h"
#include "base/MessageSink.h"

namespace host {

class HostSession;
class ProgressLine;

class HotPlug : public MessageSink {
public:
    explicit HotPlug(std::ostream& err, PortWatch::UsbTabletCheck isTablet = {});
    ~HotPlug() override;  // Stop()

    // Detection's reports, on the thread that detects: the port, the tablet found,
    // and the tablet lost.
    void Detected(const platform::DetectionReport& report) override;

    // Watches for the open session, which outlives it until Stop.
    void Start(HostSession* session);
    // Ends the thread, once a retake it runs has returned. Idempotent.
    void Stop();

    // Retakes asked so far (for the tests).
    int Retakes();

private:
    void Run();
    // The waiting line, shown from when no tablet is held until one is.
    void ShowWaiting(const std::string& port);
    void HideWaiting();

    std::ostream& fErr;
    PortWatch fWatch;  // the thread's own
    HostSession* fSession = nullptr;
    std::thread fThread;

    std::mutex fLock;
    std::condition_variable fChanged;
    std::string fPort;   // as detection names it
    std::string fNode;   // of the tablet found; "" while there is none
    bool fLost = false;  // the add-on found the tablet held gone
    bool fStopping = false;
    int fRetakes = 0;
    std::string fWaitingShown;  // the port the waiting line names; "" when hidden
    std::unique_ptr<ProgressLine> fProgress;
};

// Until the port has a node (for "usb": a tablet below /dev/bus/usb), saying so as
// the waiting line does; false when a stop was asked first.
bool wait_for_port(const std::string& port, std::ostream& err);

}  // namespace host
