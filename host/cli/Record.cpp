#include "Record.h"

#include "run/HotPlug.h"

#include <SerialPort.h>
#include <errno.h>
#include <fcntl.h>
#include <platform/Clock.h>
#include <platform/DeviceRoot.h>
#include <platform/Drivers.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <UsbChapter9.h>
#include <UsbRawCommands.h>
#include <platform/PrivateDir.h>

#include "Device.h"
#include "RecordNotes.h"
#include "Recording.h"
#include "SerialFramer.h"
#include "UsbTablet.h"
#include "base/ExitCodes.h"
#include "base/ScopedEnv.h"
#include "out/JsonSink.h"
#include "out/OutputFile.h"
#include "run/PortOverride.h"
#include "run/UsbNodes.h"

namespace host {

namespace {

std::string hex(uint32 value, int digits = 2) {
    char text[16];
    snprintf(text, sizeof(text), "0x%0*x", digits, value);
    return text;
}

// --- the file ----------------------------------------------------------------------

// Takes notes from any thread without waiting on the disk; a thread of its own writes
// them, in order, and flushes after each batch. Until Begin the notes are held, so
// that the header, which names what detection found, comes first. A packet or report
// noted with its record is followed by a comment saying what it decodes to, decoded
// on the writer's thread. The file is made under a temporary name and put in place by
// Finish, whole.
//
// A full disk stops the recording at the first write that fails: the file is cut back
// to the last batch that reached the disk and ends there with its end record, in room
// kept for it beyond the end of the file (where the file system can keep room).
class RecordWriter {
public:
    ~RecordWriter() {
        Stop();
        if (fFile != nullptr)
            fclose(fFile);
    }

    // onFailure runs on the writer's thread after the first write that failed.
    // "-" is standard output, written as it goes (there is no file to put in place).
    bool Open(const std::string& path, std::function<void()> onFailure, std::string* error) {
        fStream = path == "-";
        if (fStream) {
            int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            fFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
            if (fFile == nullptr) {
                if (fd >= 0)
                    close(fd);
                *error = std::string("cannot write to standard output: ") + strerror(errno);
                return false;
            }
        } else {
            if (!fOutput.Create(path, error))
                return false;
            fFile = fdopen(fOutput.TakeFd(), "w");
        }
        if (fFile == nullptr) {
            *error = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        fOnFailure = std::move(onFailure);
        fStart = platform::monotonic_time();
        Reserve();
        fThread = std::thread(&RecordWriter::Run, this);
        return true;
    }
    // Where the recording is written until it is whole.
    const std::string& TemporaryPath() const { return fOutput.TemporaryPath(); }

    // µs since the start, on CLOCK_MONOTONIC.
    bigtime_t Since(bigtime_t monotonic) const { return monotonic - fStart; }

    // A record at a CLOCK_MONOTONIC time; times never go back in the file, whichever
    // thread notes first. report, when given, is the packet or report it carries.
    void Add(bigtime_t monotonic, const std::string& record, std::vector<uint8> report = {}) {
        std::lock_guard<std::mutex> lock(fLock);
        if (fFailed)
            return;
        fLast = std::max(fLast, Since(monotonic));
        if (fQueue.size() >= kMaxQueued) {
            fLost++;
            return;
        }
        fQueue.push_back({sim::format_record_time(fLast) + " " + record + "\n", std::move(report)});
        fRecords++;
        fChanged.notify_one();
    }

    void Begin(const sim::RecordingHeader& header) {
        std::lock_guard<std::mutex> lock(fLock);
        if (fBegun)
            return;
        fQueue.push_front({sim::format_recording_header(header), {}});
        fReportType = recorded_type(header.family);
        fBegun = true;
        fChanged.notify_one();
    }

    // Writes what is left and the end record and puts the file in place; false with
    // the reason when the file did not take everything (it then ends at the last
    // whole record, and is put in place all the same).
    bool Finish(const sim::RecordingHeader& header, std::string* error) {
        Begin(header);
        Stop();
        if (fFile == nullptr)
            return false;
        int failure = fWriteError;
        std::string end =
            sim::format_record_time(std::max(fLast, Since(platform::monotonic_time()))) + " end\n";
        if (failure != 0)
            CutBack(fGood);
        // Where the room kept did not hold (a file system without it, a size limit),
        // the end record goes at an earlier whole batch's end, until one takes it.
        for (;;) {
            fputs(end.c_str(), fFile);
            if (fflush(fFile) == 0 && !ferror(fFile))
                break;
            if (failure == 0)
                failure = errno != 0 ? errno : EIO;
            if (fEarlier.empty()) {
                CutBack(fGood);
                break;
            }
            fGood = fEarlier.back();
            fEarlier.pop_back();
            CutBack(fGood);
        }
        if (fclose(fFile) != 0 && failure == 0)
            failure = errno;
        fFile = nullptr;
        std::string renameError;
        bool placed = fStream || fOutput.Commit(&renameError);
        if (failure != 0) {
            *error = "cannot write " +
                     (fStream ? std::string("to standard output") : fOutput.Path()) + ": " +
                     strerror(failure) +
                     (fStream ? "; the recording stopped there"
                              : "; the recording stopped there and ends at its last whole record");
            return false;
        }
        if (!placed)
            *error = renameError;
        return placed;
    }

    uint64 Records() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fRecords;
    }

private:
    // A stuck disk costs memory up to this many notes, then notes are lost and the
    // file says how many; the add-on is never held up.
    static constexpr size_t kMaxQueued = 1 << 20;
    // Room kept beyond the file's end for the end record and a note of lost records.
    static constexpr off_t kReserve = 4096;

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fQuit = true;
            fChanged.notify_one();
        }
        if (fThread.joinable())
            fThread.join();
    }

    // Keeps kReserve bytes allocated past fGood; false when the disk has no room for
    // them, which is the first sign of a full disk. A file system that cannot keep
    // room (EOPNOTSUPP) is written without.
    bool Reserve() {
        if (fStream)
            return true;
        int result = fallocate(fileno(fFile), FALLOC_FL_KEEP_SIZE, fGood, kReserve);
        return result == 0 || (errno != ENOSPC && errno != EFBIG && errno != EDQUOT);
    }

    // Back to the end of a batch that reached the disk.
    void CutBack(off_t length) {
        if (fStream)
            return;  // what reached a pipe cannot be taken back
        clearerr(fFile);
        fflush(fFile);  // fails again, but empties the buffer
        clearerr(fFile);
        if (ftruncate(fileno(fFile), length) == 0)
            fseeko(fFile, length, SEEK_SET);
        clearerr(fFile);
    }

    void Run() {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            fChanged.wait(lock, [&] { return fQuit || (fBegun && !fQueue.empty()); });
            if (!fBegun || fFailed)
                return;  // stopped before Begin: Finish begins and stops again
            std::deque<Note> batch;
            batch.swap(fQueue);
            tablet_type type = fReportType;
            uint64 lost = fLost;
            fLost = 0;
            bool quit = fQuit;
            lock.unlock();
            for (Note& note : batch) {
                if (!note.report.empty())
                    note.text += describe(note.report, type);
                fputs(note.text.c_str(), fFile);
            }
            if (lost > 0)
                fprintf(fFile, "# %llu records lost here: the disk did not keep up\n",
                        static_cast<unsigned long long>(lost));
            bool written = fflush(fFile) == 0 && !ferror(fFile);
            int error = written ? 0 : errno != 0 ? errno : EIO;
            if (written) {
                // The ends of a few earlier batches, each at least an end record's
                // length before the next, for an end record that does not fit.
                if (fGood > 0 && (fEarlier.empty() || fGood - fEarlier.back() >= 64)) {
                    fEarlier.push_back(fGood);
                    if (fEarlier.size() > 8)
                        fEarlier.pop_front();
                }
                fGood = ftello(fFile);
                if (!Reserve()) {
                    written = false;
                    error = errno;
                }
            }
            lock.lock();
            if (!written) {
                fWriteError = error;
                fFailed = true;
                fQueue.clear();
                lock.unlock();
                if (fOnFailure)
                    fOnFailure();
                return;
            }
            if (quit && fQueue.empty())
                return;
        }
    }

    struct Note {
        std::string text;           // whole lines
        std::vector<uint8> report;  // the packet or report the record carries, if any
    };

    // The comment line for a report, or nothing when it is no report of the type.
    static std::string describe(const std::vector<uint8>& report, tablet_type type) {
        std::string comment = describe_report(report.data(), report.size(), type);
        return comment.empty() ? comment : comment + "\n";
    }

    OutputFile fOutput;
    bool fStream = false;  // standard output: no room kept, nothing cut back or renamed
    FILE* fFile = nullptr;
    std::function<void()> fOnFailure;
    bigtime_t fStart = 0;
    off_t fGood = 0;             // the file's length up to its last whole batch; the writer's
    std::deque<off_t> fEarlier;  // the writer's: earlier such lengths, oldest first
    int fWriteError = 0;         // the first failed write's errno, read after the writer ended

    mutable std::mutex fLock;  // guards everything below
    std::condition_variable fChanged;
    std::deque<Note> fQueue;                // lines not yet written
    tablet_type fReportType = TABLET_NONE;  // what the reports decode as, from Begin
    bigtime_t fLast = 0;                    // the latest time noted
    uint64 fRecords = 0;
    uint64 fLost = 0;
    bool fBegun = false;
    bool fFailed = false;  // a write failed: nothing more is taken
    bool fQuit = false;
    std::thread fThread;
};

// What detection found: the tablet the driver reports, or what a port answered that
// was no tablet's. The header, which names it, begins the file once the device has
// started.
class DetectionNotes : public MessageSink {
public:
    DetectionNotes(RecordWriter& writer, sim::RecordingHeader& header)
        : fWriter(writer), fHeader(header) {}

    void Detected(const platform::DetectionReport& report) override {
        using Stage = platform::DetectionReport::Stage;
        std::lock_guard<std::mutex> lock(fLock);
        if (report.stage == Stage::kAnswered) {
            fModel = report.model;
            return;
        }
        if (report.stage != Stage::kFound)
            return;
        fFamily = report.family;
        fModel = report.model;
        fMaxX = static_cast<int32>(std::clamp(report.maxX, 0.0f, 1e9f));
        fMaxY = static_cast<int32>(std::clamp(report.maxY, 0.0f, 1e9f));
    }
    bool Started() override {
        Fill(true);
        fWriter.Begin(fHeader);
        fStarted = true;
        return true;
    }
    // After the run: when the device never started, the header says what the port
    // answered and that no tablet was found.
    bool Finish() {
        if (!fStarted)
            Fill(false);
        return fStarted;
    }

private:
    // Once detection has ended: what it found, or "none".
    void Fill(bool found) {
        std::lock_guard<std::mutex> lock(fLock);
        fHeader.family = found && !fFamily.empty() ? fFamily : "none";
        fHeader.model = fModel;
        fHeader.maxX = found ? fMaxX : 0;
        fHeader.maxY = found ? fMaxY : 0;
    }

    RecordWriter& fWriter;
    sim::RecordingHeader& fHeader;
    bool fStarted = false;  // the loop's thread's, read after the run
    std::mutex fLock;
    std::string fFamily;
    std::string fModel;
    int32 fMaxX = 0;
    int32 fMaxY = 0;
};

// --- serial ------------------------------------------------------------------------

// Cuts one direction's bytes into records: after a carriage return, where a packet
// begins when the tablet speaks, at kMaxChunk bytes, and when the line has been
// quiet for kQuiet. A record carries the time its last byte arrived.
class Chunker {
public:
    Chunker(RecordWriter& writer, const char* who, bool tablet)
        : fWriter(writer), fWho(who), fTablet(tablet) {}

    void Add(const uint8* bytes, size_t length, bigtime_t when) {
        for (size_t i = 0; i < length; i++) {
            SerialFramer::Byte role = fTablet ? fFramer.Push(bytes[i]) : SerialFramer::Byte::kNoise;
            if (role == SerialFramer::Byte::kStart)
                Flush();
            fPending.push_back(bytes[i]);
            if (role == SerialFramer::Byte::kComplete)
                fPacket.assign(fFramer.Packet(), fFramer.Packet() + SerialFramer::kPacketSize);
            fLastByte = when;
            if (bytes[i] == '\r' || fPending.size() >= kMaxChunk)
                Flush();
        }
    }
    // When the pending bytes are due to be written without more coming; -1: none.
    bigtime_t Due() const { return fPending.empty() ? -1 : fLastByte + kQuiet; }
    void Flush() {
        if (fPending.empty())
            return;
        fWriter.Add(fLastByte, fWho + " " + sim::format_record_bytes(fPending), std::move(fPacket));
        fPending.clear();
        fPacket.clear();
    }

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
    ~SerialTap() {
        Stop();
        for (int fd : {fMaster, fSlave, fWakeRead, fWakeWrite}) {
            if (fd >= 0)
                close(fd);
        }
    }

    // Opens the line as the add-on would (9600 bit/s, no flow control) and makes the
    // pty, linked in dir under the line's name; false with a reason.
    bool Open(const std::string& port, const std::string& dir, std::string* error) {
        fLine.SetDataRate(B_9600_BPS);
        fLine.SetFlowControl(0);
        status_t fd = fLine.Open(port.c_str());
        if (fd < 0) {
            *error = "cannot open the port " + port + ": " + describe_open_failure(fd);
            return false;
        }
        fLineFd = fd;
        int wake[2];
        fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || fMaster < 0 || grantpt(fMaster) != 0 ||
            unlockpt(fMaster) != 0 || ptsname_r(fMaster, name, sizeof(name)) != 0) {
            *error = std::string("cannot make a pty: ") + strerror(errno);
            return false;
        }
        fWakeRead = wake[0];
        fWakeWrite = wake[1];
        // Held open so the master never sees the add-on's side close; raw at once, so
        // nothing the tablet sends is echoed back to it as if the host had written it.
        fSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios tio;
        if (fSlave < 0 || tcgetattr(fSlave, &tio) != 0) {
            *error = std::string("cannot open the pty: ") + strerror(errno);
            return false;
        }
        cfmakeraw(&tio);
        tcsetattr(fSlave, TCSANOW, &tio);
        std::string leaf = port.substr(port.rfind('/') + 1);
        fAddOnPort = dir + "/" + (leaf.empty() ? "line" : leaf);
        if (symlink(name, fAddOnPort.c_str()) != 0) {
            *error = "cannot link " + fAddOnPort + ": " + strerror(errno);
            return false;
        }
        return true;
    }

    const std::string& AddOnPort() const { return fAddOnPort; }

    void Start() { fThread = std::thread(&SerialTap::Run, this); }

    // Carries what the add-on wrote last (its "SP") to the line, then ends.
    void Stop() {
        if (!fThread.joinable())
            return;
        fQuit = true;
        char c = 1;
        ssize_t ignored = write(fWakeWrite, &c, 1);
        (void)ignored;
        fThread.join();
    }

private:
    static constexpr size_t kMaxBacklog = 65536;  // bytes the add-on has not read yet

    void Run() {
        bool lineUp = true;
        for (;;) {
            bool quit = fQuit;
            bigtime_t due = -1;
            for (bigtime_t d : {fFromHost.Due(), fFromTablet.Due()}) {
                if (d >= 0 && (due < 0 || d < due))
                    due = d;
            }
            int timeout = -1;
            if (quit)
                timeout = fToLine.empty() ? 0 : 100;  // the last bytes still to go out
            else if (due >= 0)
                timeout = static_cast<int>(
                    std::max<bigtime_t>(0, (due - platform::monotonic_time() + 999) / 1000));
            pollfd fds[3] = {
                {fWakeRead, POLLIN, 0},
                {fMaster, static_cast<short>(POLLIN | (fToMaster.empty() ? 0 : POLLOUT)), 0},
                {lineUp ? fLineFd : -1,
                 static_cast<short>(POLLIN | (fToLine.empty() ? 0 : POLLOUT)), 0}};
            int ready = poll(fds, 3, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            bigtime_t now = platform::monotonic_time();
            if (fds[0].revents & POLLIN) {
                char drain[16];
                while (read(fWakeRead, drain, sizeof(drain)) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                // The tablet's bytes still waiting to make a record came before what
                // the add-on writes now, and a replay must send them before it waits
                // for that command: a driver woken by reports answers a packet well
                // within the quiet time that ends a record.
                fFromTablet.Flush();
                ReadInto(fMaster, &fToLine, &fFromHost, now, SIZE_MAX);
            }
            if (lineUp && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!ReadInto(fLineFd, &fToMaster, &fFromTablet, now, kMaxBacklog)) {
                    // The line failed: the add-on sees it hang up, as it would the line.
                    lineUp = false;
                    fFromTablet.Flush();
                    fWriter.Add(now, "gone");
                    close(fMaster);
                    fMaster = -1;
                    fToMaster.clear();
                }
            }
            if (lineUp)
                WriteFrom(fLineFd, &fToLine);
            if (fMaster >= 0)
                WriteFrom(fMaster, &fToMaster);
            for (Chunker* c : {&fFromHost, &fFromTablet}) {
                if (c->Due() >= 0 && c->Due() <= now)
                    c->Flush();
            }
            if (quit && (ready == 0 || fToLine.empty() || !lineUp))
                break;
        }
        fFromHost.Flush();
        fFromTablet.Flush();
    }

    // Reads what is there; false when the descriptor has failed for good.
    bool ReadInto(int fd, std::vector<uint8>* to, Chunker* chunker, bigtime_t now, size_t cap) {
        uint8 buffer[512];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            if (n <= 0)
                return false;
            chunker->Add(buffer, static_cast<size_t>(n), now);
            // Past the cap the add-on is not reading: a real line would overrun too.
            size_t room = cap - std::min(cap, to->size());
            to->insert(to->end(), buffer, buffer + std::min(room, static_cast<size_t>(n)));
        }
    }

    static void WriteFrom(int fd, std::vector<uint8>* from) {
        while (!from->empty()) {
            ssize_t n = write(fd, from->data(), from->size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (errno != EAGAIN)
                    from->clear();  // the other side is gone
                return;
            }
            from->erase(from->begin(), from->begin() + n);
        }
    }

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

// --- USB ---------------------------------------------------------------------------

// Stands in front of the tablet's real node: every raw command goes on to it, and its
// answers are noted, each descriptor, string and control request the first time.
class UsbTapDriver : public platform::DeviceDriver {
public:
    UsbTapDriver(RecordWriter& writer, std::string realPath)
        : fWriter(writer), fRealPath(std::move(realPath)) {}

    status_t Open(const char*, int, int mode, void** cookie) override {
        int fd = platform::open(fRealPath.c_str(), mode);
        if (fd < 0)
            return fd;
        *cookie = new int(fd);
        return B_OK;
    }

    status_t Control(void* cookie, uint32 op, void* buffer, size_t length) override {
        int fd = *static_cast<int*>(cookie);
        if (buffer == nullptr || length != sizeof(raw_request))
            return platform::ioctl(fd, op, buffer, length);
        auto* request = static_cast<raw_request*>(buffer);
        raw_request asked = *request;  // lengths in are overwritten by lengths out
        bool transfer = op == RAW_INTERRUPT_TRANSFER || op == RAW_BULK_TRANSFER;
        if (transfer && !fPolled.exchange(true))
            fWriter.Add(platform::monotonic_time(),
                        "poll " + std::to_string(asked.transfer.interface) + " " +
                            std::to_string(asked.transfer.endpoint));
        status_t result = platform::ioctl(fd, op, buffer, length);
        Note(op, result, asked, *request);
        return result;
    }

    // Stop's cancel goes on to the real node, so the tablet's reader ends as promptly
    // while it is recorded.
    void Cancel(void* cookie) override { platform::cancel_io(*static_cast<int*>(cookie)); }
    // As the reader asks the node it sees, so the real node waits.
    status_t SetTimeout(void* cookie, bigtime_t timeout) override {
        return platform::set_io_timeout(*static_cast<int*>(cookie), timeout);
    }
    // Calls may still be in flight on the real node: they are ended here, and the node
    // is closed only once the last of them has returned.
    void Close(void* cookie) override { platform::cancel_io(*static_cast<int*>(cookie)); }
    void Free(void* cookie) override {
        int* fd = static_cast<int*>(cookie);
        platform::close(*fd);
        delete fd;
    }

private:
    void Once(const std::string& key, const std::string& record) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (!fSeen.insert(key).second)
                return;
        }
        fWriter.Add(platform::monotonic_time(), record);
    }

    static std::string Bytes(const void* data, size_t length) {
        if (data == nullptr)
            return "";
        return sim::format_record_bytes(static_cast<const uint8*>(data), length);
    }

    void Note(uint32 op, status_t result, const raw_request& asked, const raw_request& answer) {
        status_t status;  // word 0 of every record but the version's
        memcpy(&status, &answer, sizeof(status));
        bool ok = result == B_OK && status == 0;
        auto answered = [&](const std::string& key, const void* data, size_t length) {
            Once(key, key + " " + (ok && data != nullptr ? Bytes(data, length) : "fail"));
        };
        auto n = [](uint32 value) { return std::to_string(value); };
        switch (op) {
            case RAW_GET_VERSION:
                if (result == B_OK)
                    Once("version", "version " + hex(answer.version, 4));
                break;
            case RAW_GET_DEVICE_DESCRIPTOR:
                answered("device", asked.device.descriptor, sizeof(usb_device_descriptor));
                break;
            case RAW_GET_CONFIGURATION_DESCRIPTOR:
                answered("configuration " + n(asked.config.config_index), asked.config.descriptor,
                         sizeof(usb_configuration_descriptor));
                break;
            case RAW_GET_INTERFACE_DESCRIPTOR:
                answered("interface " + n(asked.interface.config_index) + " " +
                             n(asked.interface.interface_index),
                         asked.interface.descriptor, sizeof(usb_interface_descriptor));
                break;
            case RAW_GET_ENDPOINT_DESCRIPTOR:
                answered("endpoint " + n(asked.endpoint.config_index) + " " +
                             n(asked.endpoint.interface_index) + " " +
                             n(asked.endpoint.endpoint_index),
                         asked.endpoint.descriptor, sizeof(usb_endpoint_descriptor));
                break;
            case RAW_GET_OTHER_DESCRIPTOR: {
                // The length written is not reported: the descriptor's own bLength says it.
                const usb_descriptor* d = asked.other.descriptor;
                size_t size = d != nullptr && asked.other.length > 0
                                  ? std::min<size_t>(d->bLength, asked.other.length)
                                  : 0;
                answered("other " + n(asked.other.config_index) + " " +
                             n(asked.other.interface_index) + " " + n(asked.other.other_index),
                         d, size);
                break;
            }
            case RAW_GET_STRING_DESCRIPTOR: {
                std::string key = "string " + n(asked.string.string_index);
                if (!ok || asked.string.descriptor == nullptr) {
                    Once(key, key + " fail");
                    break;
                }
                size_t size = std::min(answer.string.length, asked.string.length);
                Once(key, key + " " + n(answer.string.length) + " " +
                              Bytes(asked.string.descriptor, size));
                break;
            }
            case RAW_GET_DESCRIPTOR:
                answered(
                    "descriptor " + hex(asked.descriptor.type) + " " + n(asked.descriptor.index),
                    asked.descriptor.data,
                    std::min(answer.descriptor.length, asked.descriptor.length));
                break;
            case RAW_SET_CONFIGURATION:
                fWriter.Add(platform::monotonic_time(),
                            "configure " + n(asked.config.config_index) + (ok ? " ok" : " fail"));
                break;
            case RAW_CONTROL_TRANSFER: {
                const auto& c = asked.control;
                std::string key = "control " + hex(c.request_type) + " " + hex(c.request) + " " +
                                  n(c.value) + " " + n(c.index) + " " + n(c.length);
                std::string reply;
                if (ok && (c.request_type & USB_DIRECTION_IN) != 0)  // its data stage
                    reply = " " + Bytes(c.data, std::min(answer.control.length, c.length));
                Once(key, key + (ok ? " ok" + reply : " stall"));
                break;
            }
            case RAW_INTERRUPT_TRANSFER:
            case RAW_BULK_TRANSFER:
                if (result != B_OK) {
                    Once("gone", "gone");
                } else if (ok && answer.transfer.length > 0 && asked.transfer.data != nullptr) {
                    const uint8* data = static_cast<const uint8*>(asked.transfer.data);
                    uint32 length = std::min(answer.transfer.length, asked.transfer.length);
                    fWriter.Add(platform::monotonic_time(),
                                "report " + n(asked.transfer.interface) + " " +
                                    n(asked.transfer.endpoint) + " " + Bytes(data, length),
                                std::vector<uint8>(data, data + length));
                }
                break;
            default:
                break;
        }
    }

    RecordWriter& fWriter;
    std::string fRealPath;
    std::atomic<bool> fPolled{false};
    std::mutex fLock;
    std::set<std::string> fSeen;  // what was noted once already
};

// The tablet's node, mirrored into a private device root in front of the real one.
class UsbTap {
public:
    explicit UsbTap(RecordWriter& writer) : fWriter(writer) {}
    ~UsbTap() {
        if (fDriver)
            platform::uninstall_device_driver(fDriver.get());
    }

    // Finds the tablet USB detection would take (the first, if there are several) and
    // serves its node under root; false with a reason.
    bool Open(const std::string& root, std::string* node, std::string* error) {
        for (const std::string& path : usb_nodes()) {
            USBDevice device(path.c_str());
            if (device.InitCheck() == B_OK && is_tablet_for_driver(device)) {
                *node = path;
                break;
            }
        }
        if (node->empty()) {
            *error = "no USB tablet under " + platform::resolve_device_path("/dev/bus/usb");
            return false;
        }
        // Once the device root is ours, "/dev/..." would name our own tree; the real
        // node is named so that no device root applies to it.
        std::string real = platform::resolve_device_path(node->c_str());
        if (real.compare(0, 5, "/dev/") == 0)
            real = "/." + real;
        std::string mirror = root + *node;
        std::error_code failed;
        std::filesystem::create_directories(mirror.substr(0, mirror.rfind('/')), failed);
        int fd = ::open(mirror.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (failed || fd < 0) {
            *error = "cannot make " + mirror;
            return false;
        }
        ::close(fd);
        fDriver = std::make_shared<UsbTapDriver>(fWriter, real);
        if (platform::install_device_driver(mirror.c_str(), fDriver) != B_OK) {
            fDriver.reset();
            *error = "cannot serve " + mirror;
            return false;
        }
        return true;
    }

private:
    RecordWriter& fWriter;
    std::shared_ptr<UsbTapDriver> fDriver;
};

// Now, as ISO 8601 in UTC to the second.
std::string utc_now() {
    time_t now = time(nullptr);
    struct tm parts;
    char text[32];
    if (gmtime_r(&now, &parts) == nullptr ||
        strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "";
    return text;
}

}  // namespace

int run_record(const RecordOptions& options, RunOptions run, std::ostream& err) {
    start_signal_thread();  // before the tap's threads
    std::string error;
    TabletSettingValues settings = read_settings();
    std::string port = run.port.empty() ? settings.port : run.port;
    std::string why = check_port_name(port);
    if (!why.empty()) {
        err << "quorvane: " << why << ": " << port << "\n";
        return kExitUsage;
    }
    if (options.wait && !wait_for_port(port, err))
        return kExitOk;  // stopped while waiting: nothing to record

    // Both files are made under temporary names before anything else can fail, and
    // put in place at the end: a run that cannot start leaves the paths as they were.
    RecordWriter writer;
    if (!writer.Open(
            options.path, [] { request_stop(); }, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitCannotCreate;
    }
    OutputFile eventsFile;
    std::ofstream events;
    if (!options.eventsPath.empty()) {
        if (!eventsFile.Create(options.eventsPath, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitCannotCreate;
        }
        events.open(eventsFile.TemporaryPath());
        if (!events) {
            err << "quorvane: cannot write " << options.eventsPath << "\n";
            return kExitCannotCreate;
        }
    }

    platform::PrivateDir dir("record");
    if (dir.Path().empty()) {
        err << "quorvane: cannot make a private directory for the recording\n";
        return kExitFailure;
    }
    sim::RecordingHeader header;
    header.port = port;
    header.driver = QUORVANE_VERSION;
    header.date = utc_now();
    header.settings = setting_lines(settings);  // what a replay plays the recording under
    std::string addOnPort;
    std::unique_ptr<SerialTap> serial;
    std::unique_ptr<UsbTap> usb;
    std::unique_ptr<ScopedEnv> root;
    if (is_usb_port(port)) {
        header.kind = "usb";
        usb = std::make_unique<UsbTap>(writer);
        std::string node;
        if (!usb->Open(dir.Path(), &node, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitNoTablet;
        }
        header.port = node;
        addOnPort = "usb";
        root = std::make_unique<ScopedEnv>("QUORVANE_DEV_ROOT", dir.Path());
        err << "record: the USB tablet at " << node << "\n";
    } else {
        header.kind = "serial";
        serial = std::make_unique<SerialTap>(writer);
        if (!serial->Open(port, dir.Path(), &error)) {
            err << "quorvane: " << error << "\n";
            return kExitNoTablet;
        }
        addOnPort = serial->AddOnPort();
        serial->Start();
        err << "record: the serial line " << port << "\n";
    }
    PortOverride override;
    if (!override.Apply(addOnPort, settings, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitFailure;
    }
    run.port.clear();  // the override is in place

    DetectionNotes notes(writer, header);
    JsonSink eventsSink(events, "the events file");
    run.sinks.push_back(&notes);
    if (events.is_open())
        run.sinks.push_back(&eventsSink);

    int status = run_events(run, err);

    if (serial)
        serial->Stop();
    bool started = notes.Finish();
    bool whole = writer.Finish(header, &error);
    if (events.is_open()) {
        events.close();
        std::string eventsError;
        if (!eventsFile.Commit(&eventsError) && whole) {
            whole = false;
            error = eventsError;
        }
    }
    if (!whole) {
        err << "quorvane: " << error << "\n";
        return status != kExitOk && status != kExitFailure ? status : kExitIoError;
    }
    err << "record: " << writer.Records() << " records in "
        << (options.path == "-" ? std::string("standard output") : options.path) << "\n";
    if (status == kExitNoTablet && !started)
        err << "record: no tablet was found; what the port answered is in the recording\n";
    return status;
}

}  // namespace host
