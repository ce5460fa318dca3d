#include "ReplayTablet.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <platform/Clock.h>

#include "UsbTablet.h"

namespace sim {

namespace {

// How long a wait for the driver lasts before the player looks whether it should quit.
constexpr bigtime_t kQuitCheck = 50000;
// How many records a player queues ahead of what the driver has taken.
constexpr size_t kPlayAhead = 64;
// The longest single wait of the USB player; it is woken early to quit.
constexpr bigtime_t kLongestWait = 3600LL * 1000000;

}  // namespace

bigtime_t replay_due(bigtime_t anchor, bigtime_t delay, double speed) {
    // A recorded delay is at most a billion seconds, but divided by a small speed it
    // can pass what a bigtime_t holds: such a step is never due.
    double scaled = static_cast<double>(delay) / speed;
    double room = static_cast<double>(kReplayNever - anchor);
    if (!(scaled < room))
        return kReplayNever;
    return anchor + std::min(static_cast<bigtime_t>(std::llround(scaled)), kReplayNever - anchor);
}

// --- SerialReplay -------------------------------------------------------------

// The family's own answers are all turned off, so which family it is does not matter.
SerialReplay::SerialReplay(RecordSource records, double speed)
    : fTablet(kUD), fRecords(std::move(records)), fSpeed(speed) {
    fTablet.SetNoReply(true);
    // The recorded times are when the bytes had crossed the line already.
    fTablet.SetByteRate(0);
}

SerialReplay::~SerialReplay() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        fChanged.notify_all();
    }
    if (fThread.joinable())
        fThread.join();
}

void SerialReplay::Start(std::function<void()> finished) {
    fFinished = std::move(finished);
    fThread = std::thread(&SerialReplay::Run, this);
}

bool SerialReplay::Quitting() {
    std::lock_guard<std::mutex> lock(fLock);
    return fQuit;
}

bool SerialReplay::Await(bigtime_t until, std::vector<bigtime_t>* arrived) {
    for (;;) {
        if (Quitting())
            return false;
        bigtime_t now = platform::monotonic_time();
        if (until >= 0 && now >= until)
            return true;
        bigtime_t slice = until < 0 ? kQuitCheck : std::min(kQuitCheck, until - now);
        // arrived[0] is the start; arrived[k] when the k-th command came.
        if (fTablet.WaitForCommands(arrived->size(), slice)) {
            size_t count = fTablet.Commands().size();
            bigtime_t at = platform::monotonic_time();
            while (arrived->size() <= count)
                arrived->push_back(at);
            if (until < 0)
                return true;
        }
    }
}

void SerialReplay::Run() {
    // Index k: when the k-th command was written in the recording, and when it came
    // now; 0 stands for the start of each.
    std::vector<bigtime_t> recorded = {0};
    std::vector<bigtime_t> arrived = {platform::monotonic_time()};
    Record record;
    while (fRecords(&record)) {
        if (record.name == "host") {
            for (uint8 byte : record.bytes) {
                if (byte == '\r')
                    recorded.push_back(record.time);
            }
            continue;
        }
        size_t anchor = recorded.size() - 1;
        while (arrived.size() <= anchor) {
            if (!Await(-1, &arrived))
                return;
        }
        bigtime_t due = replay_due(arrived[anchor], record.time - recorded[anchor], fSpeed);
        if (!Await(due, &arrived))
            return;
        if (record.name == "tablet") {
            // The player keeps only a few records ahead of the line, however fast it
            // plays, so that a long recording is never held in memory.
            while (!fTablet.WaitForRoom(kPlayAhead, kQuitCheck)) {
                if (Quitting())
                    return;
            }
            // A packet begins with its sync byte (bit 7); replies to commands do not.
            bool packet = !record.bytes.empty() && (record.bytes[0] & 0x80) != 0;
            if (packet && fPacer) {
                fPacer(fSent, replay_due(arrived[anchor], record.time - recorded[anchor], 1));
                if (Quitting())
                    return;
            }
            fSent += packet ? 1 : 0;
            fTablet.Send(record.bytes);
        } else if (record.name == "gone")
            fTablet.HangUp();
    }
    fTablet.WaitForIdle(kQuitCheck * 20);
    if (fFinished)
        fFinished();
}

// --- UsbReplay ------------------------------------------------------------------

namespace {

template <typename T>
T& at_least(std::vector<T>& items, size_t index) {
    if (items.size() <= index)
        items.resize(index + 1);
    return items[index];
}

// An entry the driver was never shown, or that failed: its request fails again.
UsbConfigurationData& configuration(UsbDeviceData& data, uint32 index) {
    size_t old = data.configurations.size();
    UsbConfigurationData& c = at_least(data.configurations, index);
    for (size_t i = old; i < data.configurations.size(); i++) {
        data.configurations[i].descriptor = {};
        data.configurations[i].fails = true;
    }
    return c;
}

UsbInterfaceData& interface(UsbDeviceData& data, uint32 c, uint32 index) {
    std::vector<UsbInterfaceData>& interfaces = configuration(data, c).interfaces;
    size_t old = interfaces.size();
    UsbInterfaceData& i = at_least(interfaces, index);
    for (size_t n = old; n < interfaces.size(); n++) {
        interfaces[n].descriptor = {};
        interfaces[n].fails = true;
    }
    return i;
}

UsbEndpointData& endpoint(UsbDeviceData& data, uint32 c, uint32 i, uint32 index) {
    std::vector<UsbEndpointData>& endpoints = interface(data, c, i).endpoints;
    size_t old = endpoints.size();
    UsbEndpointData& e = at_least(endpoints, index);
    for (size_t n = old; n < endpoints.size(); n++) {
        endpoints[n].descriptor = {};
        endpoints[n].fails = true;
    }
    return e;
}

// Recorded indices come from a file: a plan never grows past what a device can have.
constexpr uint32 kMaxIndex = 255;

// What making index in a list of size entries adds, bytes.
size_t growth(size_t size, uint32 index, size_t each) {
    return size > index ? 0 : (index + 1 - size) * each;
}

// What the record would add to the plan, bytes, before it is added.
size_t plan_growth(const UsbDeviceData& data, const Record& r) {
    const std::vector<uint32>& n = r.numbers;
    const std::string& name = r.name;
    bool tree =
        name == "configuration" || name == "interface" || name == "endpoint" || name == "other";
    if (!tree)
        return name == "string" || name == "descriptor" || name == "control"
                   ? r.bytes.size() + sizeof(UsbControlRule)
                   : 0;
    size_t more = growth(data.configurations.size(), n[0], sizeof(UsbConfigurationData));
    const UsbConfigurationData* c =
        n[0] < data.configurations.size() ? &data.configurations[n[0]] : nullptr;
    if (name == "configuration")
        return more;
    more += growth(c != nullptr ? c->interfaces.size() : 0, n[1], sizeof(UsbInterfaceData));
    const UsbInterfaceData* i =
        c != nullptr && n[1] < c->interfaces.size() ? &c->interfaces[n[1]] : nullptr;
    if (name == "endpoint")
        more += growth(i != nullptr ? i->endpoints.size() : 0, n[2], sizeof(UsbEndpointData));
    if (name == "other")
        more += growth(i != nullptr ? i->others.size() : 0, n[2], sizeof(Bytes)) + r.bytes.size();
    return more;
}

}  // namespace

UsbReplayPlanner::UsbReplayPlanner() {
    fData.transferTimeout = kTabletPollWait;
}

bool UsbReplayPlanner::Add(const Record& r, UsbReplayStep* step, bool* isStep, std::string* error) {
    UsbDeviceData& data = fData;
    uint32& active = fActive;
    *isStep = false;
    {
        const std::vector<uint32>& n = r.numbers;
        auto fail = [&](const std::string& problem) {
            *error = "line " + std::to_string(r.line) + ": " + problem;
            return false;
        };
        for (size_t k = 0; k < n.size() && r.name != "control" && r.name != "string"; k++) {
            if (r.name != "version" && n[k] > kMaxIndex)
                return fail(r.name + ": index " + std::to_string(n[k]) + " is past " +
                            std::to_string(kMaxIndex));
        }
        size_t more = plan_growth(data, r);
        if (fPlanned + more > kMaxUsbPlanBytes)
            return fail(
                "the recording describes more than a USB device holds (its descriptors "
                "and answers would pass " +
                std::to_string(kMaxUsbPlanBytes >> 20) + " MiB)");
        fPlanned += more;
        if (r.name == "version") {
            data.version = n[0];
        } else if (r.name == "device") {
            memcpy(&data.descriptor, r.bytes.data(), sizeof(data.descriptor));
        } else if (r.name == "configuration") {
            UsbConfigurationData& c = configuration(data, n[0]);
            c.fails = r.failed;
            if (!r.failed)
                memcpy(&c.descriptor, r.bytes.data(), sizeof(c.descriptor));
        } else if (r.name == "interface") {
            UsbInterfaceData& i = interface(data, n[0], n[1]);
            i.fails = r.failed;
            if (!r.failed)
                memcpy(&i.descriptor, r.bytes.data(), sizeof(i.descriptor));
        } else if (r.name == "endpoint") {
            UsbEndpointData& e = endpoint(data, n[0], n[1], n[2]);
            e.fails = r.failed;
            if (!r.failed)
                memcpy(&e.descriptor, r.bytes.data(), sizeof(e.descriptor));
        } else if (r.name == "other") {
            if (!r.failed)
                at_least(interface(data, n[0], n[1]).others, n[2]) = r.bytes;
        } else if (r.name == "string") {
            if (n[0] > kMaxIndex)
                return fail("string: index " + std::to_string(n[0]) + " is past 255");
            if (!r.failed)
                data.strings[n[0]] = UsbStringData{r.bytes, static_cast<int64>(n[1])};
        } else if (r.name == "descriptor") {
            if (!r.failed)
                data.descriptors[static_cast<uint16>(n[0] << 8 | n[1])] = r.bytes;
        } else if (r.name == "configure") {
            if (r.failed)
                data.failStatus.insert(RAW_SET_CONFIGURATION);
            else
                active = n[0];
        } else if (r.name == "control") {
            uint8 type = static_cast<uint8>(n[0]);
            uint8 request = static_cast<uint8>(n[1]);
            bool known = std::any_of(data.controlRules.begin(), data.controlRules.end(),
                                     [&](const UsbControlRule& rule) {
                                         return rule.requestType == type && rule.request == request;
                                     });
            if (!r.failed && !known)
                data.controlRules.push_back({type, request, r.bytes});
        } else if (r.name == "poll") {
            *step = {UsbReplayStep::Kind::kPoll, r.time, 0, {}};
            *isStep = true;
        } else if (r.name == "report") {
            const UsbConfigurationData* c =
                active < data.configurations.size() ? &data.configurations[active] : nullptr;
            const UsbInterfaceData* i =
                c != nullptr && n[0] < c->interfaces.size() ? &c->interfaces[n[0]] : nullptr;
            const UsbEndpointData* e =
                i != nullptr && n[1] < i->endpoints.size() ? &i->endpoints[n[1]] : nullptr;
            if (e == nullptr || e->fails)
                return fail("a report from an endpoint the recording does not describe");
            *step = {UsbReplayStep::Kind::kReport, r.time, e->descriptor.bEndpointAddress, r.bytes};
            *isStep = true;
        } else if (r.name == "gone") {
            *step = {UsbReplayStep::Kind::kUnplug, r.time, 0, {}};
            *isStep = true;
        }
    }
    return true;
}

UsbReplay::UsbReplay(UsbDeviceData data, UsbStepSource steps, double speed)
    : fDevice(std::move(data)), fSteps(std::move(steps)), fSpeed(speed) {}

UsbReplay::~UsbReplay() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        fChanged.notify_all();
    }
    if (fThread.joinable())
        fThread.join();
}

void UsbReplay::Start(std::function<void()> finished) {
    fFinished = std::move(finished);
    fThread = std::thread(&UsbReplay::Run, this);
}

bool UsbReplay::SleepUntil(bigtime_t until) {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        if (fQuit)
            return false;
        bigtime_t now = platform::monotonic_time();
        if (now >= until)
            return true;
        // In slices: a wait of centuries would overflow the clock's own arithmetic.
        fChanged.wait_for(lock, std::chrono::microseconds(std::min(until - now, kLongestWait)));
    }
}

void UsbReplay::Run() {
    // Times run from the start until the first poll, and from the poll after it.
    bigtime_t recordedAnchor = 0;
    bigtime_t anchor = platform::monotonic_time();
    UsbReplayStep step;
    while (fSteps(&step)) {
        if (step.kind == UsbReplayStep::Kind::kPoll) {
            while (!fDevice.WaitForWaitingTransfers(1, kQuitCheck)) {
                if (!SleepUntil(0))  // the time has passed: only asks whether to quit
                    return;
            }
            recordedAnchor = step.time;
            anchor = platform::monotonic_time();
            continue;
        }
        if (!SleepUntil(replay_due(anchor, step.time - recordedAnchor, fSpeed)))
            return;
        if (step.kind == UsbReplayStep::Kind::kReport) {
            while (!fDevice.WaitForReportRoom(step.endpoint, static_cast<int32>(kPlayAhead),
                                              kQuitCheck)) {
                if (!SleepUntil(0))  // asks only whether to quit
                    return;
            }
            if (fPacer) {
                fPacer(fSent, replay_due(anchor, step.time - recordedAnchor, 1));
                if (!SleepUntil(0))
                    return;
            }
            fSent++;
            fDevice.QueueReport(step.endpoint, step.report);
        } else
            fDevice.Remove();
    }
    if (fFinished)
        fFinished();
}

}  // namespace sim
