// A recording of what a tablet sent, as `quorvane record` writes it and
// `quorvane replay` plays it through the simulators. Text, one record a line:
//
//   quorvane-recording 2            the format and its version (1 or 2 are read)
//   kind serial                     header fields, one a line, in any order, each once;
//   port /dev/ttyS0                   these five are required: serial or usb; the line
//   family Graphire                   or node recorded; the family the driver found
//   model ~#ET-0405-C V1.1-2          (none: no tablet); the model text, the rest of
//   range 1020 742                    the line, maybe empty; the driver's coordinate
//                                     range (0 0: no tablet)
//   driver 0.1.0                      these may be left out: the version of quorvane
//   date 2026-05-04T10:11:12Z         that recorded; when, in UTC (ISO 8601, to the
//   setting threshold 0.15            second); a setting in force, the add-on's or
//   setting wake report               the desktop's, as its Tablet_Settings key with
//   setting pressure_curve 0 0 1 1    '_' for blanks (letters, digits and '_') and its
//                                     value, the rest of the line; a line a key, never
//                                     the port
//   records                         the header ends, the records begin
//   0.100213 host "~#\r"            SECONDS RECORD ARGUMENTS: seconds since the start of
//   0.101355 tablet "~#ET-0405-C V1.1-2\r"   the recording (CLOCK_MONOTONIC), six
//   ...                                      decimals, never going back
//   9.532001 end                    the last line; a file without it was cut short
//
// The recorder writes version 2, with driver, date and every setting but the port
// (the order a settings file lists them in); version 1 had none of those three
// fields. family, model and range say what detection found when the recording was
// made; they are informational, since a replay detects the tablet anew from the
// records, but the family is one the driver names for the kind (a serial family's
// name; a USB report form's, USB or USB-PenPartner) and the range is 0 0 exactly for "none". The
// settings are what a replay plays under unless told otherwise. Header text the recorder writes has
// every unprintable character as '?'. Times go up to a billion seconds. A line may end in CR LF.
//
// Blank lines and lines beginning with '#' are comments. The recorder writes one after
// each packet or report, saying what it decodes to ("# x 304 y 556 pressure 0 buttons
// 0", "# out of proximity"); they are for a person, and a recording without them
// reads the same. A line has at most kMaxRecordingLine characters. BYTES is hexadecimal pairs
// separated by blanks (e1 0a 7f) or a quoted text with the escapes \r \n \t \\ \" \xHH; at most
// kMaxRecordBytes bytes.
//
// Serial records; the host's bytes are what it wrote, the tablet's what it sent, cut
// after each carriage return and before each packet's first byte (bit 7 set), so that
// a reply line or a packet is one record, and otherwise at 64 bytes or after 5 ms of
// quiet; a record is timed when its last byte arrived:
//   host BYTES                         tablet BYTES                      gone
// ("gone": the line failed, as when an adapter is pulled out.)
//
// USB records, timed when the device's answer arrived; each descriptor, string and
// control request is recorded the first time it is answered:
//   version HEX                        the raw driver's interface version
//   device BYTES|fail                  the device descriptor, 18 bytes
//   configuration C BYTES|fail         configuration C's descriptor, 9 bytes
//   interface C I BYTES|fail           interface I of configuration C, 9 bytes
//   endpoint C I E BYTES|fail          endpoint E of that interface, 7 bytes
//   other C I O BYTES|fail             the interface's other descriptor O
//   string N COUNT BYTES | string N fail    string N: the count answered, the bytes
//   descriptor TYPE INDEX BYTES|fail   a GET_DESCRIPTOR answer
//   configure C ok|fail                configuration C made active
//   control TYPE REQUEST VALUE INDEX LENGTH ok [BYTES] | ... stall
//   poll I E                           the host's first wait for a report
//   report I E BYTES                   an interrupt report from endpoint E of interface I
//   gone                               the device was pulled out
// Numbers are decimal, or hexadecimal with 0x. A file that breaks any of this is
// refused whole, with the line and what is wrong.
#pragma once

#include <SupportDefs.h>

#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// 2 added the driver's version, the date and the settings in force; a version-1 file
// is read as one without them.
constexpr int kRecordingVersion = 2;
constexpr size_t kMaxRecordingLine = 8192;
constexpr size_t kMaxRecordBytes = 2048;

struct RecordingHeader {
    std::string kind;    // "serial" or "usb"
    std::string port;    // the line or node that was recorded
    std::string family;  // as the driver named it; "none" when it found no tablet
    std::string model;
    int32 maxX = 0;
    int32 maxY = 0;
    std::string driver;  // the version of quorvane that recorded; empty when not named
    std::string date;    // when the recording began, UTC, ISO 8601; empty when not named
    // The add-on's settings in force, as Tablet_Settings keys and values, in the
    // file's order; each key once, the port never (a replay plays on a port of its own).
    std::vector<std::pair<std::string, std::string>> settings;
};

struct Record {
    int line = 0;                 // where it stands in the file
    bigtime_t time = 0;           // µs since the start
    std::string name;             // "host", "report", ...
    std::vector<uint32> numbers;  // its numeric arguments, in order
    std::vector<uint8> bytes;
    bool failed = false;  // "fail" or "stall" in place of the answer
};

struct Recording {
    RecordingHeader header;
    std::vector<Record> records;  // without the end record
    bigtime_t end = 0;
};

// Reads a recording a record at a time, so that what it keeps does not grow with the
// file; the whole file is checked by reading it through.
class RecordingReader {
public:
    explicit RecordingReader(std::istream& in);  // in outlives the reader

    // Judges each setting line of the header as the settings file would: false, with
    // *why, refuses the recording at that line. Set before ReadHeader.
    using SettingCheck =
        std::function<bool(const std::string& key, const std::string& value, std::string* why)>;
    void CheckSettings(SettingCheck check) { fCheck = std::move(check); }

    // First: the header; false with "line N: what is wrong" in *error.
    bool ReadHeader(RecordingHeader* header, std::string* error);
    // Then each record in turn: true with the next one; false at the end record, with
    // *error empty when the file ends whole there (End() says when), else the reason.
    bool Next(Record* record, std::string* error);
    bigtime_t End() const { return fEnd; }

private:
    enum class State { kHeader, kRecords, kEnded, kFailed };
    bool Fail(const std::string& problem, std::string* error);
    bool NextLine(std::string* problem);
    bool IsComment() const;
    bool Finish(std::string* error);  // after the end record; false, *error set or empty

    std::streambuf* fBuffer;
    State fState = State::kHeader;
    std::string fLine;
    int fNumber = 0;  // of fLine
    bool fUsb = false;
    bigtime_t fLast = 0;
    bigtime_t fEnd = 0;
    bool fPolled = false;     // a USB recording's first poll came
    bool fDescribed = false;  // a USB recording has its device descriptor
    SettingCheck fCheck;
};

// Reads a whole recording; false with "line N: what is wrong" in *error.
bool parse_recording(std::istream& in, Recording* recording, std::string* error);

// The pieces of the text, for the writer.
std::string format_recording_header(const RecordingHeader& header);
std::string format_record_time(bigtime_t time);
// As quoted text when every byte is printable or a line end, else as hexadecimal.
std::string format_record_bytes(const uint8* bytes, size_t length);
inline std::string format_record_bytes(const std::vector<uint8>& bytes) {
    return format_record_bytes(bytes.data(), bytes.size());
}

}  // namespace sim
