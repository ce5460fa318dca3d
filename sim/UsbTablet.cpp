/*
 * Plays a scripted pen tablet on a simulated USB device. A script, built from samples or parsed
 * from text, is handed over by SetScript to the thread in Run, which waits for the host's first
 * poll and then passes one sample at a time through Encode into the device's interrupt IN
 * endpoint. fLock guards the script, its position and the pacing; fPlugLock guards publishing and
 * removal apart from it. Mode requests counted by the device's control hook decide whether a form
 * that starts as a mouse still sends mouse reports. The encoders, device descriptions and demo
 * stroke are free functions that need no running tablet.
 */
#include "UsbTablet.h"

#include <stdlib.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <platform/Clock.h>

namespace sim {

// Also the model parse_usb_script reports when a script has no model line.
const UsbTabletModel kUsbPenTablet = {"PenTablet", 0x0010, "WACOM", "USB Pen Tablet"};
const UsbTabletModel kUsbPenPartner = {"PenPartner", 0x0000, "WACOM", "Wacom PenPartner"};

namespace {
// The models a script or the demo can name. A form needs none to be played (a test
// makes its own model); one named here is the demo's too, and its name belongs in
// --model's help, the man page and the completion.
const UsbTabletModel* const kUsbTabletModels[] = {&kUsbPenTablet, &kUsbPenPartner};
}  // namespace

// Ignores case. Null means an unknown name, which parse_usb_script turns into an error; a found
// model is static, so the caller owns nothing.
const UsbTabletModel* find_usb_tablet_model(const std::string& name) {
    for (const UsbTabletModel* model : kUsbTabletModels) {
        if (strcasecmp(model->name, name.c_str()) == 0)
            return model;
    }
    return nullptr;
}

namespace {

const uint8 kReportID = 2;  // the pen report; the driver looks at it in the 7-byte form only
const uint8 kHidClass = 3;
const uint8 kHubClass = 9;
const uint8 kInterruptTransfer = 3;   // bmAttributes
const uint8 kSetProtocolType = 0x21;  // host to device, class, interface
const uint8 kSetProtocol = 0x0B;
const uint8 kSetReport = 0x09;
const uint16 kModeReport = 0x0302;  // feature report 2
const uint8 kTabletMode = 2;
const int32 kNoTouch = -127;             // the first USB tablet's pressure byte off the tablet
const bigtime_t kTakenPoll = 500;        // how often a full endpoint is looked at again
const bigtime_t kFirstPollWait = 20000;  // one wait for the host's first poll

// The vector has exactly N bytes, so the length of the array an encoder returns becomes the length
// of the report the host reads.
template <size_t N>
Bytes to_bytes(const std::array<uint8, N>& report) {
    return Bytes(report.begin(), report.end());
}

// Clamps to a symmetric range before narrowing, so a large value saturates instead of changing
// sign: 300 gives 127, -1 gives 0xFF, and -128 is not produced.
uint8 signed_byte(int32 value) {
    return static_cast<uint8>(static_cast<int8>(std::clamp<int32>(value, -127, 127)));
}

}  // namespace

namespace {

// Each USB form as the simulated tablets play it, one line a form (UsbForm.h).
constexpr UsbFormPlay kUsbFormPlays[] = {
    {TABLET_USB, false, true, 5, [](const UsbSample& s) { return to_bytes(encode_report(s)); }},
    {TABLET_USB_PENPARTNER, true, false, 10,
     [](const UsbSample& s) { return to_bytes(encode_penpartner_report(s)); }},
};

// constexpr so that the static_assert below can run it at compile time; null when the form has no
// line.
constexpr const UsbFormPlay* play_of(tablet_type form) {
    for (const UsbFormPlay& play : kUsbFormPlays) {
        if (play.form == form)
            return &play;
    }
    return nullptr;
}

// Checks both directions: each form in the table must find its line, and the equal count then
// leaves no room for a surplus one.
constexpr bool every_form_plays() {
    for (const usb_form& form : kUsbFormTable) {
        if (play_of(form.type) == nullptr)
            return false;
    }
    return std::size(kUsbFormPlays) == kUsbFormCount;
}
static_assert(every_form_plays(), "a simulator line for every USB form, and none without its row");

}  // namespace

// The reference is valid for any argument: a type without a line of its own gets the first one.
const UsbFormPlay& usb_form_play(tablet_type form) {
    const UsbFormPlay* play = play_of(form);
    return play != nullptr ? *play : kUsbFormPlays[0];
}

// Byte 1 holds the flags: bit 7 "carries a position", bit 6 puck, bit 4 proximity,
// bits 2-0 the buttons. Then x and y, 16 bits little endian each; then a stylus's
// pressure, 16 bits little endian, or a puck's wheel movement as a signed byte, two's
// complement, as the hardware sends it (0xFF is one step back). A report of a
// pointer that has left carries nothing but the cleared flags.
std::array<uint8, 8> encode_report(const UsbSample& sample) {
    std::array<uint8, 8> b{};
    b[0] = kReportID;
    if (sample.tool == UsbTool::kAway)
        return b;
    // Clamped before it is split into two bytes, since a larger value would wrap: 70000 would go
    // out as 4464.
    int32 x = std::clamp<int32>(sample.x, 0, 0xFFFF);
    int32 y = std::clamp<int32>(sample.y, 0, 0xFFFF);
    bool puck = sample.tool == UsbTool::kPuck;
    // A stylus in proximity with button bit 0 set gives 0x80 | 0x10 | 0x01 = 0x91; a puck in
    // proximity with no button gives 0xD0.
    b[1] = static_cast<uint8>(0x80 | (puck ? 0x40 : 0) | (sample.proximity ? 0x10 : 0) |
                              (sample.buttons & 0x07));
    // Low byte first: x = 5000 is 0x1388, so b[2] is 0x88 and b[3] is 0x13.
    b[2] = static_cast<uint8>(x & 0xFF);
    b[3] = static_cast<uint8>(x >> 8);
    b[4] = static_cast<uint8>(y & 0xFF);
    b[5] = static_cast<uint8>(y >> 8);
    if (puck) {
        // The wheel takes one byte, so b[7] stays 0 for a puck.
        int32 wheel = std::clamp<int32>(sample.wheel, -127, 127);
        b[6] = static_cast<uint8>(static_cast<int8>(wheel));
    } else {
        int32 pressure = std::clamp<int32>(sample.pressure, 0, 0xFFFF);
        b[6] = static_cast<uint8>(pressure & 0xFF);
        b[7] = static_cast<uint8>(pressure >> 8);
    }
    return b;
}

// The 7-byte form: position in bytes 1 to 4, little endian, two button flags in byte 5, pressure
// as a signed byte in byte 6. Button bit 0 has no flag of its own; it shows only in whether byte 6
// differs from kNoTouch. An away sample still carries its position, with the buttons taken as
// released.
std::array<uint8, 7> encode_penpartner_report(const UsbSample& sample) {
    std::array<uint8, 7> b{};
    b[0] = kReportID;
    int32 x = std::clamp<int32>(sample.x, 0, 0xFFFF);
    int32 y = std::clamp<int32>(sample.y, 0, 0xFFFF);
    b[1] = static_cast<uint8>(x & 0xFF);
    b[2] = static_cast<uint8>(x >> 8);
    b[3] = static_cast<uint8>(y & 0xFF);
    b[4] = static_cast<uint8>(y >> 8);
    bool away = sample.tool == UsbTool::kAway;
    int32 buttons = away ? 0 : sample.buttons;
    // Button bit 1 moves to 0x40 and bit 2 to 0x20, so buttons = 6 gives 0x60.
    b[5] = static_cast<uint8>(((buttons & 2) ? 0x40 : 0) | ((buttons & 4) ? 0x20 : 0));
    // The lower bound of 1 keeps a touch apart from no touch: pressure 0 with button bit 0 set
    // becomes 1 - 127 = -126 (0x82), while no touch is -127 (0x81). The upper bound gives 254 -
    // 127 = 127, the largest signed byte.
    int32 pressure = std::clamp<int32>(sample.pressure, 1, 254);
    b[6] = signed_byte((buttons & 1) ? pressure + kNoTouch : kNoTouch);
    return b;
}

// Movement is the difference from the previous sample, cut to 127 counts either way, so a jump of
// 300 is sent as 127. Only the two low buttons are reported, and byte 3 stays 0. For an away
// sample Encode repeats the last position, which makes the whole report zero.
std::array<uint8, 4> encode_mouse_report(const UsbSample& sample, const UsbSample& previous) {
    std::array<uint8, 4> b{};
    if (sample.tool != UsbTool::kAway)
        b[0] = static_cast<uint8>(sample.buttons & 0x03);
    b[1] = signed_byte(sample.x - previous.x);
    b[2] = signed_byte(sample.y - previous.y);
    return b;
}

// Matches on the second data byte; the first is not looked at. The size test must stay ahead of
// data[1], as a request may come with less data.
bool is_tablet_mode_request(const UsbControlRequest& r) {
    return r.requestType == kSetProtocolType && r.request == kSetReport && r.value == kModeReport &&
           r.index == 0 && r.data.size() >= 2 && r.data[1] == kTabletMode;
}

// A pen out of proximity becomes an away sample, though its position and pressure are still
// copied. The sample's own proximity field keeps its default.
UsbSample from_pen(const PenSample& pen) {
    UsbSample s;
    s.tool = pen.proximity ? UsbTool::kStylus : UsbTool::kAway;
    s.x = pen.x;
    s.y = pen.y;
    s.pressure = pen.pressure;
    s.buttons = pen.buttons & 0x07;
    return s;
}

// iManufacturer and iProduct are keys into data.strings, so the 1 and 2 here must match the
// entries filled in below.
UsbDeviceData usb_tablet_data(const UsbTabletModel& model) {
    UsbDeviceData data;
    data.descriptor = make_device_descriptor(kWacomVendor, model.product, 1);
    data.descriptor.iManufacturer = 1;
    data.descriptor.iProduct = 2;
    // A HID interface (boot subclass, mouse protocol) with one interrupt IN endpoint
    // of reports up to 8 bytes, polled as often as its form's line says.
    const UsbFormPlay& play = usb_form_play(model.Form().type);
    data.configurations.push_back(make_configuration(
        1, {make_interface(
               0, kHidClass, 1, 2,
               {make_endpoint(kTabletEndpoint, kInterruptTransfer, 8, play.pollInterval)})}));
    data.strings[1] = make_string(model.manufacturer);
    data.strings[2] = make_string(model.productName);
    // Every form takes the mode request; one that starts as a mouse stalls SET_PROTOCOL.
    data.controlRules.push_back({kSetProtocolType, kSetReport, {}});
    if (!play.startsAsMouse)
        data.controlRules.push_back({kSetProtocolType, kSetProtocol, {}});
    // A poll that finds no report ends after this time with status 0 and no bytes, rather than
    // waiting for as long as it takes.
    data.transferTimeout = kTabletPollWait;
    return data;
}

// Has no control rules, so the device stalls each control request it gets.
UsbDeviceData usb_hub_data(uint16 vendor) {
    UsbDeviceData data;
    data.descriptor = make_device_descriptor(vendor, 0x0001, 1);
    data.descriptor.bDeviceClass = kHubClass;
    // The status-change endpoint every hub has.
    data.configurations.push_back(make_configuration(
        1,
        {make_interface(0, kHubClass, 0, 0, {make_endpoint(0x81, kInterruptTransfer, 1, 255)})}));
    data.transferTimeout = kTabletPollWait;
    return data;
}

// The interface has the same class, subclass and protocol as the tablet's, so those three cannot
// tell the two apart; the product ID and the 4-byte packet size can. It accepts SET_PROTOCOL but
// has no rule for SET_REPORT, so a tablet mode request is stalled.
UsbDeviceData usb_mouse_data(uint16 vendor) {
    UsbDeviceData data;
    data.descriptor = make_device_descriptor(vendor, 0x0042, 1);
    data.descriptor.iProduct = 1;
    data.configurations.push_back(make_configuration(
        1, {make_interface(0, kHidClass, 1, 2, {make_endpoint(0x81, kInterruptTransfer, 4, 10)})}));
    data.strings[1] = make_string("Optical Mouse");
    data.controlRules.push_back({kSetProtocolType, kSetProtocol, {}});
    data.transferTimeout = kTabletPollWait;
    return data;
}

// make_interface counted the endpoints it was given, so the count is cleared together with the
// vector.
void remove_endpoints(UsbDeviceData& data) {
    for (UsbConfigurationData& configuration : data.configurations) {
        for (UsbInterfaceData& interface : configuration.interfaces) {
            interface.endpoints.clear();
            interface.descriptor.bNumEndpoints = 0;
        }
    }
}

void remove_interfaces(UsbDeviceData& data) {
    for (UsbConfigurationData& configuration : data.configurations) {
        configuration.interfaces.clear();
        configuration.descriptor.bNumInterfaces = 0;
    }
}

// The command still gets through the ioctl; the failure shows in the status it answers, unlike an
// entry in failIoctl.
void fail_set_configuration(UsbDeviceData& data) {
    data.failStatus.insert(RAW_SET_CONFIGURATION);
}

// The steps keep their default kind, a report, and no idle is added, so the report rate alone
// paces them.
UsbScript script_of(const std::vector<UsbSample>& samples) {
    UsbScript script;
    for (const UsbSample& sample : samples) {
        UsbStep step;
        step.sample = sample;
        script.push_back(step);
    }
    return script;
}

// Parses one step a line into a local script, so *script and *model are written only on success.
// On failure *error, if given, names the line. A null model means the caller has already settled
// the model, and a model line is then refused.
bool parse_usb_script(const std::string& text, UsbScript* script, std::string* error,
                      const UsbTabletModel** model) {
    if (text.size() > kMaxUsbScriptBytes) {
        // The line at which the limit is passed.
        long line = 1 + std::count(text.begin(), text.begin() + kMaxUsbScriptBytes, '\n');
        if (error != nullptr)
            *error = "line " + std::to_string(line) + ": the script is longer than " +
                     std::to_string(kMaxUsbScriptBytes) + " bytes";
        return false;
    }
    UsbScript parsed;
    const UsbTabletModel* named = nullptr;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::string word;
        // Blank lines and lines with only a comment give no step but still count, so error
        // messages match the line numbers of the text.
        if (!(words >> word))
            continue;
        // Returns false so that each error path can be a single return statement.
        auto fail = [&](const std::string& problem) {
            if (error != nullptr)
                *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        };

        UsbStep step;
        int count = 1;
        if (word == "stylus" || word == "puck") {
            bool puck = word == "puck";
            int32 third;
            step.sample.tool = puck ? UsbTool::kPuck : UsbTool::kStylus;
            // Values are not checked against the model's ranges here; the encoders clamp
            // coordinates, wheel and pressure and pick out the button bits they know.
            if (!(words >> step.sample.x >> step.sample.y >> third >> step.sample.buttons))
                return fail(word +
                            (puck ? " needs X Y WHEEL BUTTONS" : " needs X Y PRESSURE BUTTONS"));
            (puck ? step.sample.wheel : step.sample.pressure) = third;
        } else if (word == "away") {
            step.sample.tool = UsbTool::kAway;
        } else if (word == "idle") {
            long ms;
            if (!(words >> ms) || ms < 0)
                return fail("idle needs MS");
            if (ms > kMaxUsbScriptIdle)
                return fail("idle lasts at most " + std::to_string(kMaxUsbScriptIdle) + " ms");
            step.kind = UsbStep::Kind::kIdle;
            // Scripts give milliseconds, steps hold microseconds: "idle 20" becomes 20000.
            step.idle = static_cast<bigtime_t>(ms) * 1000;
        } else if (word == "unplug") {
            step.kind = UsbStep::Kind::kUnplug;
        } else if (word == "model") {
            std::string name;
            if (!(words >> name))
                return fail("model needs NAME");
            if (model == nullptr)
                return fail("this tablet's model is given, not the script's");
            if (named != nullptr || !parsed.empty())
                return fail("model comes once, before the first step");
            named = find_usb_tablet_model(name);
            if (named == nullptr)
                return fail("unknown model \"" + name + "\"");
            // The continue below skips the shared check for leftover words, so a model line makes
            // its own.
            if (words >> word)
                return fail("unexpected \"" + word + "\"");
            continue;
        } else {
            return fail("unknown step \"" + word + "\"");
        }
        // An optional repeat count, for report steps only: "stylus 100 200 50 1 x3" adds three
        // equal steps. After "idle 5" or "unplug", x3 is left to the check for unexpected words.
        if (step.kind == UsbStep::Kind::kReport && words >> word) {
            if (word.size() < 2 || word[0] != 'x')
                return fail("expected xN, not \"" + word + "\"");
            char* end = nullptr;
            long n = strtol(word.c_str() + 1, &end, 10);
            // A number too large for long is returned by strtol as the largest long, so the upper
            // bound refuses it too.
            if (*end != '\0' || n < 1 || n > 1000000)
                return fail("expected xN, not \"" + word + "\"");
            count = static_cast<int>(n);
        }
        if (words >> word)
            return fail("unexpected \"" + word + "\"");
        // Compares with the room left before anything is inserted. parsed never grows past the
        // limit, so the subtraction cannot wrap below zero.
        if (static_cast<size_t>(count) > kMaxUsbScriptSteps - parsed.size())
            return fail("the script has more than " + std::to_string(kMaxUsbScriptSteps) +
                        " steps");
        parsed.insert(parsed.end(), static_cast<size_t>(count), step);
    }
    *script = std::move(parsed);
    if (model != nullptr)
        *model = named != nullptr ? named : &kUsbPenTablet;
    return true;
}

std::vector<UsbSample> usb_demo_stroke(const UsbTabletModel& model) {
    // The serial demo's script, drawn over the model's area and pressure scale.
    const usb_form& form = model.Form();
    // demo_stroke takes a SerialFamily, so one is made up here to carry the form's ranges.
    const SerialFamily area = {"USB",
                               "",
                               false,
                               static_cast<int32>(form.maxX),
                               static_cast<int32>(form.maxY),
                               static_cast<int32>(form.maxPressure) - 1};
    std::vector<UsbSample> samples;
    for (const PenSample& pen : demo_stroke(area))
        samples.push_back(from_pen(pen));
    if (!usb_form_play(form.type).hasPuck)
        return samples;

    // A puck in the middle of the tablet: the wheel turned one way, let go, turned
    // back, let go, then away.
    auto puck = [&form](int32 wheel) {
        UsbSample s;
        s.tool = UsbTool::kPuck;
        s.x = static_cast<int32>(form.maxX) / 2;
        s.y = static_cast<int32>(form.maxY) / 2;
        s.wheel = wheel;
        return s;
    };
    // Each report carries a movement, not a wheel position, so ten reports of 1 turn it ten steps
    // and the ten of -1 bring it back. That makes 50 puck reports, followed by 10 away.
    for (int32 wheel : {0, 1, 0, -1, 0}) {
        for (int i = 0; i < 10; i++)
            samples.push_back(puck(wheel));
    }
    UsbSample away;
    away.tool = UsbTool::kAway;
    samples.insert(samples.end(), 10, away);
    return samples;
}

UsbTablet::UsbTablet(UsbDeviceData data)
    : fPlay(usb_form_play(usb_form_for(data.descriptor.idProduct).type)), fDevice(std::move(data)) {
    // Runs under the device's lock, while Run calls into the device holding fLock. The hook must
    // therefore not take fLock, or the two threads could each wait for the other's lock.
    fDevice.SetControlHook([this](const UsbControlRequest& request) {
        if (is_tablet_mode_request(request))
            fModeRequests++;
    });
    // Started last, because Run uses the device and the other members at once.
    fThread = std::thread(&UsbTablet::Run, this);
}

UsbTablet::UsbTablet(const UsbTabletModel& model) : UsbTablet(usb_tablet_data(model)) {}

// The thread is joined before the device is touched, since Run uses it and may itself call Remove
// for an unplug step. The hook, which holds this, goes before the members are destroyed.
UsbTablet::~UsbTablet() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        fChanged.notify_all();
    }
    fThread.join();
    Remove();
    fDevice.SetControlHook(nullptr);
}

status_t UsbTablet::Publish(const std::string& path, mode_t mode) {
    std::lock_guard<std::mutex> lock(fPlugLock);
    // Cleared before the node appears, as a host may send its mode request at once. A call made
    // while the tablet is already published leaves the count of the live one alone.
    if (!fDevice.IsPublished())
        fModeRequests = 0;  // a tablet plugged in starts in its mouse mode
    return fDevice.Publish(path, mode);
}

void UsbTablet::Remove() {
    std::lock_guard<std::mutex> lock(fPlugLock);
    fDevice.Remove();
}

bool UsbTablet::IsPublished() const {
    std::lock_guard<std::mutex> lock(fPlugLock);
    return fDevice.IsPublished();
}

// Replaces a script even in mid-play. Clearing fStreaming makes the new one wait for a host poll
// again; fSent is kept, so report numbers run on across scripts.
void UsbTablet::SetScript(UsbScript script) {
    std::lock_guard<std::mutex> lock(fLock);
    fScript = std::move(script);
    fIndex = 0;
    fStreaming = false;
    fChanged.notify_all();
}

void UsbTablet::SetReportRate(double reportsPerSecond) {
    double rate = std::min(reportsPerSecond, kMaxReportRate);
    // Written as a negation so that NaN is refused along with zero and negative rates; the old
    // period then stays.
    if (!(rate > 0))
        return;
    std::lock_guard<std::mutex> lock(fLock);
    // The period in microseconds: 200 reports a second give 5000.
    fPeriod = static_cast<bigtime_t>(std::llround(1e6 / rate));
    fChanged.notify_all();
}

void UsbTablet::SetReportHook(std::function<void(const UsbReportEvent&)> hook) {
    std::unique_lock<std::mutex> lock(fLock);
    fHook.Set(lock, fChanged, std::move(hook));
}

uint64 UsbTablet::ReportsSent() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fSent;
}

// count is a total that SetScript does not reset; to wait for n more, add n to ReportsSent(). A
// report counts once it is queued, whether or not the host has taken it.
bool UsbTablet::WaitForReports(uint64 count, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                             [&] { return fSent >= count; });
}

// Also waits for the report hook to return, because the index advances before the hook is called.
// An empty script is at its end at once, a final idle counts as done when it begins, and the last
// report may still be queued.
bool UsbTablet::WaitForScriptEnd(bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                             [&] { return fIndex >= fScript.size() && !fHook.Running(); });
}

bool UsbTablet::WaitForPoll(bigtime_t timeout) const {
    return fDevice.WaitForWaitingTransfers(1, timeout);
}

int UsbTablet::TabletModeRequests() const {
    return fModeRequests;
}

// Call it once per report, with fLock held: it moves fLastSample on, which the next mouse report
// measures from.
Bytes UsbTablet::Encode(const UsbSample& sample) {
    UsbSample previous = fLastSample;
    UsbSample now = sample;
    if (now.tool == UsbTool::kAway) {
        now.x = previous.x;  // away, the pen is still where it was last
        now.y = previous.y;
    }
    fLastSample = now;
    // Decided afresh for each report, so a mode request takes effect from the next one encoded; a
    // report already queued keeps its mouse format.
    if (fPlay.startsAsMouse && fModeRequests == 0)
        return to_bytes(encode_mouse_report(now, previous));
    return fPlay.encode(now);
}

// Counts requests for protocol 1 on interface 0 among those the device still has on record,
// including ones it stalled.
int UsbTablet::ProtocolRequests() const {
    int count = 0;
    for (const UsbControlRequest& r : fDevice.ControlRequests()) {
        count += r.requestType == kSetProtocolType && r.request == kSetProtocol && r.value == 1 &&
                 r.index == 0 && r.length == 0;
    }
    return count;
}

// Each wait gives up fLock, and the script may be replaced or the end requested meanwhile, so
// after each one the loop starts over instead of relying on what it saw before.
void UsbTablet::Run() {
    std::unique_lock<std::mutex> lock(fLock);
    bigtime_t next = 0;
    while (!fQuit) {
        if (fIndex >= fScript.size()) {
            fChanged.wait(lock, [&] { return fQuit || fIndex < fScript.size(); });
            continue;
        }
        if (!fStreaming) {
            // The script starts with the host's first poll, not with publication:
            // detection takes its time, and nothing reads before it ends.
            lock.unlock();
            // Waits without fLock, so that setters and the destructor are not held up, and only
            // briefly, so that fQuit and a new script are noticed soon.
            bool polled = fDevice.WaitForWaitingTransfers(1, kFirstPollWait);
            lock.lock();
            if (polled && !fStreaming) {
                fStreaming = true;
                next = platform::monotonic_time();
            }
            continue;
        }
        bigtime_t now = platform::monotonic_time();
        if (now < next) {
            // Woken early by a new script or the end: everything is looked at again.
            fChanged.wait_for(lock, std::chrono::microseconds(next - now));
            continue;
        }

        UsbStep step = fScript[fIndex];
        if (step.kind == UsbStep::Kind::kIdle) {
            fIndex++;
            // Counted from when the step comes due, which is one period after the last report:
            // with a 5000 us period, "idle 20" puts the next report at least 25 ms after the
            // previous one.
            next = now + step.idle;
            fChanged.notify_all();
            continue;
        }
        if (step.kind == UsbStep::Kind::kUnplug) {
            // Remove takes fPlugLock and may wait for another thread's Publish, so fLock is not
            // held across it. The index moves on only afterwards, so for a script ending in unplug
            // WaitForScriptEnd returns once the node is gone.
            lock.unlock();
            Remove();
            lock.lock();
            fIndex++;
            fChanged.notify_all();
            continue;
        }
        // The endpoint holds one report: the next waits until the host took it.
        if (fDevice.QueuedReports(kTabletEndpoint) > 0) {
            // The device does not signal fChanged when the host takes a report, so the endpoint is
            // polled; a new script or the end still wakes this early.
            fChanged.wait_for(lock, std::chrono::microseconds(kTakenPoll));
            continue;
        }
        // Numbered with the count before this report, so the first is 0.
        UsbReportEvent event{fSent, step.sample, platform::monotonic_time()};
        fDevice.QueueReport(kTabletEndpoint, Encode(step.sample));
        fSent++;
        fIndex++;
        // Measured from the actual queueing time, not the planned one, so a slow host shifts the
        // later reports instead of causing a burst to catch up.
        next = event.queued + fPeriod;
        fHook.Call(lock, fChanged, event);
        fChanged.notify_all();
    }
}

}  // namespace sim
