// Pointer messages to the evdev events of a virtual pen tablet: the pure half of
// `quorvane run`. Messages go in, frames of events (each closed by SYN_REPORT) come out;
// the uinput writer only sends them.
//
// What the desktop sees:
//
//   message field          evdev
//   "x", "y" (0..1)        ABS_X, ABS_Y over kPenAxes
//   "be:tablet_pressure"   ABS_PRESSURE, only while the tip (BTN_TOUCH) is down, from a
//                          contact floor up (see kContactFloor)
//   "be:tablet_tilt_x/y"   ABS_TILT_X, ABS_TILT_Y (the tablet's counts, taken as degrees)
//   "buttons" bits 1 2 4   pen: BTN_TOUCH BTN_STYLUS BTN_STYLUS2; eraser: BTN_TOUCH only
//                          (its other bits are how the tablet marks the eraser end);
//                          puck: BTN_LEFT BTN_RIGHT BTN_MIDDLE
//   "be:wheel_delta_x/y"   REL_HWHEEL(_HI_RES), REL_WHEEL(_HI_RES), whole detents only: a
//                          turn is at least one detent its way, 120 hi-res units each;
//                          a positive delta y scrolls down, so it is sent negated
//
// BTN_TOUCH, when a frame has it, is the frame's first event, as the kernel asks.
//
// Keys change only on B_MOUSE_DOWN and B_MOUSE_UP, at once: a move repeats the buttons
// of the last button message and is never an edge of its own.
//
// Tools and proximity come from the tablet (Proximity, platform::ProximityReport): a
// tool comes in as the tablet says, the tool it says (the eraser end for a proximity
// that began with button 4, or where the report names the eraser), and leaves with the
// report that says it left. A pen hovering still stays in. Messages while no tool is
// in move nothing. Only from an add-on that tells no proximity at all is it guessed
// from the messages:
//
//   tool     comes in with                                  leaves
//   pen      any position message while no tool is in       after kProximityTimeout of
//                                                           silence with nothing held
//   eraser   a press carrying "be:tablet_eraser"            with the first position
//                                                           message whose "buttons" is 0,
//                                                           or as the pen does
//   puck     a wheel message (only the USB puck has one)    as the pen does
//
// A change of tool is a proximity out of one (everything it held released) and then a
// proximity in of the other, each in its own frame; a proximity in carries the position
// and no pressure. ReleaseAll takes whatever tool is in out in one last frame.
//
// A synthesised double click (the messages with "clicks" 2) reaches the desktop as two
// quick presses of the primary button (BTN_TOUCH, or BTN_LEFT for the puck), since a
// desktop counts clicks itself. Where the two taps that made it were already primary
// presses, the desktop has its double click and nothing is added; after one primary tap,
// one press is added; otherwise two.
#pragma once

#include <InputServerDevice.h>
#include <Message.h>
#include <SupportDefs.h>
#include <linux/input-event-codes.h>
#include <platform/Detection.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TabletSize.h"

#include "base/PenMessage.h"

namespace host {

struct EvdevEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// An absolute axis of the virtual tablet. Resolutions are units per mm, except for
// tilt, in units per radian, as evdev counts them.
struct PenAxis {
    uint16_t code;
    int32_t minimum;
    int32_t maximum;
    int32_t resolution;
};

// The position axes count 100 units a mm over the tablet's real size as the desktop
// sees it (TabletSize.h), so desktops keep the aspect by it: the messages are
// normalised. These are for a size not known: 203.2 x 152.4 mm (8 x 6 in).
constexpr int32_t kUnitsPerMm = 100;
constexpr PenAxis kAxisX{ABS_X, 0, 20320, kUnitsPerMm};
constexpr PenAxis kAxisY{ABS_Y, 0, 15240, kUnitsPerMm};
constexpr PenAxis kAxisPressure{ABS_PRESSURE, 0, 2047, 0};
constexpr PenAxis kAxisTiltX{ABS_TILT_X, -64, 63, 57};
constexpr PenAxis kAxisTiltY{ABS_TILT_Y, -64, 63, 57};
constexpr PenAxis kPenAxes[] = {kAxisX, kAxisY, kAxisPressure, kAxisTiltX, kAxisTiltY};

// Every axis of a virtual tablet of `size`, in kPenAxes order.
struct PenAxes {
    PenAxis axes[5];
};
PenAxes pen_axes(const TabletSize& size);

// Where the pressure of a pressed tip starts: a desktop's input library decides contact
// from the pressure of a pen with a pressure axis (tip down above 5 % of the range), so a
// pressed tip never reports less than 8 % and the desktop agrees with the add-on's own
// threshold.
constexpr int32_t kContactFloor = 164;

// The one miscellaneous event it sends, in the keep-alive frames (kKeepAlive).
constexpr uint16_t kPenMisc = MSC_TIMESTAMP;

// Every key and relative axis the virtual tablet can send.
extern const uint16_t kPenKeys[];
extern const size_t kPenKeyCount;
extern const uint16_t kPenRelative[];
extern const size_t kPenRelativeCount;

// Silence after which a tool with nothing held leaves proximity, for an add-on that
// tells no proximity. It sends nothing while nothing changes, so half a second covers
// a pen held still and any polling interval up to that.
constexpr bigtime_t kProximityTimeout = 500000;

// A desktop's input library takes a tablet whose hovering tool sends nothing for 50 ms
// for one that never says its tool left, and takes the tool out itself until the
// tablet has once shown otherwise. The add-on sends nothing while nothing changes, so
// while a tool is in with no key held a frame of MSC_TIMESTAMP alone goes out when
// this much has passed since the last frame. While a key is held the library waits for
// its release.
//
// A tablet that keeps reporting a still tool (the serial tablets do, as long as it is in
// range) carries them: each of its reports (Reported) sends the frame that is due, from
// the thread that heard it, which is awake for the report anyway; the tool then stays in
// for as long as the tablet reports it, and Deadline has no keep-alive of its own until
// the next message. A tablet that sends nothing while its tool is still gets them from
// Tick, until the tool leaves or kKeepAliveFor has passed without a message.
constexpr bigtime_t kKeepAlive = 20000;
// How long a silent tablet's still hover is kept alive: a tablet that says nothing of a
// pen held still (or left lying on it) lets the desktop's library take it out after
// this, rather than wake the host 50 times a second for as long as it lies there; its
// next move brings it back. (The library takes tools out only until the device first
// says one left itself, so this happens at most once a run, before the first real out.)
constexpr bigtime_t kKeepAliveFor = 2000000;

// Click groups, from "buttons" leaving 0 to its return: whether the current, the last
// and the one before had a primary press decides what a double click must add.
class ClickHistory {
public:
    // The "buttons" of a button message.
    void Buttons(int32 buttons);
    // Primary presses a double click adds: none where the desktop saw two primary taps
    // in a row, one after a single one, else two.
    int PressesToAdd() const;
    // A double click used the taps up: the next needs taps of its own.
    void UsedUp();
    void Clear() { *this = ClickHistory(); }

private:
    bool fOpen = false;           // a group is open: some button is down
    bool fPrimary = false;        // the open group had a primary press
    bool fLastPrimary = false;    // the last closed group had one
    bool fBeforePrimary = false;  // the group before that had one
};

class PenTranslator {
public:
    explicit PenTranslator(bigtime_t proximityTimeout = kProximityTimeout)
        : fProximityTimeout(proximityTimeout) {}

    // The size of the virtual tablet, as the desktop sees it: before the first message,
    // or after Detach for the device made anew.
    void SetSize(const TabletSize& size) { fAxes = pen_axes(size); }
    // The virtual tablet is to be made anew (a uinput device cannot change its axes):
    // the tool in proximity leaves the old one, in frames appended to *out for it, and
    // comes in over the new one with the next message, the same tool at its axes'
    // values (unless the tablet says first that it left, or another came in). Nothing
    // may be held.
    void Detach(std::vector<EvdevEvent>* out);
    // Appends the frames for what the tablet said of its tool at `now`.
    void Proximity(const platform::ProximityReport& report, bigtime_t now,
                   std::vector<EvdevEvent>* out);
    // Appends the frames for one message that arrived at `now`.
    void Translate(const PenMessage& message, bigtime_t now, std::vector<EvdevEvent>* out);
    // The tablet has reported at `now` (any report, one that changed nothing too):
    // appends the keep-alive frame where one is due, and from then to the next message
    // the reports carry them (kKeepAlive).
    void Reported(bigtime_t now, std::vector<EvdevEvent>* out);
    // Appends the keep-alive, or the guessed proximity out once the silence has lasted;
    // call it at Deadline().
    void Tick(bigtime_t now, std::vector<EvdevEvent>* out);
    // When Tick has something to do, or -1.
    bigtime_t Deadline() const;
    // Releases every key and takes the tool out, in one frame (nothing when no tool is in),
    // and forgets the click history: on exit, a port switch, a tablet that went away.
    void ReleaseAll(std::vector<EvdevEvent>* out);

private:
    enum class Tool { kNone, kPen, kEraser, kPuck };

    // Keys as bits: which evdev key each bit stands for is in Tool's key table.
    uint32_t KeysFor(Tool tool, int32 buttons) const;
    void Enter(Tool tool, std::vector<EvdevEvent>* out);
    // The tool that left a device made anew comes in over the new one.
    void Reenter(const PenMessage& message, std::vector<EvdevEvent>* out);
    void Leave(std::vector<EvdevEvent>* out);
    void Position(const PenMessage& message, std::vector<EvdevEvent>* out);
    // Whether the tool is due to leave after kProximityTimeout of silence (told nothing).
    bool ProximityEnds() const;
    // Whether a still hover is due its keep-alive frames at all; and whether from Tick:
    // not while reports carry them, and for kKeepAliveFor after the last message.
    bool KeptAlive() const;
    bool TickKeepsAlive() const;
    void KeepAlive(std::vector<EvdevEvent>* out);
    void DoubleClick(const PenMessage& message, std::vector<EvdevEvent>* out);
    void Wheel(const PenMessage& message, std::vector<EvdevEvent>* out);
    // Frame building: values that did not change are left out, and an empty frame
    // gets no SYN_REPORT.
    void SetAxes(const PenMessage& message);
    void SetAbs(size_t axis, int32_t value);
    void SetKeys(uint32_t keys);
    void Emit(uint16_t type, uint16_t code, int32_t value);
    void EndFrame(std::vector<EvdevEvent>* out);

    bigtime_t fProximityTimeout;
    PenAxes fAxes = pen_axes(kUnknownTabletSize);
    Tool fTool = Tool::kNone;
    Tool fReenter = Tool::kNone;        // the tool Detach took out, to come in again
    uint32_t fKeys = 0;                 // keys held, as bits of kPenKeys
    int32 fButtons = 0;                 // "buttons" of the last position message: held by the user
    int32_t fAbs[5] = {0, 0, 0, 0, 0};  // last values sent, in kPenAxes order
    bool fAbsSent[5] = {};              // whether fAbs holds a value sent at all
    float fX = 0, fY = 0;               // the last position, for a tool that enters by wheel
    float fTiltX = 0, fTiltY = 0;
    bigtime_t fLastMessage = 0;
    bigtime_t fNow = 0;          // when the message or tick being handled came
    bigtime_t fLastFrame = 0;    // when the last frame went out
    bool fTold = false;          // the tablet tells the proximity: nothing is guessed
    bool fReportsCarry = false;  // a report came since the last message: they keep alive
    ClickHistory fClicks;
    std::vector<EvdevEvent> fFrame;  // the frame being built
};

}  // namespace host
