// The recording's file (sim/Recording.h), written while `record` runs.
#pragma once

#include <SupportDefs.h>
#include <stdio.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OutputFile.h"
#include "Position.h"
#include "Recording.h"

namespace host {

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
    ~RecordWriter();

    // onFailure runs on the writer's thread after the first write that failed.
    // "-" is standard output, written as it goes (there is no file to put in place).
    bool Open(const std::string& path, std::function<void()> onFailure, std::string* error);
    // Where the recording is written until it is whole.
    const std::string& TemporaryPath() const { return fOutput.TemporaryPath(); }

    // µs since the start, on CLOCK_MONOTONIC.
    bigtime_t Since(bigtime_t monotonic) const { return monotonic - fStart; }

    // A record at a CLOCK_MONOTONIC time; times never go back in the file, whichever
    // thread notes first. report, when given, is the packet or report it carries.
    void Add(bigtime_t monotonic, const std::string& record, std::vector<uint8> report = {});

    void Begin(const sim::RecordingHeader& header);

    // Writes what is left and the end record and puts the file in place; false with
    // the reason when the file did not take everything (it then ends at the last
    // whole record, and is put in place all the same).
    bool Finish(const sim::RecordingHeader& header, std::string* error);

    uint64 Records() const;

private:
    // A stuck disk costs memory up to this many notes, then notes are lost and the
    // file says how many; the add-on is never held up.
    static constexpr size_t kMaxQueued = 1 << 20;
    // Room kept beyond the file's end for the end record and a note of lost records.
    static constexpr off_t kReserve = 4096;

    struct Note {
        std::string text;           // whole lines
        std::vector<uint8> report;  // the packet or report the record carries, if any
    };

    void Stop();
    // Keeps kReserve bytes allocated past fGood; false when the disk has no room for
    // them, which is the first sign of a full disk. A file system that cannot keep
    // room (EOPNOTSUPP) is written without.
    bool Reserve();
    // Back to the end of a batch that reached the disk.
    void CutBack(off_t length);
    void Run();
    // The comment line for a report, or nothing when it is no report of the type.
    static std::string describe(const std::vector<uint8>& report, tablet_type type);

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

}  // namespace host
