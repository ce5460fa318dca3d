// What the tablet driver finds out while it looks for its tablet, as records for the
// host that runs it: the port it tries, why that came to nothing, and what it found.
// The driver's log says the same in words, for people; code reads these.
#pragma once

#include <SupportDefs.h>

#include <functional>
#include <string>

namespace platform {

struct DetectionReport {
    enum class Stage {
        kChecking,     // detection begins on port
        kCannotOpen,   // port did not open; status says why
        kCannotWrite,  // port took no command written to it
        kAnswered,     // port answered detection's question (model), but with no tablet
                       // detection could take
        kFound,        // a tablet answered; node, family, model and range say which
        kLost,         // the tablet found at node stopped answering: its reads or
                       // transfers fail (pulled out); a serial line is closed already
    };
    Stage stage = Stage::kChecking;
    std::string port;        // the port name detection runs on ("usb" for the USB tablet)
    status_t status = B_OK;  // kCannotOpen: what opening the port answered
    std::string node;        // kFound, kLost: the tablet's serial line or USB node
    std::string family;      // kFound: a serial family's name ("Graphire", "PenPartner",
                             // "KT", "UD") or a USB form's ("USB", "USB-PenPartner")
    std::string model;       // kFound: the tablet's identification; kAnswered: the answer
    float maxX = 0;          // kFound: its coordinate range
    float maxY = 0;
};

// Called with every report, on the thread that detects. An empty function removes
// the observer.
using DetectionObserver = std::function<void(const DetectionReport& report)>;
void set_detection_observer(DetectionObserver observer);

// The driver's side: hands a report to the observer, if there is one.
void report_detection(const DetectionReport& report);

// What the tablet says of the tool over it: a proximity that begins, with the tool it
// is (decided then, for the whole proximity, or anew where a report names its tool
// outright), and one that ends. The driver's event thread tells it in the pass that
// takes the report, before that pass's messages, so a host that queues it with them
// keeps their order. The pointer messages carry no proximity; this is the host's.
struct ProximityReport {
    enum class Tool { kPen, kEraser, kPuck };
    bool inProximity = false;
    Tool tool = Tool::kPen;
    float x = 0, y = 0;  // where it came in, normalised as the messages' "x" and "y"
};
using ProximityObserver = std::function<void(const ProximityReport& report)>;
// An empty function removes the observer.
void set_proximity_observer(ProximityObserver observer);
// The driver's side.
void report_proximity(const ProximityReport& report);

// Called with how many of the tablet's reports the driver has just taken: those of a
// polling pass, on the event thread, or one report that repeats the last exactly (a
// still pen's), which the reader takes on its own thread without waking the event
// thread. A replay paces its reports by it, so that a fast one still gives every report
// a pass of its own; the desktop keeps a still tool in proximity by it. Several may
// listen: each is called in turn, on the driver's thread, which waits for them, so they
// return quickly.
using ReportsTakenObserver = std::function<void(uint64 count)>;
// Adds an observer; what it returns removes it.
int32 add_reports_taken_observer(ReportsTakenObserver observer);
// Once it returns the observer is not running and is never called again. An id not
// added (or removed already) is nothing to remove.
void remove_reports_taken_observer(int32 id);
// The driver's side.
void reports_taken(uint64 count);

}  // namespace platform
