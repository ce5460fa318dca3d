// Serial detection and the serial reader.
//
// The tablet speaks ASCII commands ended by a carriage return, answers with lines
// ended by a carriage return, and after "ST" streams 7-byte position packets whose
// first byte alone has bit 7 set (SerialFramer.h, Position.cpp) until "SP".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <SerialPort.h>
#include <platform/Clock.h>
#include <platform/Detection.h>

#include <cmath>

#include "SerialFamily.h"
#include "SerialFramer.h"
#include "Tablet.h"

namespace {
constexpr bigtime_t kIdentifyTimeout = 500000;  // the identification may be slow to come
constexpr bigtime_t kReadTimeout = 100000;      // every read after it, the reader's too
// No pause before an answer is read: the line is read as the answer arrives, and the
// pause the tablet once had before the read now adds to the wait for its first byte,
// so a slow tablet has all the time it had and a quick one is done in its bytes' time.
constexpr bigtime_t kIdentifyPause = 100000;
constexpr bigtime_t kRangePause = 250000;
// After "SP" a streaming tablet finishes the packet it is in: the line counts as
// quiet once it has said nothing for two packet times (7.3 ms each at 9600 baud), and
// is cleared after kStopPause whatever it says.
constexpr bigtime_t kQuietTime = 15000;
constexpr bigtime_t kStopPause = 100000;
constexpr long kReplyLength = 255;
constexpr int kRangeAsks = 2;
constexpr bigtime_t kCancelRetry = 1000;  // between cancels of the reader's read

// A range that positions can be normalised over.
bool usable_range(float maxX, float maxY) {
    return std::isfinite(maxX) && std::isfinite(maxY) && maxX > 0 && maxY > 0;
}

// Waits until the line has been quiet for kQuietTime, or kStopPause has passed,
// dropping what comes meanwhile; leaves the port's timeout at kQuietTime.
void wait_for_quiet(BSerialPort* port) {
    port->SetTimeout(kQuietTime);
    // The line's own clock: its timeouts are real time whatever clock the code runs by.
    const bigtime_t until = platform::monotonic_time() + kStopPause;
    char drop[64];
    while (platform::monotonic_time() < until) {
        ssize_t n = port->Read(drop, sizeof(drop));
        if (n <= 0)
            break;  // quiet (or failing: the next command finds out)
    }
}

}  // namespace

int GetLine(BSerialPort* port, char* buffer, long maxLength) {
    long count = 0;
    bool ended = false;
    while (count < maxLength) {
        char c;
        if (port->Read(&c, 1) != 1) {
            buffer[count] = '\0';
            syslog(LOG_DEBUG, "<null>\n");
            ended = true;
            break;
        }
        // The line feed after the last line's carriage return, come after that line's
        // flush: it ends nothing and begins nothing.
        if (c == '\n' && count == 0)
            continue;
        if (c == '\r' || c == '\0') {
            buffer[count] = '\0';
            ended = true;
            break;
        }
        buffer[count] = c;
        count++;
    }
    if (!ended && maxLength >= 0)
        buffer[maxLength] = '\0';
    // The rest of an over-long line, a line feed after the CR, anything else.
    port->ClearInput();
    return static_cast<int>(count);
}

void Tablet::SerialInit() {
    fPort = new BSerialPort();
    fPort->SetDataRate(B_9600_BPS);
    fPort->SetFlowControl(0);
    fPort->SetBlocking(true);
    status_t opened = fPort->Open(fPortName);
    if (opened <= 0) {
        syslog(LOG_DEBUG, "No tablet at this port\n");
        platform::DetectionReport report;
        report.stage = platform::DetectionReport::Stage::kCannotOpen;
        report.port = fPortName;
        report.status = opened;
        platform::report_detection(report);
        return;
    }
    // Silence a tablet that is still streaming, then drop what it sent. A line that
    // does not take a command has no tablet we could talk to.
    if (!WriteCommand("SP\r"))
        return;
    wait_for_quiet(fPort);
    fPort->ClearInput();

    fPort->SetTimeout(kIdentifyPause + kIdentifyTimeout);
    if (!WriteCommand("~#\r"))
        return;
    fModel[0] = '\0';
    int n = GetLine(fPort, fModel, kMaxModel);
    fPort->SetTimeout(kReadTimeout);
    if (n <= 0) {
        syslog(LOG_DEBUG, "No tablet at this port, or tablet switched off...\n");
        return;
    }
    syslog(LOG_DEBUG, "Tablet model: %s\n", fModel);
    SerialSetUp();
    if (!fDetected)
        ReportAnswered();
}

void Tablet::SerialSetUp() {
    if (fModel[0] != '~') {
        syslog(LOG_DEBUG, "Got serial response, but not a tablet?\n");
        return;
    }

    // Never null: the last family takes every identification that begins with "~".
    const serial_family* found = serial_family_for(fModel);
    syslog(LOG_DEBUG, "%s", found->logLine);
    fType = found->type;
    fMaxPressure = static_cast<float>(found->pressureScale);

    if (found->setup != nullptr && !WriteCommand(found->setup))
        return;
    if (!found->asksRange) {
        // A fixed size, and no range query.
        fMaxX = found->usualMaxX;
        fMaxY = found->usualMaxY;
    } else {
        // Asked once more when the first answer gives no range: some tablets miss
        // the question, or answer it late.
        for (int ask = 0; ask < kRangeAsks && !usable_range(fMaxX, fMaxY); ask++) {
            if (!WriteCommand("~C\r"))
                return;
            fPort->SetTimeout(kRangePause + kReadTimeout);
            // Cleared, so a short or missing reply reads as 0 rather than stale bytes.
            char reply[kReplyLength + 1] = {};
            GetLine(fPort, reply, kReplyLength);
            // "~Cxxxxx,yyyyy": the largest x from offset 2, the largest y from offset 8.
            fMaxX = static_cast<float>(strtod(reply + 2, nullptr));
            fMaxY = static_cast<float>(strtod(reply + 8, nullptr));
        }
        fPort->SetTimeout(kReadTimeout);
        // Some compatible tablets never answer "~C": positions would go out
        // unnormalised. The family's usual size stands in, and Point keeps what a
        // larger tablet sends within 0..1.
        if (!usable_range(fMaxX, fMaxY)) {
            fMaxX = found->usualMaxX;
            fMaxY = found->usualMaxY;
            fClampPoint = true;
            syslog(LOG_DEBUG, "No coordinate range from the tablet, using %f x %f\n", fMaxX, fMaxY);
        }
    }
    syslog(LOG_DEBUG, "Max Coords: (%f, %f)\n", fMaxX, fMaxY);

    fPosition.y = 0;
    fPosition.x = 0;
    fDetected = true;
    fRect = BRect(0, 0, fMaxX, fMaxY);
    ReportFound(fPortName, found->name);
}

bool Tablet::WriteCommand(const char* command) {
    size_t length = strlen(command);
    ssize_t written = fPort->Write(command, length);
    if (written == static_cast<ssize_t>(length))
        return true;
    // The command without its carriage return, for the log.
    int shown = static_cast<int>(length > 0 ? length - 1 : 0);
    if (written == B_TIMED_OUT)
        syslog(LOG_DEBUG, "Writing %.*s to %s failed: the line took nothing for %lld ms\n", shown,
               command, fPortName, static_cast<long long>(BSerialPort::kWriteTimeout / 1000));
    else if (written >= 0)
        syslog(LOG_DEBUG, "Writing %.*s to %s failed: the line took %zd of %zu bytes\n", shown,
               command, fPortName, written, length);
    else
        syslog(LOG_DEBUG, "Writing %.*s to %s failed: %s\n", shown, command, fPortName,
               strerror(static_cast<int>(-written)));
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kCannotWrite;
    report.port = fPortName;
    platform::report_detection(report);
    return false;
}

bool Tablet::SerialFill() {
    // No flush of standard output here: a host whose output is not read holds it,
    // and the reader must never wait on that.

    // The line is read in chunks of what it holds, one read for a packet or more; the
    // bytes after a packet's last stay in fLineBytes for the next pass. A read without
    // a byte keeps the search going.
    for (;;) {
        if (!fRunning || fGone)
            return false;
        while (fLineAt < fLineHeld) {
            if (fFramer.Push(fLineBytes[fLineAt++]) == SerialFramer::Byte::kComplete) {
                memcpy(fReadBuffer, fFramer.Packet(), SerialFramer::kPacketSize);
                return true;
            }
        }
        ReadLine();
    }
}

bool Tablet::ReadLine() {
    ssize_t n = fPort->Read(fLineBytes, sizeof(fLineBytes));
    fLineAt = 0;
    fLineHeld = n > 0 ? static_cast<size_t>(n) : 0;
    // A timeout is a silent tablet. A tty that fails is hung up for good (an adapter
    // pulled out, a pty's peer gone): the loss is told at once, and the reader ends.
    if (n < 0) {
        if (!fGone)
            Lose();
        return false;
    }
    return n > 0;
}

void Tablet::ClearLine() {
    fPort->ClearInput();
    fLineAt = fLineHeld = 0;
    fFramer = SerialFramer();
}

void Tablet::CancelSerialReader() {
    // A polling reader sees fRunning at its next read timeout.
    if (fPort == nullptr || fReportWake < 0)
        return;
    // Cancelled again should it have entered the next read before it saw fRunning.
    while (fReaderActive) {
        fPort->CancelRead();
        snooze(kCancelRetry);
    }
}

bool Tablet::PacketPending() {
    if (fPort == nullptr)
        return false;
    ssize_t waiting = fPort->WaitingBytes();
    size_t held = fLineHeld - fLineAt + (waiting > 0 ? static_cast<size_t>(waiting) : 0);
    return held >= SerialFramer::kPacketSize;
}
