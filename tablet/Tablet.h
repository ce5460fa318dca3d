// One attached tablet: detection on a serial port or USB, the reader thread that
// keeps the newest report, and the decoded, normalised state the event loop reads.
#pragma once

#include <Locker.h>
#include <OS.h>
#include <Point.h>
#include <Rect.h>
#include <SupportDefs.h>

#include <platform/Detection.h>

#include <atomic>

#include "Position.h"
#include "SerialFramer.h"

class BSerialPort;
class Roster;
class USBDevice;

class Tablet {
public:
    explicit Tablet(const char* portName);
    virtual ~Tablet();

    virtual bool Init();
    virtual void Start();
    virtual void Stop();
    virtual int32 Update();
    virtual void SetScale(float x, float y);
    virtual void SetRect(const BRect& rect);
    virtual BRect GetRect();
    virtual void SetThreshold(float threshold);
    virtual BPoint Point();
    virtual const char* Model();
    virtual int32 Buttons();
    virtual bool Proximity();
    virtual float Pressure();
    virtual bool IsValid();
    virtual float Threshold();
    virtual BPoint Tilt();
    virtual float WheelX();
    virtual float WheelY();
    virtual bool Stylus();
    virtual bool Puck();
    // For an owner woken by reports (`wake = report`), given before Start: the reader
    // releases wake once for each report it hands over and once when the tablet is
    // lost, waits for the tablet without a timeout (Stop cancels the wait) and never
    // pauses after a report, and Update takes one report a call. A negative id keeps
    // the polling reader (the default).
    virtual void WakeOnReport(sem_id wake);
    // True while a report waits that Update has not taken, or the tablet was lost
    // since the last Update: the next Update brings news.
    virtual bool ReportWaiting();
    // True when the last Update took the state of a tablet found gone (its reads or
    // transfers failing) or stopped: what it releases the driver released, not the user.
    virtual bool Lost();
    // True when the newest report names the eraser end outright (a form that has an
    // eraser bit: the first USB tablets'); the other forms mark it by bit 4.
    virtual bool Eraser();

    // The reader thread's entry; data is the Tablet.
    static int32 SerialThread(void* data);

    static constexpr size_t kMaxPortName = 128;
    static constexpr size_t kMaxModel = 32;
    // Reports handed over and not yet decoded are kept up to this many; beyond, the
    // oldest goes. At the fastest line and the longest pause fewer than 150 wait.
    static constexpr uint32 kReportsKept = 256;
    // Failed reads (serial) or transfers (USB) in a row that mean the tablet is gone.
    static constexpr int32 kFailuresForLoss = 3;
    // A report-mode Update that finds more reports waiting than this takes them all,
    // as a polling one does: a flood then coalesces into its newest report rather
    // than falling ever further behind.
    static constexpr uint64 kReportsBehind = 32;

protected:
    // Detection on fPortName; each leaves fDetected true or false.
    void SerialInit();
    // The part of serial detection once the port has answered with fModel.
    void SerialSetUp();
    void USBInit();
    // Writes one command ("SP\r", ...) to the serial line; a line that does not take
    // it whole is logged and answers false.
    bool WriteCommand(const char* command);
    // Tells the host that detection found the tablet at node (a detection report).
    void ReportFound(const char* node, const char* family);
    // Tells the host what the port answered (fModel) when that was no tablet's.
    void ReportAnswered();
    // Reads the next report into fReadBuffer. False when fRunning went false first.
    bool SerialFill();
    // Takes one interrupt report into fReadBuffer; false when no bytes came.
    bool USBFill();
    // Ends a reader waiting in a USB transfer: cancels it until the reader has ended.
    void CancelUSBReader();
    // The same for a serial reader that waits without a timeout (report mode).
    void CancelSerialReader();
    // The HID set-protocol request, sent before every USB decode.
    void SendProtocolRequest();
    // The request that switches the tablet from its mouse mode to its tablet mode,
    // sent once, after configuring it; false when the tablet refused it.
    bool SendTabletModeRequest();
    // Frees the roster and the USB device, if any.
    void ReleaseUSB();
    // True while the port already holds another complete packet.
    bool PacketPending();
    // Queues a complete report for Update; false when the lock was not had in time,
    // and the report is dropped.
    bool HandOver(const uint8* report);
    // True when the report moves the wheel: news however often it repeats.
    bool CarriesWheel(const uint8* report) const;
    // The tablet is gone or stopped: the next Update reports it out of proximity with
    // nothing pressed, so whatever was held is released.
    void MarkLost();
    using ProximityTool = platform::ProximityReport::Tool;
    // Follows the newest decoded report's proximity and tool (Update, under fLocker).
    void FollowProximity();
    // Tells the host what changed in the pass against how it began (after fLocker).
    void TellProximity(bool wasIn, ProximityTool wasTool);
    // Counts a failed read or transfer (failed true) or a good one; the run that
    // reaches kFailuresForLoss marks the tablet lost and tells the host.
    void CountFailure(bool failed);
    // The tablet is gone for good: marks it lost, tells the host, and the reader ends.
    void Lose();
    // Whatever the serial port holds, up to kLineChunk bytes, into fLineBytes; false
    // when nothing came.
    bool ReadLine();
    // Drops what the port and fLineBytes hold, and a packet begun.
    void ClearLine();

    static constexpr size_t kLineChunk = 64;  // about 9 packets: a read at a time

    BLocker* fLocker;
    BSerialPort* fPort;
    // Reports handed over by the reader, under fLocker: the nth (from 0) is in
    // fPackets[n % kReportsKept]. Update decodes each once, in order.
    uint8 fPackets[kReportsKept][16];
    uint64 fHandedOver;       // reports handed over so far; under fLocker
    uint64 fDecoded;          // reports Update has taken so far; under fLocker
    bool fLost;               // gone or stopped since the newest report; under fLocker
    bool fLostTaken = false;  // the last Update took such a loss
    int32 fFailures;          // failed reads or transfers in a row; the reader's own
    // The failures reached kFailuresForLoss: the tablet is gone. The reader's own; a
    // serial reader then closes its line and ends, so Stop reads it after the join.
    bool fGone;
    uint8 fReadBuffer[16];  // report being assembled by the reader
    // Bytes read from the serial line and not yet framed: [fLineAt, fLineHeld). The
    // reader's own, and Start's and Stop's while it does not run.
    uint8 fLineBytes[kLineChunk];
    size_t fLineAt = 0;
    size_t fLineHeld = 0;
    SerialFramer fFramer;
    std::atomic<bool> fRunning;
    bool fDetected;
    float fMaxX;
    float fMaxY;
    float fScaleX;
    float fScaleY;
    std::atomic<float> fThreshold;  // written by the control thread, read by the event thread
    tablet_position fPosition;
    float fWheel;  // wheel movement of the reports the last Update decoded
    BRect fRect;
    char fPortName[kMaxPortName + 1];
    char fModel[kMaxModel + 1];
    bool fClampPoint;  // the range was assumed, not told: Point stays within the scale
    float fMaxPressure;
    uint32 fType;
    thread_id fReaderThread;
    Roster* fUSBRoster;               // only while USB detection runs
    USBDevice* fUSBDevice;            // the opened USB tablet; none for a serial one
    int32 fUSBFailure;                // the reader's last failed transfer result, 0 after a report
    std::atomic<bool> fReaderActive;  // from Start until the reader thread returns
    sem_id fReportWake;               // released for each report in report mode; else -1
    // The proximity as told to the host: whether a tool is in, and which. The event
    // thread's (Update's) alone.
    bool fInProximity = false;
    ProximityTool fTool = ProximityTool::kPen;
    bool fLeftInPass = false;  // the tool left (or changed) in this Update's reports
};

// Reads one line from the port, up to a carriage return or NUL, at most maxLength
// characters into buffer (which holds maxLength + 1), then discards whatever else is
// pending. The number of characters stored; the text is always terminated.
int GetLine(BSerialPort* port, char* buffer, long maxLength);
