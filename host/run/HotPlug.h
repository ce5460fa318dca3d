// Hot-plug: the host has the add-on take its tablet again when it comes back. A thread
// of its own asks for a retake (a port switch to the same port) when
//   - the add-on finds the tablet held lost: the dead line or device is dropped at
//     once (the retake most likely finds nothing), and
//   - while no tablet is held, a node of the port appears or changes (PortWatch: from
//     the kernel, never on a timer).
// While the tablet is held nothing of the watch wakes: its reader sees a loss first.
// Each time it begins to wait for a tablet it says so on standard error ("waiting for
// a tablet on PORT"), as a progress line when that is a terminal. It follows the port
// that detection reports, so a `quorvane ctl port` switch moves the watch too.
//
// Only a port that can come back is watched (port_comes_back): a pseudo-terminal's
// number goes to the next terminal opened, which a retake would write commands into.
// Its tablet lost, the host says so once and takes nothing until a port switch.
//
// It hears detection from the session, on the thread that detects, rather than as a
// sink does from the run loop: what it follows is the device as it is now, and its own
// retakes must not wait for the outputs to catch up.
#pragma once

#include <platform/Detection.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "PortWatch.h"

namespace host {

class ProgressLine;

class HotPlug {
public:
    explicit HotPlug(std::ostream& err, PortWatch::UsbTabletCheck isTablet = {});
    ~HotPlug();  // Stop()
    HotPlug(const HotPlug&) = delete;
    HotPlug& operator=(const HotPlug&) = delete;

    // Detection's reports, on the thread that detects: the port, the tablet found,
    // and the tablet lost.
    void Detected(const platform::DetectionReport& report);

    // Watches, with retake to have the device take its tablet again (the session's
    // Retake, which outlives the watch until Stop). False, said on the stream, when
    // the kernel gave no watch.
    bool Start(std::function<void()> retake);
    // Ends the thread, once a retake it runs has returned. Idempotent.
    void Stop();

    // Retakes asked so far (for the tests).
    int Retakes();

private:
    void Run();
    // Until stopping, or detection says something new (since `seen`).
    void WaitForNews(unsigned seen);
    // The waiting line, shown from when no tablet is held until one is.
    void ShowWaiting(const std::string& port);
    void HideWaiting();

    std::ostream& fErr;
    PortWatch fWatch;  // the thread's own
    std::function<void()> fRetake;
    std::thread fThread;

    std::mutex fLock;
    std::condition_variable fChanged;
    std::string fPort;          // as detection names it
    std::string fNode;          // of the tablet found; "" while there is none
    bool fLost = false;         // the add-on found the tablet held gone
    unsigned fNews = 0;         // detection's reports that changed the above, so far
    PortWatch::Nodes fTakeSaw;  // the port's nodes as the last take began
    unsigned fTakesBegun = 0;
    bool fStopping = false;
    int fRetakes = 0;
    std::string fWaitingShown;  // the port the waiting line names; "" when hidden
    std::unique_ptr<ProgressLine> fProgress;
};

// Until the port has a node (for "usb": a tablet below /dev/bus/usb), saying so as
// the waiting line does; false when a stop was asked first. A port that does not come
// back (port_comes_back) is not waited for.
bool wait_for_port(const std::string& port, std::ostream& err);

}  // namespace host
