// A serial tablet on the master side of a pseudo-terminal. The driver opens the
// slave side as it would a real serial line and meets the tablet's half of the
// protocol: identification, coordinate range, "ST"/"SP" and a stream of 7-byte
// position packets from a scripted pen path, paced like the real line.
#pragma once

#include <SupportDefs.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HookSlot.h"
#include "SerialFamily.h"
#include "SerialFramer.h"

namespace sim {

// One model of serial tablet, as data: the family's row and what this tablet of it
// says of itself.
struct SerialFamily {
    const char* name;            // "Graphire", for test names and messages
    const char* identification;  // the "~#" reply, without its carriage return
    bool answersRange;           // replies to "~C" (all but the Graphire)
    int32 maxX;                  // the range it reports, or its fixed size
    int32 maxY;
    int32 maxPressure;                      // highest pressure the driver can decode
    const serial_family* family = nullptr;  // its row; null for a pen area alone
};

// A tablet of the family whose type code is given; maxX and maxY when it reports
// another range than the family's usual one.
constexpr SerialFamily simulated(tablet_type type, const char* identification, int32 maxX = 0,
                                 int32 maxY = 0) {
    const serial_family& row = *serial_family_of(type);
    return {row.name,
            identification,
            row.asksRange,
            maxX > 0 ? maxX : static_cast<int32>(row.usualMaxX),
            maxY > 0 ? maxY : static_cast<int32>(row.usualMaxY),
            row.pressureScale - 1,
            &row};
}

inline constexpr SerialFamily kGraphire = simulated(TABLET_GRAPHIRE, "~#ET-0405-C V1.1-2");
inline constexpr SerialFamily kPenPartner = simulated(TABLET_PENPARTNER, "~#CT-0405-R V1.3-5");
// A small KT: it reports less than the family's usual range.
inline constexpr SerialFamily kKT = simulated(TABLET_KT, "~#KT-0405-R00 V1.1-0", 5104, 3712);
inline constexpr SerialFamily kUD = simulated(TABLET_UD, "~#UD-1212-R00 V1.5-4");
// Every family, one tablet each, for tests that run over all of them.
inline constexpr std::array<const SerialFamily*, kSerialFamilyCount> kSerialFamilies = {
    &kGraphire, &kPenPartner, &kKT, &kUD};

namespace checks {
constexpr bool one_tablet_a_family() {
    for (size_t i = 0; i < kSerialFamilyCount; i++) {
        // No test against nullptr: the entries are addresses of objects, and gcc cannot
        // fold that comparison in a constant expression under AddressSanitizer.
        if (kSerialFamilies[i]->family != &kSerialFamilyTable[i])
            return false;
    }
    return true;
}
static_assert(one_tablet_a_family(), "kSerialFamilies holds one tablet a family, in table order");
}  // namespace checks

// The pen at one packet.
struct PenSample {
    int32 x = 0;  // tablet units, 0-65535
    int32 y = 0;
    int32 pressure = 0;  // as the driver decodes it: 0 to the family's maxPressure
    int32 buttons = 0;   // four bits; bit 0 is the tip
    bool proximity = true;
    bool stylus = true;
};

// The 7 bytes a tablet of the family sends for the sample; pressure is clamped to the
// family's range, coordinates to 16 bits.
std::array<uint8, 7> encode_packet(const SerialFamily& family, const PenSample& sample);

// Pen paths, one sample per packet.
class PenPath {
public:
    // count samples moving in a straight line from the last sample (or from `to`
    // when the path is empty) to `to`; pressure moves along with the position.
    PenPath& LineTo(const PenSample& to, int count);
    // count copies of the sample.
    PenPath& Hold(const PenSample& sample, int count);
    const std::vector<PenSample>& Samples() const { return fSamples; }

private:
    std::vector<PenSample> fSamples;
};

// A short stroke for a first look, about three seconds at the line rate: hover in,
// a double tap, press, a curve with rising and falling pressure, release, away.
std::vector<PenSample> demo_stroke(const SerialFamily& family);

// What the simulator tells a hook once a packet's last byte is in the pty.
struct PacketEvent {
    uint64 sequence;    // 0 for the first packet sent
    PenSample sample;   // what the packet carries
    bigtime_t written;  // CLOCK_MONOTONIC in µs, the base of system_time()
};

class SerialTablet {
public:
    // What the stream does when the path runs out.
    enum class PathEnd { kStop, kHold, kRepeat };

    explicit SerialTablet(const SerialFamily& family);
    ~SerialTablet();  // hangs up and removes the links it made

    // False when the pty could not be made; nothing else works then.
    bool IsValid() const { return fValid; }
    const SerialFamily& Family() const { return fFamily; }
    // The slave side, e.g. "/dev/pts/7".
    const std::string& SlavePath() const { return fSlavePath; }
    // Makes root + devicePath (e.g. "$ROOT/dev/ports/serial3") a symlink to the
    // slave, creating directories as needed. The link's path, or empty on failure.
    std::string LinkUnder(const std::string& root,
                          const std::string& devicePath = "/dev/ports/serial3");

    // The path streamed after "ST"; replaces the old one and starts from its first
    // sample.
    void SetPath(std::vector<PenSample> path, PathEnd end = PathEnd::kStop);
    // Packets a second; 0 sends as fast as the line carries them.
    void SetPacketRate(double packetsPerSecond);
    // Bytes a second on the line (960 at 9600 baud, the default); 0 for no pacing.
    void SetByteRate(double bytesPerSecond);
    // Called on the simulator's thread after each packet is written, without the
    // simulator's lock. Replacing it waits until a running call has returned.
    void SetPacketHook(std::function<void(const PacketEvent&)> hook);

    // Faults.
    void SetNoReply(bool on);                  // "~#" and "~C" go unanswered
    void SetReplyWithoutCR(bool on);           // replies lack their carriage return
    void SetSilent(bool on);                   // no packets even while streaming
    void SetIdentification(std::string line);  // in place of the family's
    void SetRangeReply(std::string line);      // in place of "~C%05d,%05d"
    void IgnoreRangeQueries(int count);        // the next count "~C" go unanswered; -1: all
    void CutNextPacket(int bytes);             // the next packet stops after that many
    void Send(std::vector<uint8> bytes);       // raw bytes (noise, packets) in one write
    void HangUp();                             // closes the master for good

    // Commands received so far, without their carriage returns.
    std::vector<std::string> Commands() const;
    // Waits until at least count commands arrived; false at the timeout.
    bool WaitForCommands(size_t count, bigtime_t timeout) const;
    bool Streaming() const;
    uint64 PacketsSent() const;
    // Waits until at least count packets were written (the hook for the last may
    // still be running); false at the timeout.
    bool WaitForPackets(uint64 count, bigtime_t timeout) const;
    // Waits until everything queued (replies, Send, packets) is in the pty.
    bool WaitForIdle(bigtime_t timeout) const;
    // Waits until fewer than `chunks` writes are queued (or the line is hung up).
    bool WaitForRoom(size_t chunks, bigtime_t timeout) const;

private:
    struct Chunk {
        std::vector<uint8> bytes;
        bool packet = false;
        PenSample sample;
        bigtime_t ready = 0;  // when it may start to cross the line
        bigtime_t due = -1;   // when its last byte has crossed; -1 until it is at the front
    };
    enum class Wrote { kNothing, kBytes, kPacket };

    void Run();
    void HandleInput();
    void HandleCommand(const std::string& command);
    void Reply(std::string text);
    void MaybeQueuePacket(bigtime_t now);
    Wrote WriteNext(bigtime_t now, PacketEvent* event);
    bigtime_t NextWake(bigtime_t now) const;
    void Wake();
    void CloseLocked();

    const SerialFamily& fFamily;
    bool fValid = false;  // the pty was made
    int fMaster = -1;
    int fSlave = -1;  // held open so the master never sees the slave close
    int fWakeRead = -1;
    int fWakeWrite = -1;
    std::string fSlavePath;
    std::vector<std::string> fLinks;

    mutable std::mutex fLock;  // guards everything below
    mutable std::condition_variable fChanged;
    std::string fIdentification;
    std::string fRangeReply;
    bool fNoReply = false;
    int fRangeIgnored = 0;  // "~C" still to leave unanswered; -1: every one
    bool fWithoutCR = false;
    bool fSilent = false;
    bool fStreaming = false;
    bool fHungUp = false;
    bool fQuit = false;
    bool fHangUpAsked = false;
    int fCut = -1;
    std::vector<PenSample> fPath;
    PathEnd fPathEnd = PathEnd::kStop;
    size_t fPathIndex = 0;
    double fPacketRate = 0;
    double fByteRate = 960;
    bigtime_t fNextPacketAt = 0;
    bigtime_t fLineFreeAt = 0;
    std::deque<Chunk> fQueue;
    size_t fQueueOffset = 0;  // bytes of the front chunk already written
    bool fBlocked = false;    // the pty is full; waiting for room
    HookSlot<PacketEvent> fHook;
    std::string fInput;  // command bytes not yet ended by a carriage return
    std::vector<std::string> fCommands;
    uint64 fPacketsSent = 0;

    std::thread fThread;
};

}  // namespace sim
