// A USB pen tablet behind the simulated raw USB driver, with the devices that sit
// beside it on a bus: a hub and another vendor's device.
//
// The tablet is described as data (usb_tablet_data): Wacom's vendor ID, its strings,
// one configuration with a HID interface and one interrupt IN endpoint, and the HID
// class requests it accepts. It sends the form its product sends (UsbForm.h), played
// as its line in kUsbFormPlays says. The 8-byte form carries a stylus with pressure, a
// puck with a wheel, or the news that the pointer left.
//
// The first USB tablet (kUsbPenPartner, product 0x0000) sends the 7-byte form: it starts
// in its mouse mode, sending 4-byte relative reports, and stalls SET_PROTOCOL; the
// SET_REPORT of feature report 2 with mode 2 turns it to its tablet mode, in which it
// sends 7-byte reports of a stylus with a side switch and an eraser end. Plugged in
// again, it is a mouse again.
//
// Reports follow a script, at most 100 a second, from the host's first poll of the
// endpoint on. The endpoint holds one report, as a device's does: the next one is
// queued only once the host has taken the last, so a slow host delays the script
// rather than losing steps of it. A poll that finds nothing waits at most 100 ms and
// then ends with 0 bytes, as a bounded wait on real hardware does.
#pragma once

#include <SupportDefs.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HookSlot.h"
#include "SerialTablet.h"
#include "UsbDevice.h"
#include "UsbForm.h"

namespace sim {

constexpr uint16 kWacomVendor = 0x056A;
constexpr uint8 kTabletEndpoint = 0x81;        // interrupt IN, endpoint 0 of interface 0
constexpr bigtime_t kTabletPollWait = 100000;  // how long a poll waits for a report
// Reports a second: a full-speed tablet's at most (5 to 10 ms a report), and the most
// this simulator sends when asked, a high-speed device's one a 125 µs microframe.
constexpr double kUsualReportRate = 100;
constexpr double kMaxReportRate = 8000;

// The 8-byte form's coordinate range and pressure scale, as the driver takes them.
constexpr int32 kUsbMaxX = static_cast<int32>(usb_form_of(TABLET_USB)->maxX);
constexpr int32 kUsbMaxY = static_cast<int32>(usb_form_of(TABLET_USB)->maxY);
constexpr int32 kUsbFullPressure = static_cast<int32>(usb_form_of(TABLET_USB)->maxPressure);

struct UsbSample;

// How a simulated tablet plays one USB form (UsbForm.h): its simulator line, in
// kUsbFormPlays (UsbTablet.cpp), one a form.
struct UsbFormPlay {
    tablet_type form;
    // Starts in a mouse mode, sending encode_mouse_report, until the tablet-mode
    // request; and stalls SET_PROTOCOL.
    bool startsAsMouse;
    bool hasPuck;        // the demo stroke ends with a puck turning its wheel
    uint8 pollInterval;  // bInterval of its endpoint, ms
    // One report of the form (in its tablet mode) saying sample. A form that cannot
    // say the pen left is given the pointer away at its last place.
    Bytes (*encode)(const UsbSample& sample);
};
// The line of a form; every form of the table has one.
const UsbFormPlay& usb_form_play(tablet_type form);

// One model of USB tablet, as data. Its product selects its form (usb_form_for).
struct UsbTabletModel {
    const char* name;  // for test names and messages
    uint16 product;
    const char* manufacturer;
    const char* productName;  // the product string: what the driver calls the model

    const usb_form& Form() const { return usb_form_for(product); }
};

extern const UsbTabletModel kUsbPenTablet;
extern const UsbTabletModel kUsbPenPartner;
// The model of that name (its name, in any letter case), or null.
const UsbTabletModel* find_usb_tablet_model(const std::string& name);

enum class UsbTool { kStylus, kPuck, kAway };

// What one report says.
struct UsbSample {
    UsbTool tool = UsbTool::kStylus;
    int32 x = 0;  // tablet units, 0-65535
    int32 y = 0;
    int32 pressure = 0;  // stylus, 0-65535; the driver's full scale is 512
    int32 buttons = 0;   // three bits; bit 0 is the stylus tip
    int32 wheel = 0;     // puck, -127 to 127
    bool proximity = true;
};

// The report as the tablet sends it; values are clamped to their fields.
std::array<uint8, 8> encode_report(const UsbSample& sample);
// The first USB tablet's report in its tablet mode: ID 2, x and y, the switches (side
// switch from button bit 1, eraser end from bit 2) and the pressure as a signed byte:
// with the tip (bit 0) down, pressure 1-254 as the driver decodes it, less 127;
// otherwise -127, no touch. The form cannot say that the pen left: a pointer away is
// at x and y with nothing pressed, and a puck is a stylus.
std::array<uint8, 7> encode_penpartner_report(const UsbSample& sample);
// A report of its mouse mode: the buttons (tip, side switch), then the motion from
// previous as signed bytes, and no wheel.
std::array<uint8, 4> encode_mouse_report(const UsbSample& sample, const UsbSample& previous);
// The pen's sample as a stylus report; a pen out of proximity has left the tablet.
UsbSample from_pen(const PenSample& pen);

// The HID SET_REPORT request that turns the first USB tablet to its tablet mode.
bool is_tablet_mode_request(const UsbControlRequest& request);

// Descriptions. The tablet's poll waits at most kTabletPollWait.
UsbDeviceData usb_tablet_data(const UsbTabletModel& model = kUsbPenTablet);
// A hub, whose node the raw driver names "hub".
UsbDeviceData usb_hub_data(uint16 vendor);
// A HID mouse of another vendor.
UsbDeviceData usb_mouse_data(uint16 vendor = 0x1234);

// Faults, as changes to a description.
void remove_endpoints(UsbDeviceData& data);   // interface 0 has no endpoint
void remove_interfaces(UsbDeviceData& data);  // configuration 0 has no interface
void fail_set_configuration(UsbDeviceData& data);

// One step of a script.
struct UsbStep {
    enum class Kind { kReport, kIdle, kUnplug };
    Kind kind = Kind::kReport;
    UsbSample sample;    // kReport
    bigtime_t idle = 0;  // kIdle: no report for this long, µs
};
using UsbScript = std::vector<UsbStep>;

UsbScript script_of(const std::vector<UsbSample>& samples);
// Reads a script from text, one step a line; '#' starts a comment:
//   stylus X Y PRESSURE BUTTONS [xN]   a stylus report, N times
//   puck X Y WHEEL BUTTONS [xN]        a puck report, N times
//   away [xN]                          the pointer has left the tablet
//   idle MS                            no report for MS milliseconds
//   unplug                             the tablet is pulled out
//   model NAME                         the tablet's model (find_usb_tablet_model), once
//                                      and before the first step; else kUsbPenTablet
// A script holds at most kMaxUsbScriptBytes of text and kMaxUsbScriptSteps steps,
// repetitions counted; an idle step lasts at most kMaxUsbScriptIdle ms. False with a
// message naming the line when the text is not a script or passes a limit.
// The model goes to *model when given; a script naming one is refused without it.
bool parse_usb_script(const std::string& text, UsbScript* script, std::string* error,
                      const UsbTabletModel** model = nullptr);
constexpr size_t kMaxUsbScriptBytes = 1 << 20;
constexpr size_t kMaxUsbScriptSteps = 1000000;  // nearly three hours at 100 reports a second
constexpr long kMaxUsbScriptIdle = 3600000;     // an hour

// The serial demo's stroke over the model's area, then, for a tablet with a puck, a
// puck turning its wheel one way and the other, then away.
std::vector<UsbSample> usb_demo_stroke(const UsbTabletModel& model = kUsbPenTablet);

// What the tablet tells a hook once a report is queued at its endpoint.
struct UsbReportEvent {
    uint64 sequence;  // 0 for the first report sent
    UsbSample sample;
    bigtime_t queued;  // CLOCK_MONOTONIC in µs, the base of system_time()
};

class UsbTablet {
public:
    // data describes the device; its reports are of the form its product sends.
    explicit UsbTablet(UsbDeviceData data = usb_tablet_data());
    explicit UsbTablet(const UsbTabletModel& model);
    ~UsbTablet();  // stops the script and unplugs

    // Plugs in at path, a "/dev/bus/usb/..." node under the device root, with mode.
    status_t Publish(const std::string& path = "/dev/bus/usb/0/1", mode_t mode = 0600);
    void Remove();
    bool IsPublished() const;
    // The device itself: its commands, control requests, waiting transfers.
    UsbDevice& Device() { return fDevice; }

    // Replaces the script; it starts from its first step at the host's next poll.
    void SetScript(UsbScript script);
    void SetPath(const std::vector<UsbSample>& samples) { SetScript(script_of(samples)); }
    // Reports a second, at most kMaxReportRate.
    void SetReportRate(double reportsPerSecond);
    // Called on the tablet's thread after each report is queued, without the tablet's
    // lock. Replacing it waits until a running call has returned.
    void SetReportHook(std::function<void(const UsbReportEvent&)> hook);

    uint64 ReportsSent() const;
    // Waits until at least count reports were queued; false at the timeout.
    bool WaitForReports(uint64 count, bigtime_t timeout) const;
    // Waits until every step of the script has been played; false at the timeout.
    bool WaitForScriptEnd(bigtime_t timeout) const;
    // Waits until the host polls the endpoint; false at the timeout.
    bool WaitForPoll(bigtime_t timeout) const;
    // SET_PROTOCOL requests for the report protocol on interface 0 received so far.
    int ProtocolRequests() const;
    // Tablet-mode requests accepted since it was plugged in; the first USB tablet
    // sends its own reports from the first.
    int TabletModeRequests() const;

private:
    UsbTablet(const UsbTablet&) = delete;
    UsbTablet& operator=(const UsbTablet&) = delete;

    void Run();
    // The bytes the tablet sends for the sample now; with fLock held.
    Bytes Encode(const UsbSample& sample);

    const UsbFormPlay& fPlay;  // before fDevice, which takes the data it is read from
    UsbDevice fDevice;
    mutable std::mutex fPlugLock;  // Publish and Remove, from a test or the script

    mutable std::mutex fLock;  // guards everything below
    mutable std::condition_variable fChanged;
    UsbScript fScript;
    size_t fIndex = 0;
    bool fStreaming = false;  // the host has polled since the script was set
    bool fQuit = false;
    bigtime_t fPeriod = 10000;
    uint64 fSent = 0;
    std::atomic<int> fModeRequests{0};  // accepted since publication, by the device's hook
    UsbSample fLastSample;              // of the last report: where a pointer away still is
    HookSlot<UsbReportEvent> fHook;
    std::thread fThread;
};

}  // namespace sim
