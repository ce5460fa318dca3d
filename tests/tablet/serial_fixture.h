// Shared pieces of the serial tablet tests: a Tablet whose insides the tests may
// read, a log capture, and waiting on conditions.
#pragma once

#include <SerialPort.h>
#include <gtest/gtest.h>
#include <platform/Detection.h>
#include <platform/Log.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SerialTablet.h"
#include "Tablet.h"
#include "test_support.h"

namespace serialtest {

// Every system-log line while it lives.
class LogCapture {
public:
    LogCapture() {
        platform::set_log_observer([this](int priority, const std::string& line) {
            std::lock_guard<std::mutex> lock(fLock);
            fLines.push_back(line);
            fPriorities.push_back(priority);
        });
    }
    ~LogCapture() { platform::set_log_observer({}); }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fLines;
    }
    std::vector<int> Priorities() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fPriorities;
    }

private:
    mutable std::mutex fLock;
    std::vector<std::string> fLines;
    std::vector<int> fPriorities;
};

// Every detection report while it lives, each as one line of text:
// "checking PORT", "cannot open PORT STATUS", "cannot write PORT",
// "answered PORT: MODEL", "found PORT at NODE: FAMILY MODEL MAXXxMAXY",
// "lost PORT at NODE".
class DetectionCapture {
public:
    DetectionCapture() {
        platform::set_detection_observer([this](const platform::DetectionReport& report) {
            using Stage = platform::DetectionReport::Stage;
            std::string line;
            switch (report.stage) {
                case Stage::kChecking:
                    line = "checking " + report.port;
                    break;
                case Stage::kCannotOpen:
                    line = "cannot open " + report.port + " " + std::to_string(report.status);
                    break;
                case Stage::kCannotWrite:
                    line = "cannot write " + report.port;
                    break;
                case Stage::kAnswered:
                    line = "answered " + report.port + ": " + report.model;
                    break;
                case Stage::kLost:
                    line = "lost " + report.port + " at " + report.node;
                    break;
                case Stage::kFound:
                    line = "found " + report.port + " at " + report.node + ": " + report.family +
                           " " + report.model + " " + std::to_string(std::lround(report.maxX)) +
                           "x" + std::to_string(std::lround(report.maxY));
                    break;
            }
            std::lock_guard<std::mutex> lock(fLock);
            fReports.push_back(line);
        });
    }
    ~DetectionCapture() { platform::set_detection_observer({}); }
    std::vector<std::string> Reports() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fReports;
    }

private:
    mutable std::mutex fLock;
    std::vector<std::string> fReports;
};

// A Tablet with its protected state in reach.
class TestTablet : public Tablet {
public:
    using Tablet::SerialFill;
    using Tablet::Tablet;

    uint32 Type() const { return fType; }
    float MaxX() const { return fMaxX; }
    float MaxY() const { return fMaxY; }
    float MaxPressure() const { return fMaxPressure; }
    BSerialPort* Port() const { return fPort; }
    BLocker* Locker() const { return fLocker; }
    thread_id ReaderThread() const { return fReaderThread; }
    void SetRunning(bool running) { fRunning = running; }
    std::array<uint8, 7> ReadBuffer() const {
        std::array<uint8, 7> bytes;
        memcpy(bytes.data(), fReadBuffer, bytes.size());
        return bytes;
    }
    // The newest report handed over, zeros before the first.
    std::array<uint8, 7> Packet() {
        std::array<uint8, 7> bytes{};
        fLocker->Lock();
        if (fHandedOver > 0)
            memcpy(bytes.data(), fPackets[(fHandedOver - 1) % kReportsKept], bytes.size());
        fLocker->Unlock();
        return bytes;
    }
    uint64 HandedOver() {
        fLocker->Lock();
        uint64 count = fHandedOver;
        fLocker->Unlock();
        return count;
    }
    int32 X() const { return fPosition.x; }
    void SetPosition(int32 x, int32 y) {
        fPosition.x = x;
        fPosition.y = y;
    }
};

inline std::vector<uint8> concat(std::initializer_list<std::array<uint8, 7>> packets) {
    std::vector<uint8> bytes;
    for (const auto& p : packets)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// Keeps QUORVANE_DEV_ROOT out of the way, so a pty's own path stands as given, and
// puts back what was there.
class NoDeviceRoot {
public:
    NoDeviceRoot() {
        const char* old = getenv("QUORVANE_DEV_ROOT");
        fHad = old != nullptr;
        if (fHad)
            fOld = old;
        unsetenv("QUORVANE_DEV_ROOT");
    }
    ~NoDeviceRoot() {
        if (fHad)
            setenv("QUORVANE_DEV_ROOT", fOld.c_str(), 1);
    }

private:
    bool fHad = false;
    std::string fOld;
};

}  // namespace serialtest
