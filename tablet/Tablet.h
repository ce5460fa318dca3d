// One attached tablet: detection on a serial port or USB, the reader thread that
// keeps the newest report, and the decoded, normalised state the event loop reads.
#pragma once

#include <Locker.h>
#include <OS.h>
#include <Point.h>
#include <Rect.h>
#include <SupportDefs.h>

#include <atomic>

#include "Position.h"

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

    // The reader thread's entry; data is the Tablet.
    static int32 SerialThread(void* data);

    static constexpr size_t kMaxPortName = 128;
    static constexpr size_t kMaxModel = 32;

protected:
    // Detection on fPortName; each leaves fDetected true or false.
    void SerialInit();
    void USBInit();
    // Writes one command ("SP\r", ...) to the serial line; a line that does not take
    // it whole is logged and answers false.
    bool WriteCommand(const char* command);
    // Reads the next report into fReadBuffer. False when fRunning went false first.
    bool SerialFill();
    // Takes one interrupt report; fReadBuffer keeps the old one when none came.
    void USBFill();
    // Ends a reader waiting in a USB transfer: cancels it until the reader has ended.
    void CancelUSBReader();
    // The HID set-protocol request, sent before every USB decode.
    void SendProtocolRequest();
    // Frees the roster and the USB device, if any.
    void ReleaseUSB();
    // True while the port already holds another complete packet.
    bool PacketPending();

    BLocker* fLocker;
    BSerialPort* fPort;
    uint8 fPacket[16];      // newest complete report; shared with the reader under fLocker
    uint8 fReadBuffer[16];  // report being assembled by the reader
    std::atomic<bool> fRunning;
    bool fDetected;
    float fMaxX;
    float fMaxY;
    float fScaleX;
    float fScaleY;
    std::atomic<float> fThreshold;  // written by the control thread, read by the event thread
    tablet_position fPosition;
    BRect fRect;
    char fPortName[kMaxPortName + 1];
    char fModel[kMaxModel + 1];
    float fMaxPressure;
    float fWheelDivisor;
    uint32 fType;
    thread_id fReaderThread;
    Roster* fUSBRoster;               // only while USB detection runs
    USBDevice* fUSBDevice;            // the opened USB tablet; none for a serial one
    int32 fUSBFailure;                // the reader's last failed transfer result, 0 after a report
    std::atomic<bool> fReaderActive;  // from Start until the reader thread returns
};

// Reads one line from the port, up to a carriage return or NUL, at most maxLength
// characters into buffer (which holds maxLength + 1), then discards whatever else is
// pending. The number of characters stored; the text is always terminated.
int GetLine(BSerialPort* port, char* buffer, long maxLength);
