// Device kit: a serial line.
#pragma once

#include <atomic>

#include "SupportDefs.h"

enum data_rate {
    B_0_BPS = 0,
    B_50_BPS,
    B_75_BPS,
    B_110_BPS,
    B_134_BPS,
    B_150_BPS,
    B_200_BPS,
    B_300_BPS,
    B_600_BPS,
    B_1200_BPS,
    B_1800_BPS,
    B_2400_BPS,
    B_4800_BPS,
    B_9600_BPS,  // 13
    B_19200_BPS,
    B_38400_BPS,
    B_57600_BPS,
    B_115200_BPS,
    B_230400_BPS,
    B_31250_BPS,  // MIDI; no standard rate on Linux, so it reads as 38400
};

class BSerialPort {
public:
    BSerialPort();
    virtual ~BSerialPort();

    // The file descriptor (> 0) or a negative error. "/dev/..." names live under the
    // device root; a missing "/dev/ports/serialN" is the line /dev/ttyS(N-1).
    status_t Open(const char* portName);
    void Close();
    ssize_t Read(void* buffer, size_t count);
    // A read waiting now returns at once without a byte; later reads wait as usual.
    // For ending, from another thread, a reader that waits without a timeout.
    void CancelRead();
    // A blocking write waits at most kWriteTimeout for the line to take its bytes (a
    // peer that stopped reading leaves no room); then it returns what was written, or
    // B_TIMED_OUT when nothing was. A non-blocking write takes what fits at once.
    ssize_t Write(const void* buffer, size_t count);
    static constexpr bigtime_t kWriteTimeout = 1000000;
    void ClearInput();
    void ClearOutput();
    void SetDataRate(data_rate rate);
    data_rate DataRate() const { return fRate; }
    // Mask bit 0: software (XON/XOFF), bit 1: hardware (RTS/CTS); 0 for none.
    void SetFlowControl(uint32 mask);
    // A non-blocking read returns at once with what is there.
    void SetBlocking(bool blocking);
    // A read waits at most this long, then yields no byte; negative waits for ever.
    // A failing line (hung up) answers a negative error at once: it stays failed, so
    // the caller gives up on it rather than retry.
    status_t SetTimeout(bigtime_t microseconds);
    // Bytes waiting to be read, or a negative error.
    ssize_t WaitingBytes() const;

private:
    void Apply();

    int fFd = -1;
    int fCancel = -1;  // an eventfd that CancelRead writes to; read and drained by Read
    std::atomic<uint64> fCancels{0};  // counts CancelRead calls
    data_rate fRate = B_19200_BPS;
    uint32 fFlow = 0;
    bool fBlocking = true;
    bigtime_t fTimeout = -1;  // wait forever
};
