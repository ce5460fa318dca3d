/*
 * Plays the tablet's end of a serial line on the master side of a pseudo-terminal, with one thread
 * doing the reading and writing there. Bytes from the driver gather into commands, whose answers
 * join a queue of chunks; while streaming, packets encoded from the pen path join the same queue,
 * so replies and packets leave in order. A chunk is held back until its last byte would have
 * crossed a line of the set byte rate. Setters change state under fLock and write to a wake pipe
 * where the thread must look again, and the waiting methods sleep on fChanged, which is notified
 * when commands arrive and chunks leave.
 */
#include "SerialTablet.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <platform/Clock.h>

namespace sim {

namespace {

constexpr size_t kPacketSize = 7;
constexpr size_t kMaxCommand = 256;  // a runaway line is cut here
constexpr double kPi = 3.14159265358979323846;

std::chrono::steady_clock::time_point deadline_after(bigtime_t timeout) {
    return std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
}

// How long n bytes take on the line.
bigtime_t line_time(size_t n, double byteRate) {
    if (byteRate <= 0)
        return 0;
    // Microseconds, rounded: a 7-byte packet at 960 bytes a second takes 7292.
    return static_cast<bigtime_t>(std::llround(static_cast<double>(n) * 1e6 / byteRate));
}

}  // namespace

// The packet as the driver's decoder reads it: sync bit in byte 0 only, 16-bit x and
// y in 2+7+7 bits, four buttons in byte 3, and the pressure as a sign bit plus a
// magnitude. A set sign means "magnitude alone" (the low half of the range), a clear
// one "offset + magnitude" (the upper half): offset 128 with a seven-bit magnitude,
// or on the Graphire 256 with an eight-bit one. The magnitude's bits 6-1 sit in byte
// 6, its bit 0 in byte 3 bit 2, and the Graphire's extra low bit in byte 0 bit 2.
std::array<uint8, 7> encode_packet(const SerialFamily& family, const PenSample& sample) {
    int32 x = std::clamp<int32>(sample.x, 0, 0xFFFF);
    int32 y = std::clamp<int32>(sample.y, 0, 0xFFFF);
    int32 offset = family.family->pressureOffset;
    bool wide = offset == 256;
    // Without the clamp a larger magnitude would lose its top bits to the masks below and decode
    // as a light touch.
    int32 pressure = std::clamp<int32>(sample.pressure, 0, family.maxPressure);
    // With offset 128, pressure 100 goes out as sign set and magnitude 100, pressure 200 as sign
    // clear and magnitude 72.
    bool sign = pressure < offset;
    int32 magnitude = sign ? pressure : pressure - offset;
    int32 lowBit = 0;
    if (wide) {
        // With offset 256, pressure 301 has magnitude 45: low bit 1 goes to byte 0, and of the
        // remaining 22, bit 0 goes to byte 3 and 11 to byte 6. Put back together, ((11 * 2 + 0) *
        // 2 + 1) + 256 is 301 again.
        lowBit = magnitude & 1;
        magnitude >>= 1;
    }

    std::array<uint8, 7> b{};
    b[0] = static_cast<uint8>(SERIAL_SYNC_BIT | (sample.proximity ? 0x40 : 0) |
                              (sample.stylus ? 0x20 : 0) | lowBit << 2 | ((x >> 14) & 0x03));
    // The masks hold this and the later bytes to 0x7F, so none of them can pass for the start of a
    // packet. An x of 40000 splits into 2, 56 and 64: 2 * 16384 + 56 * 128 + 64.
    b[1] = static_cast<uint8>((x >> 7) & 0x7F);
    b[2] = static_cast<uint8>(x & 0x7F);
    b[3] = static_cast<uint8>((sample.buttons & 0x0F) << 3 | (magnitude & 1) << 2 |
                              ((y >> 14) & 0x03));
    b[4] = static_cast<uint8>((y >> 7) & 0x7F);
    b[5] = static_cast<uint8>(y & 0x7F);
    b[6] = static_cast<uint8>((sign ? 0x40 : 0) | ((magnitude >> 1) & 0x3F));
    return b;
}

PenPath& PenPath::LineTo(const PenSample& to, int count) {
    // A copy, not a reference, since push_back below may move the samples. On an empty path both
    // ends are the same point, so the path gets count equal samples.
    PenSample from = fSamples.empty() ? to : fSamples.back();
    for (int i = 1; i <= count; i++) {
        // Counting from 1 leaves out the starting sample, which the path already holds, and ends
        // exactly on the target: from x 100 to 200 in 4 steps gives 125, 150, 175, 200.
        double t = static_cast<double>(i) / count;
        // Buttons, proximity and stylus are not interpolated; they take the target's values from
        // the first step on.
        PenSample s = to;
        s.x = static_cast<int32>(std::lround(from.x + (to.x - from.x) * t));
        s.y = static_cast<int32>(std::lround(from.y + (to.y - from.y) * t));
        s.pressure =
            static_cast<int32>(std::lround(from.pressure + (to.pressure - from.pressure) * t));
        fSamples.push_back(s);
    }
    return *this;
}

PenPath& PenPath::Hold(const PenSample& sample, int count) {
    for (int i = 0; i < count; i++)
        fSamples.push_back(sample);
    return *this;
}

// Adds up to 347 samples, about 2.5 s at 7292 µs a packet. Positions and pressures are fractions
// of the family's ranges, so the same figure fits a tablet of another size.
std::vector<PenSample> demo_stroke(const SerialFamily& family) {
    const double w = family.maxX;
    const double h = family.maxY;
    const int32 full = family.maxPressure;
    auto at = [&](double fx, double fy, double fp, int32 buttons, bool near = true) {
        PenSample s;
        s.x = static_cast<int32>(std::lround(fx * w));
        s.y = static_cast<int32>(std::lround(fy * h));
        s.pressure = static_cast<int32>(std::lround(fp * full));
        s.buttons = buttons;
        s.proximity = near;
        return s;
    };

    PenPath path;
    path.Hold(at(0.30, 0.75, 0, 0, false), 10);  // out of range
    path.LineTo(at(0.25, 0.70, 0, 0), 30);       // hovering in to the tap spot
    // A double tap first: a drag's release would otherwise take the place of the
    // first tap in the double-click test.
    for (int tap = 0; tap < 2; tap++) {
        path.Hold(at(0.25, 0.70, 0.6, 1), 8);
        path.Hold(at(0.25, 0.70, 0, 0), 8);
    }
    path.LineTo(at(0.20, 0.40, 0, 0), 40);    // hovering to the stroke
    path.LineTo(at(0.20, 0.40, 0.5, 1), 15);  // pressing down
    // A wave across the tablet, pressure swelling and fading along it.
    const int kCurve = 200;
    for (int i = 1; i <= kCurve; i++) {
        double t = static_cast<double>(i) / kCurve;
        double fx = 0.20 + 0.55 * t;
        double fy = 0.40 + 0.15 * std::sin(t * 2 * kPi);
        // Pressure runs from about 0.3 up to 0.9 at the middle and back to 0.3, while y makes one
        // full sine period and ends at 0.40, where the lift-off starts.
        double fp = 0.3 + 0.6 * std::sin(t * kPi);
        path.Hold(at(fx, fy, fp, 1), 1);
    }
    // The tip button is off from the first of these samples, while the pressure still fades over
    // ten.
    path.LineTo(at(0.75, 0.40, 0, 0), 10);       // lifting off
    path.Hold(at(0.75, 0.40, 0, 0, false), 10);  // away
    return path.Samples();
}

// Keeps a reference to family, which must outlive the tablet. On a failure fValid stays false and
// no thread is started; HangUp and the destructor tell that case by fThread not being joinable.
SerialTablet::SerialTablet(const SerialFamily& family) : fFamily(family) {
    fIdentification = family.identification;
    char range[32];
    // Five digits with leading zeros: 5104 by 3712 gives "~C05104,03712". Reply adds the carriage
    // return.
    snprintf(range, sizeof(range), "~C%05d,%05d", static_cast<int>(family.maxX),
             static_cast<int>(family.maxY));
    fRangeReply = range;

    int wake[2];
    // Non-blocking at both ends: Wake writes with fLock held and must not stall there, and Run's
    // draining loop ends when the pipe is empty.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    fWakeRead = wake[0];
    fWakeWrite = wake[1];

    // Non-blocking, so that HandleInput can read until nothing is left and WriteNext learns of a
    // full pty instead of hanging with fLock held.
    fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0 ||
        ptsname_r(fMaster, name, sizeof(name)) != 0) {
        CloseLocked();
        return;
    }
    fSlavePath = name;
    // Raw from the start, so nothing is echoed or translated before the driver sets
    // the line up itself.
    fSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio;
    if (fSlave < 0 || tcgetattr(fSlave, &tio) != 0) {
        CloseLocked();
        return;
    }
    cfmakeraw(&tio);
    // The settings belong to the pty and not to this descriptor, so a driver that opens the slave
    // later finds them in force.
    tcsetattr(fSlave, TCSANOW, &tio);
    fValid = true;
    // Started last, when the descriptors and replies are in place; that is why the code above
    // needs no lock.
    fThread = std::thread(&SerialTablet::Run, this);
}

SerialTablet::~SerialTablet() {
    if (fThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            // Both flags are set in one locked step. Run handles the hang-up before it looks at
            // fQuit, so the descriptors are closed and waiters notified before the thread ends.
            fHangUpAsked = true;
            fQuit = true;
            Wake();
        }
        // Joined with fLock released, since the thread needs the lock to finish its pass.
        fThread.join();
    }
    CloseLocked();
    if (fWakeRead >= 0)
        close(fWakeRead);
    if (fWakeWrite >= 0)
        close(fWakeWrite);
    for (const std::string& link : fLinks)
        unlink(link.c_str());
}

std::string SerialTablet::LinkUnder(const std::string& root, const std::string& devicePath) {
    if (!fValid || devicePath.empty() || devicePath[0] != '/')
        return std::string();
    std::string base = root;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string link = base + devicePath;
    // Starts past the leading slash of devicePath, so only directories below root are made and
    // root itself must exist. For root "/tmp/r" and the default path these are /tmp/r/dev and
    // /tmp/r/dev/ports; the last component is left for the link.
    for (size_t slash = base.size() + 1; (slash = link.find('/', slash)) != std::string::npos;
         slash++) {
        std::string dir = link.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
    }
    // Fails if the name is taken; nothing there is replaced. A failed link is not remembered, so
    // the destructor leaves that name alone.
    if (symlink(fSlavePath.c_str(), link.c_str()) != 0)
        return std::string();
    fLinks.push_back(link);
    return link;
}

// A packet of the old path that is already queued still goes out before the new path's first
// sample. An empty path stops the packets.
void SerialTablet::SetPath(std::vector<PenSample> path, PathEnd end) {
    std::lock_guard<std::mutex> lock(fLock);
    fPath = std::move(path);
    fPathEnd = end;
    fPathIndex = 0;
    fNextPacketAt = platform::monotonic_time();
    Wake();
}

void SerialTablet::SetPacketRate(double packetsPerSecond) {
    std::lock_guard<std::mutex> lock(fLock);
    fPacketRate = packetsPerSecond > 0 ? packetsPerSecond : 0;
    // Starts the time grid afresh; otherwise the first packet at a new rate would wait for a slot
    // reckoned by the old one.
    fNextPacketAt = platform::monotonic_time();
    Wake();
}

void SerialTablet::SetByteRate(double bytesPerSecond) {
    std::lock_guard<std::mutex> lock(fLock);
    // A chunk whose due time is already fixed keeps it; the new rate counts from the next chunk
    // on.
    fByteRate = bytesPerSecond > 0 ? bytesPerSecond : 0;
    Wake();
}

void SerialTablet::SetPacketHook(std::function<void(const PacketEvent&)> hook) {
    std::unique_lock<std::mutex> lock(fLock);
    fHook.Set(lock, fChanged, std::move(hook));
}

void SerialTablet::SetNoReply(bool on) {
    std::lock_guard<std::mutex> lock(fLock);
    fNoReply = on;
}

void SerialTablet::SetReplyWithoutCR(bool on) {
    std::lock_guard<std::mutex> lock(fLock);
    fWithoutCR = on;
}

void SerialTablet::SetSilent(bool on) {
    std::lock_guard<std::mutex> lock(fLock);
    fSilent = on;
    fNextPacketAt = platform::monotonic_time();
    Wake();
}

void SerialTablet::SetIdentification(std::string line) {
    std::lock_guard<std::mutex> lock(fLock);
    fIdentification = std::move(line);
}

void SerialTablet::SetRangeReply(std::string line) {
    std::lock_guard<std::mutex> lock(fLock);
    fRangeReply = std::move(line);
}

void SerialTablet::IgnoreRangeQueries(int count) {
    std::lock_guard<std::mutex> lock(fLock);
    // A negative count becomes -1, which HandleCommand never counts down. Zero brings the answers
    // back.
    fRangeIgnored = count < 0 ? -1 : count;
}

void SerialTablet::CutNextPacket(int bytes) {
    std::lock_guard<std::mutex> lock(fLock);
    // Takes effect on the next packet to be queued, not on one already waiting. Zero makes a
    // packet without bytes that still counts as sent and reaches the hook; 7 leaves it whole.
    fCut = std::clamp(bytes, 0, static_cast<int>(kPacketSize));
}

// The bytes take their turn behind what is queued and are paced like a reply. They are not marked
// as a packet, so "SP" does not drop them and PacketsSent does not count them.
void SerialTablet::Send(std::vector<uint8> bytes) {
    std::lock_guard<std::mutex> lock(fLock);
    Chunk chunk;
    chunk.bytes = std::move(bytes);
    chunk.ready = platform::monotonic_time();
    fQueue.push_back(std::move(chunk));
    Wake();
}

void SerialTablet::HangUp() {
    if (!fThread.joinable())
        return;
    std::unique_lock<std::mutex> lock(fLock);
    fHangUpAsked = true;
    Wake();
    // Run does the closing, so this must not be called from the packet hook, which runs on that
    // very thread and would wait for itself.
    fChanged.wait(lock, [this] { return fHungUp; });
}

std::vector<std::string> SerialTablet::Commands() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fCommands;
}

bool SerialTablet::WaitForCommands(size_t count, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_until(lock, deadline_after(timeout),
                               [&] { return fCommands.size() >= count; });
}

bool SerialTablet::Streaming() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fStreaming;
}

uint64 SerialTablet::PacketsSent() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fPacketsSent;
}

bool SerialTablet::WaitForPackets(uint64 count, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_until(lock, deadline_after(timeout),
                               [&] { return fPacketsSent >= count; });
}

bool SerialTablet::WaitForIdle(bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    // A chunk leaves the queue after its last byte is written, so an empty queue has nothing half
    // sent. While a path streams at the line rate each packet is followed at once by the next, and
    // the wait can last until the path stops.
    return fChanged.wait_until(lock, deadline_after(timeout),
                               [&] { return fQueue.empty() || fHungUp; });
}

bool SerialTablet::WaitForRoom(size_t chunks, bigtime_t timeout) const {
    std::unique_lock<std::mutex> lock(fLock);
    return fChanged.wait_until(lock, deadline_after(timeout),
                               [&] { return fQueue.size() < chunks || fHungUp; });
}

// The byte stays in the pipe until Run drains it, so a wake sent just before ppoll begins is not
// lost.
void SerialTablet::Wake() {
    if (fWakeWrite >= 0) {
        char c = 1;
        ssize_t ignored = write(fWakeWrite, &c, 1);  // a full pipe wakes just as well
        (void)ignored;
    }
}

// Resetting both to -1 makes a second call do nothing. Once the thread runs, the call belongs to
// it alone until it is joined, so no descriptor is closed while ppoll uses it.
void SerialTablet::CloseLocked() {
    if (fMaster >= 0)
        close(fMaster);
    if (fSlave >= 0)
        close(fSlave);
    fMaster = -1;
    fSlave = -1;
}

// Holds fLock except during ppoll and, by way of HookSlot, the hook. Each pass queues at most one
// packet, writes at most one chunk and sleeps only when nothing was written.
void SerialTablet::Run() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        if (fHangUpAsked && !fHungUp) {
            CloseLocked();
            fQueue.clear();
            fHungUp = true;
            fChanged.notify_all();
        }
        if (fQuit)
            break;

        bigtime_t now = platform::monotonic_time();
        if (!fHungUp) {
            MaybeQueuePacket(now);
            PacketEvent event;
            Wrote wrote = WriteNext(now, &event);
            if (wrote == Wrote::kPacket)
                fHook.Call(lock, fChanged, event);
            if (wrote != Wrote::kNothing)
                continue;  // the next chunk may be due already
        }

        bigtime_t wake = fHungUp ? -1 : NextWake(now);
        // ppoll skips an entry whose descriptor is -1. POLLOUT is asked for only while blocked,
        // because a pty with room would otherwise end every sleep at once.
        pollfd fds[2] = {
            {fWakeRead, POLLIN, 0},
            {fHungUp ? -1 : fMaster, static_cast<short>(POLLIN | (fBlocked ? POLLOUT : 0)), 0}};
        lock.unlock();
        timespec ts;
        timespec* timeout = nullptr;
        if (wake >= 0) {
            // The clock is read again because time has passed since now was taken; a moment
            // already gone gives 0, a poll that does not wait.
            bigtime_t left = std::max<bigtime_t>(0, wake - platform::monotonic_time());
            ts.tv_sec = left / 1000000;
            ts.tv_nsec = (left % 1000000) * 1000;
            timeout = &ts;
        }
        ppoll(fds, 2, timeout, nullptr);
        lock.lock();
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(fWakeRead, drain, sizeof(drain)) > 0) {
            }
        }
        if (!fHungUp && (fds[1].revents & POLLIN))
            HandleInput();
    }
}

void SerialTablet::HandleInput() {
    char buffer[256];
    for (;;) {
        ssize_t n = read(fMaster, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; i++) {
            char c = buffer[i];
            // fInput outlives the call, so a command split over two reads is joined. Line feeds
            // are skipped, so "ST\r\n" counts as "ST".
            if (c == '\r') {
                std::string command;
                command.swap(fInput);
                HandleCommand(command);
            } else if (c != '\n' && fInput.size() < kMaxCommand) {
                fInput += c;
            }
        }
    }
}

// Matches whole commands exactly; any other is recorded and gets no answer. Runs on Run's thread
// with fLock held, so replies need no Wake: the loop tries to write before it sleeps again.
void SerialTablet::HandleCommand(const std::string& command) {
    fCommands.push_back(command);
    fChanged.notify_all();
    if (command == "~#") {
        if (!fNoReply)
            Reply(fIdentification);
    } else if (command == "~C") {
        // The count is used up even when the query would have gone unanswered for another reason.
        if (fRangeIgnored != 0) {
            if (fRangeIgnored > 0)
                fRangeIgnored--;
        } else if (!fNoReply && fFamily.answersRange) {
            Reply(fRangeReply);
        }
    } else if (command == "ST") {
        // A repeated "ST" leaves the time grid alone. The path is not rewound either: after "SP"
        // the stream goes on where it stopped.
        if (!fStreaming)
            fNextPacketAt = platform::monotonic_time();
        fStreaming = true;
    } else if (command == "SP") {
        fStreaming = false;
        // Packets not yet begun are never sent; one half on the line is finished.
        auto first = fQueue.begin();
        if (first != fQueue.end() && fQueueOffset > 0)
            ++first;
        // Replies and bytes from Send stay queued. The dropped packet's sample was taken from the
        // path when it was queued, so the next "ST" continues after it.
        fQueue.erase(std::remove_if(first, fQueue.end(), [](const Chunk& c) { return c.packet; }),
                     fQueue.end());
        fChanged.notify_all();
    }
}

void SerialTablet::Reply(std::string text) {
    if (!fWithoutCR)
        text += '\r';
    Chunk chunk;
    chunk.bytes.assign(text.begin(), text.end());
    chunk.ready = platform::monotonic_time();
    fQueue.push_back(std::move(chunk));
}

void SerialTablet::MaybeQueuePacket(bigtime_t now) {
    if (!fStreaming || fSilent || fPath.empty())
        return;
    for (const Chunk& c : fQueue) {
        if (c.packet)
            return;  // one packet at a time, so the path keeps pace with the line
    }
    if (fPathIndex >= fPath.size()) {
        if (fPathEnd == PathEnd::kStop)
            return;
        // For kHold the index steps back to the last sample, and the increment below puts it at
        // the end again, so that sample is sent over and over.
        fPathIndex = fPathEnd == PathEnd::kRepeat ? 0 : fPath.size() - 1;
    }
    Chunk chunk;
    chunk.packet = true;
    if (fPacketRate > 0) {
        if (now < fNextPacketAt)
            return;
        // Ready at its slot, not at the moment the thread woke, so late wake-ups do not add up to
        // a slower rate.
        chunk.ready = fNextPacketAt;
        bigtime_t period = static_cast<bigtime_t>(std::llround(1e6 / fPacketRate));
        fNextPacketAt += period;
        // Up to two periods of delay are caught up. With a period of 10000 µs and a slot at 0
        // served at 35000, the next slot would be 10000, and 20000 is still past, so the grid
        // restarts at 35000.
        if (fNextPacketAt + period < now)
            fNextPacketAt = now;  // fell far behind: start the grid afresh
    } else {
        // At the line rate a packet follows the last one without a gap.
        chunk.ready = now - fLineFreeAt < line_time(kPacketSize, fByteRate) ? fLineFreeAt : now;
    }
    chunk.sample = fPath[fPathIndex++];
    std::array<uint8, 7> bytes = encode_packet(fFamily, chunk.sample);
    chunk.bytes.assign(bytes.begin(), bytes.end());
    if (fCut >= 0) {
        chunk.bytes.resize(static_cast<size_t>(fCut));
        fCut = -1;
    }
    fQueue.push_back(std::move(chunk));
}

SerialTablet::Wrote SerialTablet::WriteNext(bigtime_t now, PacketEvent* event) {
    if (fQueue.empty())
        return Wrote::kNothing;
    Chunk& chunk = fQueue.front();
    // Fixed once, when the chunk reaches the front, because fLineFreeAt is only then that of its
    // predecessor. A 14-byte range reply ready at 0 on a free line at 960 bytes a second is due at
    // 14583.
    if (chunk.due < 0)
        chunk.due = std::max(chunk.ready, fLineFreeAt) + line_time(chunk.bytes.size(), fByteRate);
    if (now < chunk.due)
        return Wrote::kNothing;
    while (fQueueOffset < chunk.bytes.size()) {
        ssize_t n =
            write(fMaster, chunk.bytes.data() + fQueueOffset, chunk.bytes.size() - fQueueOffset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            fBlocked = true;  // the driver is not reading; wait for room
            return Wrote::kNothing;
        }
        if (n < 0)
            break;  // the line is gone; drop the chunk
        fQueueOffset += static_cast<size_t>(n);
    }
    fBlocked = false;
    // The planned time, not the actual one, so the thread's own delays do not stretch the pacing.
    fLineFreeAt = chunk.due;
    Wrote wrote = Wrote::kBytes;
    if (chunk.packet) {
        event->sequence = fPacketsSent++;
        event->sample = chunk.sample;
        event->written = platform::monotonic_time();
        wrote = Wrote::kPacket;
    }
    // Ends the life of chunk, so its sample and due time are copied out above.
    fQueue.pop_front();
    fQueueOffset = 0;
    fChanged.notify_all();
    return wrote;
}

// Returns when the thread must run again, or -1 when only a descriptor can give it work.
bigtime_t SerialTablet::NextWake(bigtime_t now) const {
    // The front chunk's due time has already passed here; returning it would make ppoll spin until
    // the driver reads.
    if (fBlocked)
        return -1;  // POLLOUT wakes us
    if (!fQueue.empty()) {
        const Chunk& front = fQueue.front();
        return front.due >= 0 ? front.due : now;
    }
    // Must agree with the tests in MaybeQueuePacket: a looser one here would spin without queuing
    // anything, a stricter one would sleep through a packet.
    bool morePath = !fPath.empty() && (fPathIndex < fPath.size() || fPathEnd != PathEnd::kStop);
    if (fStreaming && !fSilent && morePath)
        return fPacketRate > 0 ? fNextPacketAt : now;
    return -1;
}

}  // namespace sim
