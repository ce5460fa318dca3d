// `record`'s tap on a serial line: the host opens the real line itself and gives the
// add-on a pty in its place; a thread of the host's own carries the bytes both ways
// and notes them.
#pragma once

#include <SerialPort.h>
#include <SupportDefs.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SerialFramer.h"
#include "out/RecordWriter.h"

namespace host {

// Cuts one direction's bytes into records: after a carriage return, where a packet
// begins when the tablet speaks, at kMaxChunk bytes, and when the line has been
// quiet for kQuiet. A record carries the time its last byte arrived.
class Chunker {
public:
    Chunker(RecordWriter& writer, const char* who, bool tablet)
        : fWriter(writer), fWho(who), fTablet(tablet) {}

    void Add(const uint8* bytes, size_t length, bigtime_t when);
    // When the pending bytes are due to be written without more coming; -1: none.
    bigtime_t Due() const { return fPending.empty() ? -1 : fLastByte + kQuiet; }
    void Flush();

private:
    static constexpr size_t kMaxChunk = 64;
    static constexpr bigtime_t kQuiet = 5000;  // under a packet's time on the line

    RecordWriter& fWriter;
    std::string fWho;
    bool fTablet;
    SerialFramer fFramer;  // the tablet's packets, where a record begins
    std::vector<uint8> fPending;
    std::vector<uint8> fPacket;  // the packet the pending bytes complete, if they do
    bigtime_t fLastByte = 0;
};

// The real line on one side, a pty for the add-on on the other.
class SerialTap {
public:
    explicit SerialTap(RecordWriter& writer)
        : fWriter(writer), fFromHost(writer, "host", false), fFromTablet(writer, "tablet", true) {}
    ~SerialTap();

    // Opens the line as the add-on would (9600 bit/s, no flow control) and makes the
    // pty, linked in dir under the line's name; false with a reason.
    bool Open(const std::string& port, const std::string& dir, std::string* error);

    const std::string& AddOnPort() const { return fAddOnPort; }

    void Start() { fThread = std::thread(&SerialTap::Run, this); }

    // Carries what the add-on wrote last (its "SP") to the line, then ends.
    void Stop();

private:
    static constexpr size_t kMaxBacklog = 65536;  // bytes the add-on has not read yet

    void Run();
    // Reads what is there; false when the descriptor has failed for good.
    bool ReadInto(int fd, std::vector<uint8>* to, Chunker* chunker, bigtime_t now, size_t cap);
    static void WriteFrom(int fd, std::vector<uint8>* from);

    RecordWriter& fWriter;
    Chunker fFromHost;
    Chunker fFromTablet;
    BSerialPort fLine;
    int fLineFd = -1;
    int fMaster = -1;
    int fSlave = -1;
    int fWakeRead = -1;
    int fWakeWrite = -1;
    std::string fAddOnPort;
    std::vector<uint8> fToLine;    // the add-on's bytes not yet on the line
    std::vector<uint8> fToMaster;  // the tablet's bytes not yet in the pty
    std::atomic<bool> fQuit{false};
    std::thread fThread;
};

}  // namespace host
