#include "HotPlug.h"

#include <pthread.h>
#include <unistd.h>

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
    // What the take sees as it begins, before it opens anything: a node made after
    // this is one it may have missed, whoever began the take (the opening, a port
    // switch, a retake of ours), and arrives when the watch waits.
    PortWatch::Nodes saw;
    if (report.stage == Stage::kChecking)
        saw = PortWatch::NodesOf(report.port);
    {
        std::lock_guard<std::mutex> lock(fLock);
        switch (report.stage) {
            case Stage::kChecking:
                fPort = report.port;
                fNode.clear();
                fLost = false;  // a loss belonged to the tablet this detection replaces
                fTakeSaw = std::move(saw);
                fTakesBegun++;
                break;
            case Stage::kFound:
                fNode = report.node;
                break;
            case Stage::kLost:
                // Only the tablet held: a report of one replaced since is old news.
                if (fNode.empty() || report.node != fNode)
                    return;
                fLost = true;
                break;
            default:
                return;
        }
        fNews++;
    }
    fChanged.notify_all();
    // The watch looks at the port afresh: a loss needs a retake now, and a control
    // request's switch moves the watch to its port.
    fWatch.Wake();
}

bool HotPlug::Start(std::function<void()> retake) {
    std::string why;
    if (!fWatch.Ready(&why)) {
        fErr << "quorvane: a tablet that is unplugged is not taken again: " << why << "\n";
        return false;
    }
    fRetake = std::move(retake);
    fThread = std::thread([this] { Run(); });
    return true;
}

void HotPlug::Stop() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fChanged.notify_all();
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

void HotPlug::WaitForNews(unsigned seen) {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fStopping || fNews != seen; });
}

void HotPlug::Run() {
    pthread_setname_np(pthread_self(), "hot-plug watch");  // named for top -H and the benchmarks
    std::string unwatchedSaid;  // the port not watched that the host spoke of last
    unsigned takeSeen = 0;      // the take whose first look the watch has taken as seen
    for (;;) {
        std::string port;
        std::string node;
        bool lost;
        unsigned news;
        unsigned takesBegun;
        PortWatch::Nodes takeSaw;
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fStopping)
                break;
            port = fPort;
            node = fNode;
            lost = fLost;
            fLost = false;
            news = fNews;
            takesBegun = fTakesBegun;
            if (takesBegun != takeSeen)
                takeSaw = fTakeSaw;
        }
        if (!node.empty() && !lost) {
            // Held and read: the reader tells a loss, so nothing of the watch wakes.
            fWatch.Disarm();
            HideWaiting();
            unwatchedSaid.clear();
            WaitForNews(news);
            continue;
        }
        if (!port_comes_back(port)) {
            // Never opened again by the watch: whatever appears under the name may be
            // another program's terminal.
            fWatch.Disarm();
            HideWaiting();
            if (lost)
                fErr << "quorvane: the tablet on " << port << " is gone; " << port
                     << " is not a line that comes back, so nothing is taken again until "
                        "quorvane ctl port names a port\n"
                     << std::flush;
            else if (unwatchedSaid != port && !port.empty())
                fErr << "quorvane: no tablet on " << port
                     << ", which is not a line that comes back: it is not watched, and "
                        "quorvane ctl port names a port\n"
                     << std::flush;
            unwatchedSaid = port;
            WaitForNews(news);
            continue;
        }
        fWatch.SetPort(port);
        if (takesBegun != takeSeen) {
            // Arming looks at the nodes after the take: one made while it ran would
            // pass for seen, and nothing would take it until it changed again.
            fWatch.SetSeen(std::move(takeSaw));
            takeSeen = takesBegun;
        }
        if (!lost) {
            ShowWaiting(port);
            if (fWatch.Wait() == PortWatch::Change::kWoken)
                continue;  // stopping, a loss, or a switch: look again
        }
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fStopping)
                break;
            fRetakes++;
        }
        fRetake();
        // A take that finds nothing begins a new wait, which says so again.
        HideWaiting();
    }
}

bool wait_for_port(const std::string& port, std::ostream& err) {
    PortWatch watch;
    watch.SetPort(port);
    if (watch.Present() || !port_comes_back(port))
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
