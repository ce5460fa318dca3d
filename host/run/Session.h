// One run's add-on: the port put in place of the settings', the add-on loaded, its
// device made (which finds the tablet) and started, with the control channel, and all
// of it taken down again. The run loop (run_events) only carries the messages.
//
// What the add-on tells the host (its messages, its detection's reports, its log lines,
// a port switch) goes into the server's one queue, in the order it happened, for the
// run loop to hand to the sinks; the session keeps only what it needs itself of the
// detection (the port, and why it came to nothing).
//
// Taking the tablet again (after it was pulled out and plugged back in, say): call
// Retake() on an open session, from any thread. It is a port switch to the port the
// device has now, asked with the same control message as `quorvane ctl port PORT`
// ('_set' 'tblP' with "port"), so the device drops its tablet and detects afresh
// exactly as on any switch: the queue holds the old tablet's last message, then
// kTabletReplaced, then the new detection's reports and the new tablet's messages
// (the marker goes in as the new detection begins, before the new tablet can send).
// Control requests and retakes reach the device one at a time.
#pragma once

#include <InputServerDevice.h>
#include <platform/Detection.h>

#include <functional>
#include <map>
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
    // Called with each detection report on the thread that detects, as it comes.
    using DetectionListener = std::function<void(const platform::DetectionReport& report)>;

    // The options and the stream outlive the session.
    HostSession(const RunOptions& options, std::ostream& err, DetectionListener listener = {});
    ~HostSession();  // Close()
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Opens the session; kExitOk once the device is started, or the exit status, with
    // what went wrong said on err. Only a search that found no tablet is left for
    // SayNoTablet to tell, once the sinks have heard the search's reports. Call it once.
    int Open();
    // After an Open that found no tablet (and did not wait for one): says so on err,
    // with the port, and why it came to nothing when it did not even answer. Otherwise
    // nothing.
    void SayNoTablet();
    // Where the device's messages, and everything else the sinks hear, arrive.
    HostInputServer& Server() { return fServer; }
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
    void TakeDown();
    status_t Control(const char* name, uint32 code, BMessage* message);

    void Enqueue(HostEvent::Kind kind);

    const RunOptions& fOptions;
    std::ostream& fErr;
    DetectionListener fListener;
    State fState = State::kNew;  // changed on the opener's thread; under fControlLock too
    PortOverride fPortOverride;
    AddOn fAddOn;
    HostInputServer fServer;
    BInputServerDevice* fDevice = nullptr;
    std::unique_ptr<ControlServer> fControl;
    std::mutex fControlLock;  // one control request at a time reaches the device
    // Where each running setting came from, ctl's changes among them; under fControlLock.
    std::map<std::string, std::string> fOrigins;

    // What detection says of the port it tries, for a clear message when nothing
    // answers there, and for a retake.
    std::mutex fPortLock;
    std::string fPort;
    std::string fPortFault;   // why the port came to nothing, when it did not even answer
    bool fSwitching = false;  // a port switch runs, and its detection has not begun
    bool fNotFound = false;   // Open found no tablet: SayNoTablet has something to say
    // While detection runs; verbose runs show the log lines instead.
    std::unique_ptr<ProgressLine> fProgress;
    std::unique_ptr<LogMirror> fLogMirror;  // verbose runs: the add-on's log lines
};

}  // namespace host
