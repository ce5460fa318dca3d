/*
 * Writes a recording through a queue, so that callers do not wait for the disk. Add appends notes
 * under fLock, and the thread in Run swaps the whole queue out and writes it with the lock
 * released. Open comes first, as it makes the file and starts the thread; Begin lets the held
 * notes go; Finish joins the thread and writes the end record itself. The writer thread owns
 * fGood, fEarlier and fWriteError until that join, after which Finish uses them without the lock.
 */
#include "RecordWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <platform/Clock.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "RecordNotes.h"

namespace host {

RecordWriter::~RecordWriter() {
    Stop();
    if (fFile != nullptr)
        fclose(fFile);
}

bool RecordWriter::Open(const std::string& path, std::function<void()> onFailure,
                        std::string* error) {
    fStream = path == "-";
    if (fStream) {
        // A duplicate, so closing fFile later leaves descriptor 1 open.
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
    // The start time and the first reservation come before the thread starts, as it uses fFile and
    // the other fields without further setup.
    fStart = platform::monotonic_time();
    Reserve();
    fThread = std::thread(&RecordWriter::Run, this);
    return true;
}

void RecordWriter::Add(bigtime_t monotonic, const std::string& record, std::vector<uint8> report) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFailed)
        return;
    // After a note at 500 µs, one timed 480 is also stamped 500.
    fLast = std::max(fLast, Since(monotonic));
    // A full queue drops the new record instead of making the caller wait.
    if (fQueue.size() >= kMaxQueued) {
        fLost++;
        return;
    }
    fQueue.push_back({sim::format_record_time(fLast) + " " + record + "\n", std::move(report)});
    fRecords++;
    fChanged.notify_one();
}

void RecordWriter::Begin(const sim::RecordingHeader& header) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fBegun)
        return;
    // Goes ahead of the notes already held. A second call returns above, so Finish can call Begin
    // whether or not the header was queued before.
    fQueue.push_front({sim::format_recording_header(header), {}});
    fReportType = recorded_type(header.family);
    fBegun = true;
    fChanged.notify_one();
}

bool RecordWriter::Finish(const sim::RecordingHeader& header, std::string* error) {
    // Begin must precede Stop: told to quit before it has begun, Run returns without writing the
    // queue.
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
        // With fGood at 900 and fEarlier holding 300 and 700, the end record is tried at 900, 700
        // and then 300. If that fails too, the file is cut to 300 and has no end record.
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
    // The file is put in place even after a write failure; that failure is then reported ahead of
    // any rename error.
    bool placed = fStream || fOutput.Commit(&renameError);
    if (failure != 0) {
        *error = "cannot write " + (fStream ? std::string("to standard output") : fOutput.Path()) +
                 ": " + strerror(failure) +
                 (fStream ? "; the recording stopped there"
                          : "; the recording stopped there and ends at its last whole record");
        return false;
    }
    if (!placed)
        *error = renameError;
    return placed;
}

uint64 RecordWriter::Records() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fRecords;
}

void RecordWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        fChanged.notify_one();
    }
    // Stop can run again from the destructor after Finish, when there is no thread left to join.
    if (fThread.joinable())
        fThread.join();
}

bool RecordWriter::Reserve() {
    if (fStream)
        return true;
    // KEEP_SIZE leaves the visible length alone: with fGood at 10000, bytes 10000 to 14095 are
    // allocated but the file still ends at 10000.
    int result = fallocate(fileno(fFile), FALLOC_FL_KEEP_SIZE, fGood, kReserve);
    return result == 0 || (errno != ENOSPC && errno != EFBIG && errno != EDQUOT);
}

void RecordWriter::CutBack(off_t length) {
    if (fStream)
        return;  // what reached a pipe cannot be taken back
    clearerr(fFile);
    fflush(fFile);  // fails again, but empties the buffer
    clearerr(fFile);
    // Buffered text has to be gone before the cut, or a later flush would write it after the new
    // end.
    if (ftruncate(fileno(fFile), length) == 0)
        fseeko(fFile, length, SEEK_SET);
    clearerr(fFile);
}

void RecordWriter::Run() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fChanged.wait(lock, [&] { return fQuit || (fBegun && !fQueue.empty()); });
        if (!fBegun || fFailed)
            return;  // stopped before Begin: Finish begins and stops again
        std::deque<Note> batch;
        // The swap is quick, so Add is not blocked while the batch is written.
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
        // Records are lost only when the queue is full, so they came after the notes in this batch
        // and the line belongs at its end.
        if (lost > 0)
            fprintf(fFile, "# %llu records lost here: the disk did not keep up\n",
                    static_cast<unsigned long long>(lost));
        bool written = fflush(fFile) == 0 && !ferror(fFile);
        int error = written ? 0 : errno != 0 ? errno : EIO;
        if (written) {
            // The ends of a few earlier batches, each at least an end record's
            // length before the next, for an end record that does not fit.
            if (fGood > 0 && (fEarlier.empty() || fGood - fEarlier.back() >= 64)) {
                // fGood is still the end before this batch. Ends at 100, 130 and 200 keep 100 and
                // 200, since 130 is only 30 bytes on.
                fEarlier.push_back(fGood);
                if (fEarlier.size() > 8)
                    fEarlier.pop_front();
            }
            fGood = ftello(fFile);
            if (!Reserve()) {
                // This batch is kept, as fGood already includes it, but the recording stops while
                // the end record still has its room.
                written = false;
                error = errno;
            }
        }
        lock.lock();
        if (!written) {
            fWriteError = error;
            fFailed = true;
            fQueue.clear();
            // Released first, so the callback can call Add or Records without deadlock.
            lock.unlock();
            if (fOnFailure)
                fOnFailure();
            return;
        }
        // Notes may have arrived during the write, so quitting waits for an empty queue.
        if (quit && fQueue.empty())
            return;
    }
}

std::string RecordWriter::describe(const std::vector<uint8>& report, tablet_type type) {
    std::string comment = describe_report(report.data(), report.size(), type);
    return comment.empty() ? comment : comment + "\n";
}

}  // namespace host
