#include "HotPlug.h"

#include <unistd.h>

#include "Session.h"
#include "base/Progress.h"
#include "base/Shutdown.h"

namespace host {

HotPlug::HotPlug(std::ostream& err, PortWatch::UsbTabletCheck isTablet)
    : fErr(err), fWatch(std::move(isTablet)) {}

HotPlug::~HotPlug() {
    Stop();
}

void HotPlug::Detected(const platform::DetectionReport& report) {
    using Stage = platform::DetectionReport::Stage;
    {
        std::lock_guard<std::mutex> lock(fLock);
        switch (report.stage) {
            case Stage::kChecking:
                fPort = report.port;
                fNode.clear();
                fLost = false;  // a loss belonged to the tablet this detection replaces
                break;
            case Stage::kFound:
                fNode = report.node;
                break;
            case Stage::kLost:
                if (!fNode.empty() && report.node == fNode)
                    fLost = true;
                break;
            default:
                return;
        }
    }
    fChanged.notify_all();
    // The watch looks at the port and the node afresh: a loss needs a retake now, and
    // a control request's switch moves the watch to its port.
    fWatch.Wake();
}

void HotPlug::Start(HostSession* session) {
    std::string why;
    if (!fWatch.Ready(&why)) {
        fErr << "quorvane: a tablet that is unplugged is not taken again: " << why << "\n";
        return;
    }
    fSession = session;
    fThread = std::thread([this] { Run(); });
}

void HotPlug::Stop() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fWatch.Wake();
    if (fThread.joinable()) {
        Waiting waiting("the tablet to be taken again (its detection)");
        fThread.join();
    }
    HideWaiting();
}

int HotPlug::Retakes() {
    std::lock_guard<std::mutex> lock(fLock);
    return fRetakes;
}

void HotPlug::ShowWaiting(const std::string& port) {
    if (fWaitingShown == port)
        return;
    HideWaiting();
    fWaitingShown = port;
    std::string text = "quorvane: waiting for a tablet on " + port;
    if (isatty(STDERR_FILENO))
        fProgress = std::make_unique<ProgressLine>(text);
    else
        fErr << text << "\n" << std::flush;
}

void HotPlug::HideWaiting() {
    fProgress.reset();
    fWaitingShown.clear();
}

void HotPlug::Run() {
    for (;;) {
        std::string port;
        std::string node;
        bool lost;
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fStopping)
                break;
            port = fPort;
            node = fNode;
            lost = fLost;
            fLost = false;
        }
        fWatch.SetPort(port);
        fWatch.Hold(node);
        if (node.empty())
            ShowWaiting(port);
        else
            HideWaiting();
        PortWatch::Change change = lost ? PortWatch::Change::kGone : fWatch.Wait();
        if (change == PortWatch::Change::kWoken)
            continue;  // stopping, a loss, or a switch: look again
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fStopping)
                break;
            fRetakes++;
        }
        // A node that comes while the add-on looks, too late for it, arrives after.
        fWatch.Snapshot();
        fSession->Retake();
    }
}

bool wait_for_port(const std::string& port, std::ostream& err) {
    PortWatch watch;
    watch.SetPort(port);
    if (watch.Present())
        return true;
    std::string why;
    if (!watch.Ready(&why))
        return true;  // nothing to wait with: the run says what it finds
    std::unique_ptr<ProgressLine> progress;
    std::string text = "quorvane: waiting for a tablet on " + port;
    if (isatty(STDERR_FILENO))
        progress = std::make_unique<ProgressLine>(text);
    else
        err << text << "\n" << std::flush;
    wake_watch_on_stop(&watch);
    Waiting waiting("the port's node to appear");
    while (!stop_requested() && watch.Wait() != PortWatch::Change::kArrived) {
    }
    wake_watch_on_stop(nullptr);
    return !stop_requested();
}

}  // namespace host
