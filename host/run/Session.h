// One run's add-on: the port put in place of the settings', the add-on loaded, its
// device made (which finds the tablet) and started, with the control channel, and all
// of it taken down again. The run loop (run_events) only carries the messages.
//
// Taking the tablet again (after it was pulled out and plugged back in, say): call
// Retake() on an open session, from any thread. It is a port switch to the port the
// device has now, asked with the same control message as `quorvane ctl port PORT`
// ('_set' 'tblP' with "port"), so the device drops its tablet and detects afresh
// exactly as on any switch: the sinks hear TabletReplaced after the old tablet's last
// message, then the new detection's reports and the new tablet's messages. Control
// requests and retakes reach the device one at a time.
#pragma once

#include <InputServerDevice.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "AddOn.h"
#include "HostInputServer.h"
#include "PortOverride.h"
#include "RunOptions.h"
#include "base/LogMirror.h"

class ControlServer;

namespace host {

class ProgressLine;

class HostSession {
public:
    // The options and the stream outlive the session.
    HostSession(const RunOptions& options, std::ostream& err);
    ~HostSession();  // Close()
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Opens the session; kExitOk once the device is started, or the exit status, with
    // what went wrong said on err (for a missing tablet: the port, and why it came to
    // nothing when it did not even answer). Call it once.
    int Open();
    // Where the device's messages arrive.
    HostInputServer& Server() { return fServer; }
    // Whether the device has a tablet now: the last detection found one. With
    // waitForTablet an open session may have none yet.
    bool HasTablet();
    // Asks the device to take its tablet again on the port it has now (see above);
    // what the device answered. B_NO_INIT unless the session is open (Open succeeded
    // and Close has not begun).
    status_t Retake();
    // Stops the control channel and the device, whose last pass sends the releases of
    // whatever the pen held; those messages wait in the queue for the run to hand on.
    // It begins the bounded shutdown. Idempotent.
    void StopDevice();
    // Stops the device if it still runs, deletes it and frees the messages left in the
    // queue; the shutdown it began is over when it returns. Idempotent.
    void Close();

private:
    enum class State { kNew, kMade, kStarted, kClosed };

    void Observe();
    int Make();
    void NoTablet();
    void TakeDown();
    status_t Control(const char* name, uint32 code, BMessage* message);

    const RunOptions& fOptions;
    std::ostream& fErr;
    State fState = State::kNew;  // changed on the opener's thread; under fControlLock too
    PortOverride fPortOverride;
    AddOn fAddOn;
    HostInputServer fServer;
    BInputServerDevice* fDevice = nullptr;
    std::unique_ptr<ControlServer> fControl;
    std::mutex fControlLock;  // one control request at a time reaches the device

    // What detection says of the port it tries, for a clear message when nothing
    // answers there, and for a retake.
    std::mutex fPortLock;
    std::string fPort;
    std::string fPortFault;  // why the port came to nothing, when it did not even answer
    bool fFound = false;     // the last detection found a tablet
    bool fDetected = false;  // the add-on reports its detection
    // While detection runs; verbose runs show the log lines instead.
    std::unique_ptr<ProgressLine> fProgress;
    std::unique_ptr<LogMirror> fLogMirror;  // verbose runs: the add-on's log lines
};

}  // namespace host
