/*
 * Reads a recording, a line-based text of a header and timed records, and writes the pieces of
 * that text back. RecordingReader takes one line at a time from a stream buffer: ReadHeader must
 * come first, as it picks the serial or usb record table, and then Next gives a record per call. A
 * Cursor walks the words of the current line, and the table's Shape says which numbers and what
 * tail a record name takes. The first failure sets a lasting failed state and reports the line
 * number. The format functions at the end write the syntax that the reader accepts.
 */
#include "Recording.h"

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "SerialFamily.h"
#include "UsbForm.h"

namespace sim {

namespace {

constexpr char kMagic[] = "quorvane-recording";
// In microseconds, so 10^15, which leaves ample room in 64 bits for the arithmetic in parse_time.
constexpr bigtime_t kMaxTime = 1000000000LL * 1000000;  // a billion seconds

// Reads one line without its '\n', at most kMaxRecordingLine characters of it.
enum class LineRead { kLine, kEnd, kUnended, kOversize };
// Text that ends without a '\n' is told apart from a proper end, which is how a truncated
// recording is noticed. After kOversize the rest of the long line is still unread, so the caller
// must not go on to a next line.
LineRead read_line(std::streambuf* in, std::string* line) {
    line->clear();
    for (;;) {
        int c = in->sbumpc();
        if (c == std::char_traits<char>::eof())
            return line->empty() ? LineRead::kEnd : LineRead::kUnended;
        if (c == '\n') {
            // A line end of CR LF, as an editor elsewhere writes it, is a line end too.
            if (!line->empty() && line->back() == '\r')
                line->pop_back();
            return LineRead::kLine;
        }
        // Tested only once another character has come, so a line of exactly the limit passes when
        // its '\n' follows. A '\r' counts towards the limit, as it is dropped only at the line
        // end.
        if (line->size() >= kMaxRecordingLine)
            return LineRead::kOversize;
        line->push_back(static_cast<char>(c));
    }
}

// Gives -1 for anything else, which callers must rule out before they shift the value into a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Walks the words of one line.
class Cursor {
public:
    // Keeps a reference, not a copy: the text must outlive the cursor and stay unchanged. Reading
    // the next line into fLine therefore calls for a new Cursor.
    explicit Cursor(const std::string& text) : fText(text) {}

    // Moves past blanks as it tests, so trailing blanks on a line are not taken for further text.
    bool AtEnd() {
        SkipBlanks();
        return fAt >= fText.size();
    }
    // Gives an empty string at the end of the line instead of failing; callers see a missing word
    // by that.
    std::string Word() {
        SkipBlanks();
        size_t start = fAt;
        while (fAt < fText.size() && !IsBlank(fText[fAt]))
            fAt++;
        return fText.substr(start, fAt - start);
    }
    // The rest of the line after one blank, as it stands.
    std::string Rest() {
        // Only one separator goes, so a value's own leading blanks survive: "model", two blanks
        // and "X" give " X".
        if (fAt < fText.size() && IsBlank(fText[fAt]))
            fAt++;
        std::string rest = fText.substr(fAt);
        fAt = fText.size();
        return rest;
    }
    // The word is consumed even when it is refused, while *value is written only on success.
    bool Number(uint32 max, uint32* value, std::string* problem) {
        std::string word = Word();
        if (word.empty()) {
            *problem = "a number is missing";
            return false;
        }
        char* end = nullptr;
        bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        if (!isdigit(static_cast<unsigned char>(word[hex ? 2 : 0]))) {
            *problem = "\"" + word + "\" is not a number";
            return false;
        }
        // The base is given outright, so a leading zero does not mean octal: "010" is ten. A
        // number too long for 64 bits comes back as the largest value, which the comparison with
        // max then refuses.
        unsigned long long n = strtoull(word.c_str(), &end, hex ? 16 : 10);
        if (*end != '\0') {
            *problem = "\"" + word + "\" is not a number";
            return false;
        }
        if (n > max) {
            *problem = word + " is larger than " + std::to_string(max);
            return false;
        }
        *value = static_cast<uint32>(n);
        return true;
    }
    // BYTES: a quoted text or hexadecimal pairs, up to the end of the line.
    bool Bytes(std::vector<uint8>* bytes, std::string* problem) {
        // Nothing left on the line is valid and gives an empty byte list.
        SkipBlanks();
        bytes->clear();
        if (fAt < fText.size() && fText[fAt] == '"')
            return Quoted(bytes, problem);
        while (!AtEnd()) {
            std::string word = Word();
            // Each byte is a word of its own: "02 1f" is two bytes, but "021f" is refused.
            if (word.size() != 2 || hex_digit(word[0]) < 0 || hex_digit(word[1]) < 0) {
                *problem = "\"" + word + "\" is not a hexadecimal byte";
                return false;
            }
            // The first digit is the high half: "1f" gives 1 << 4 | 15, which is 31.
            if (!Add(bytes, static_cast<uint8>(hex_digit(word[0]) << 4 | hex_digit(word[1])),
                     problem))
                return false;
        }
        return true;
    }

    void SkipBlanks() {
        while (fAt < fText.size() && IsBlank(fText[fAt]))
            fAt++;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    static bool Add(std::vector<uint8>* bytes, uint8 byte, std::string* problem) {
        // Tested before the byte is added, so a record of exactly kMaxRecordBytes passes and the
        // list never grows beyond it.
        if (bytes->size() >= kMaxRecordBytes) {
            *problem = "more than " + std::to_string(kMaxRecordBytes) + " bytes";
            return false;
        }
        bytes->push_back(byte);
        return true;
    }
    bool Quoted(std::vector<uint8>* bytes, std::string* problem) {
        fAt++;  // the opening quote
        for (;;) {
            if (fAt >= fText.size()) {
                *problem = "the quoted text does not end";
                return false;
            }
            char c = fText[fAt++];
            if (c == '"')
                break;
            if (c != '\\') {
                if (!Add(bytes, static_cast<uint8>(c), problem))
                    return false;
                continue;
            }
            // A backslash that ends the line gives '\0' here, which matches no escape and is
            // refused below without reading past the text.
            char e = fAt < fText.size() ? fText[fAt++] : '\0';
            uint8 byte;
            if (e == 'r') {
                byte = '\r';
            } else if (e == 'n') {
                byte = '\n';
            } else if (e == 't') {
                byte = '\t';
            } else if (e == '\\' || e == '"') {
                byte = static_cast<uint8>(e);
            } else if (e == 'x' && fAt + 1 < fText.size() && hex_digit(fText[fAt]) >= 0 &&
                       hex_digit(fText[fAt + 1]) >= 0) {
                // Both digits are known to be there, as the condition looked at fAt + 1 first.
                // "\x1b" gives 27, and the step of two goes past the digits.
                byte = static_cast<uint8>(hex_digit(fText[fAt]) << 4 | hex_digit(fText[fAt + 1]));
                fAt += 2;
            } else {
                *problem = "an unknown escape in the quoted text";
                return false;
            }
            if (!Add(bytes, byte, problem))
                return false;
        }
        // A quoted text must be the last thing on the line; only blanks may follow the closing
        // quote.
        if (!AtEnd()) {
            *problem = "text after the quoted bytes";
            return false;
        }
        return true;
    }

    // Copying a Cursor copies this reference and the position, so a copy can read ahead without
    // moving the first one.
    const std::string& fText;
    size_t fAt = 0;
};

// Seconds with up to six decimals, as µs; false with what is wrong in *problem.
bool parse_time(const std::string& word, bigtime_t* time, std::string* problem) {
    // Without a dot, substr takes the whole word, as npos means up to the end.
    size_t dot = word.find('.');
    std::string whole = word.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : word.substr(dot + 1);
    // A dot needs digits on both sides, so "12." and ".5" are refused. A sign or a second dot
    // fails in the digit loop below.
    bool digits = !whole.empty() && (dot == std::string::npos || !fraction.empty());
    for (char c : whole + fraction)
        digits = digits && isdigit(static_cast<unsigned char>(c));
    if (!digits) {
        *problem = "\"" + word + "\" is not a time in seconds";
        return false;
    }
    if (fraction.size() > 6) {
        *problem = "the time \"" + word + "\" has more than six decimals";
        return false;
    }
    // Leading zeros go so that the length test below counts only digits that matter. One character
    // is kept: for "000" the search gives npos, min picks 2, and "0" remains.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    // Padding on the right turns the decimals into microseconds: in "12.5" the "5" becomes
    // "500000", and the sum below is 12 * 1000000 + 500000 = 12500000.
    fraction.resize(6, '0');
    // The length is tested first so that stoll is not reached with a number it would throw on. Ten
    // digits times a million is below 10^16 and cannot overflow.
    if (whole.size() > 10 ||
        (*time = std::stoll(whole) * 1000000 + std::stoll(fraction)) > kMaxTime) {
        *problem = "the time " + word + " is past the longest a recording holds (" +
                   std::to_string(kMaxTime / 1000000) + " seconds)";
        return false;
    }
    return true;
}

// The families the driver names, by kind; "none" when it found no tablet.
bool known_family(const std::string& kind, const std::string& family) {
    // Valid for both kinds, so it is answered before either table is searched.
    if (family == "none")
        return true;
    if (kind == "usb")
        return usb_form_named(family.c_str()) != nullptr;
    for (const serial_family& row : kSerialFamilyTable) {
        if (family == row.name)
            return true;
    }
    return false;
}

// How one record kind reads: its numeric arguments (with their largest values), then
// what follows them.
enum class Tail { kNone, kBytes, kBytesOrFail, kOkOrFail, kString, kControl };
// The vector holds one upper limit per argument, so its length is also how many numbers the record
// takes.
struct Shape {
    std::vector<uint32> numbers;
    Tail tail;
    size_t size;  // the exact byte count the answer has, 0 for any
};

const uint32 kByte = 0xFF;
const uint32 kWord = 0xFFFF;
const uint32 kIndex = 0xFFFFFFFF;

// Built on the first call and shared from then on; the reference stays valid for the program's
// life.
const std::map<std::string, Shape>& serial_shapes() {
    static const std::map<std::string, Shape> shapes = {
        {"host", {{}, Tail::kBytes, 0}},
        {"tablet", {{}, Tail::kBytes, 0}},
        {"gone", {{}, Tail::kNone, 0}},
    };
    return shapes;
}

const std::map<std::string, Shape>& usb_shapes() {
    // The sizes 18, 9, 9 and 7 are the lengths of the standard USB device, configuration,
    // interface and endpoint descriptors. The five limits of "control" have the widths of a setup
    // packet's fields: two single bytes, then three 16-bit words.
    static const std::map<std::string, Shape> shapes = {
        {"version", {{kIndex}, Tail::kNone, 0}},
        {"device", {{}, Tail::kBytesOrFail, 18}},
        {"configuration", {{kIndex}, Tail::kBytesOrFail, 9}},
        {"interface", {{kIndex, kIndex}, Tail::kBytesOrFail, 9}},
        {"endpoint", {{kIndex, kIndex, kIndex}, Tail::kBytesOrFail, 7}},
        {"other", {{kIndex, kIndex, kIndex}, Tail::kBytesOrFail, 0}},
        {"string", {{kIndex}, Tail::kString, 0}},
        {"descriptor", {{kByte, kByte}, Tail::kBytesOrFail, 0}},
        {"configure", {{kIndex}, Tail::kOkOrFail, 0}},
        {"control", {{kByte, kByte, kWord, kWord, kWord}, Tail::kControl, 0}},
        {"poll", {{kIndex, kIndex}, Tail::kNone, 0}},
        {"report", {{kIndex, kIndex}, Tail::kBytes, 0}},
        {"gone", {{}, Tail::kNone, 0}},
    };
    return shapes;
}

// Expects a fresh record, since it sets failed only for some answers and appends to numbers.
// Branches that end in Bytes may return at once, because Bytes accepts nothing but a full read to
// the line's end; the others break to the check after the switch.
bool parse_tail(Cursor& cursor, const Shape& shape, Record* record, std::string* problem) {
    switch (shape.tail) {
        case Tail::kNone:
            break;
        case Tail::kBytes:
            return cursor.Bytes(&record->bytes, problem);
        case Tail::kOkOrFail: {
            std::string word = cursor.Word();
            if (word != "ok" && word != "fail") {
                *problem = "expected ok or fail";
                return false;
            }
            record->failed = word == "fail";
            break;
        }
        case Tail::kControl: {
            std::string word = cursor.Word();
            if (word == "stall") {
                // A stalled request has no data, so whatever follows the word is refused by the
                // check after the switch.
                record->failed = true;
                break;
            }
            if (word != "ok") {
                *problem = "expected ok or stall";
                return false;
            }
            return cursor.Bytes(&record->bytes, problem);
        }
        case Tail::kString:
        case Tail::kBytesOrFail: {
            // Looks ahead on a copy: if the word is not "fail", it is the first number or byte of
            // the answer and must still be there for the real cursor.
            Cursor peek = cursor;
            if (peek.Word() == "fail") {
                cursor.Word();
                record->failed = true;
                break;
            }
            if (shape.tail == Tail::kString) {
                uint32 count;
                if (!cursor.Number(kIndex, &count, problem))
                    return false;
                // The count goes after the numbers from the Shape, so a successful "string" record
                // holds two numbers: its index, then the count.
                record->numbers.push_back(count);
            }
            if (!cursor.Bytes(&record->bytes, problem))
                return false;
            // Reached only for a successful answer; a "fail" has left the switch with no bytes.
            if (shape.size != 0 && record->bytes.size() != shape.size) {
                *problem = "needs " + std::to_string(shape.size) + " bytes, not " +
                           std::to_string(record->bytes.size());
                return false;
            }
            break;
        }
    }
    if (!cursor.AtEnd()) {
        *problem = "unexpected \"" + cursor.Word() + "\"";
        return false;
    }
    return true;
}

// Header values are one line of text; what cannot stand there is shown as '?'.
std::string header_text(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        // The cast matters because isprint is undefined for a negative char. A '\n' let through
        // would split the value into a second header line.
        if (!isprint(static_cast<unsigned char>(c)))
            c = '?';
    }
    return shown;
}

}  // namespace

// Keeps only the stream's buffer, so the stream must outlive the reader, and its eof and fail
// flags are not updated by reading. The buffer may be null, which ReadHeader checks before the
// first read.
RecordingReader::RecordingReader(std::istream& in) : fBuffer(in.rdbuf()) {}

// Returns false so that callers can return its result directly. The message names the line in
// fNumber, the one read last unless a caller has set it back.
bool RecordingReader::Fail(const std::string& problem, std::string* error) {
    *error = "line " + std::to_string(fNumber) + ": " + problem;
    fState = State::kFailed;
    return false;
}

bool RecordingReader::NextLine(std::string* problem) {
    // Counted before the read, so an error about a missing line names the place where that line
    // was expected.
    fNumber++;
    switch (read_line(fBuffer, &fLine)) {
        case LineRead::kLine:
            return true;
        case LineRead::kEnd:
            *problem = "the recording ends before its end record: it was cut short";
            return false;
        case LineRead::kUnended:
            *problem = "the recording stops in the middle of this line: it was cut short";
            return false;
        case LineRead::kOversize:
            *problem = "longer than " + std::to_string(kMaxRecordingLine) + " characters";
            return false;
    }
    return false;
}

bool RecordingReader::IsComment() const {
    Cursor cursor(fLine);
    // AtEnd is asked first, so the word is not empty when its first character is read. Blank lines
    // count as comments.
    return cursor.AtEnd() || cursor.Word()[0] == '#';
}

// Fields are gathered in a local header and handed over only when the whole header has passed, so
// a failure leaves *header untouched.
bool RecordingReader::ReadHeader(RecordingHeader* header, std::string* error) {
    auto fail = [&](const std::string& problem) { return Fail(problem, error); };
    if (fState != State::kHeader)
        return fail("the header was read already");
    std::string problem;
    if (fBuffer == nullptr || !NextLine(&problem))
        return fail(fBuffer == nullptr ? "nothing to read" : problem);
    uint32 version;
    {
        // The first line is not tested for being a comment: nothing may stand before the magic
        // word.
        Cursor cursor(fLine);
        if (cursor.Word() != kMagic)
            return fail("not a quorvane recording (no \"quorvane-recording\" line)");
        // The order matters: version has no value until Number succeeds. Version 0 is refused, and
        // older versions than the current one are read.
        if (!cursor.Number(kIndex, &version, &problem) || !cursor.AtEnd() || version == 0)
            return fail("the format version is not a number");
        if (version > kRecordingVersion)
            return fail("format version " + std::to_string(version) +
                        " is newer than this quorvane reads (" + std::to_string(kRecordingVersion) +
                        ")");
    }

    RecordingHeader h;
    std::set<std::string> seen;
    std::map<std::string, int> fieldLines;
    for (;;) {
        if (!NextLine(&problem))
            return fail(problem);
        if (IsComment())
            continue;
        Cursor cursor(fLine);
        std::string field = cursor.Word();
        if (field == "records")
            break;
        if (seen.count(field) != 0)
            return fail("the header names \"" + field + "\" twice");
        if (field == "kind") {
            h.kind = cursor.Word();
            if (h.kind != "serial" && h.kind != "usb")
                return fail("the kind is serial or usb, not \"" + h.kind + "\"");
        } else if (field == "port" || field == "family") {
            (field == "port" ? h.port : h.family) = cursor.Word();
        } else if (field == "model") {
            // Rest goes to the end of the line, so the check for leftover words after this chain
            // passes.
            h.model = cursor.Rest();
        } else if (field == "driver" || field == "date") {
            (field == "driver" ? h.driver : h.date) = cursor.Word();
        } else if (field == "setting") {
            // The version from the first line decides, so a file must declare at least 2 to use
            // settings.
            if (version < 2)
                return fail("a version-1 recording carries no setting lines");
            std::string key = cursor.Word();
            // The value is the rest of the line: a desktop setting's has several words.
            cursor.SkipBlanks();
            std::string value = cursor.Rest();
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            // A key is 1 to 31 letters, digits or underscores.
            bool word = !key.empty() && key.size() < 32;
            for (char c : key)
                word = word && (isalnum(static_cast<unsigned char>(c)) || c == '_');
            if (!word || value.empty())
                return fail("setting: needs a settings key and its value");
            if (key == "port")
                return fail("setting: a recording names no port to play on");
            // The same key twice is refused here because setting lines skip the seen set, which
            // would refuse any second setting.
            for (const auto& [known, ignored] : h.settings)
                if (known == key)
                    return fail("the header names the setting \"" + key + "\" twice");
            std::string why;
            // The check is optional; without one, a setting is accepted on its form alone.
            if (fCheck && !fCheck(key, value, &why))
                return fail("setting " + key + ": " + why);
            h.settings.emplace_back(key, value);
            fieldLines[field] = fNumber;
            continue;  // a setting line may come again for another key
        } else if (field == "range") {
            uint32 x, y;
            // The limit keeps the casts to int32 below from turning a large number negative.
            if (!cursor.Number(INT32_MAX, &x, &problem) || !cursor.Number(INT32_MAX, &y, &problem))
                return fail("range: " + problem);
            h.maxX = static_cast<int32>(x);
            h.maxY = static_cast<int32>(y);
        } else {
            return fail("unknown header field \"" + field + "\"");
        }
        if (!cursor.AtEnd())
            return fail("unexpected \"" + cursor.Word() + "\" after " + field);
        seen.insert(field);
        fieldLines[field] = fNumber;
    }
    // The other fields, driver, date and setting, may be absent. The error names the "records"
    // line, the last one read.
    for (const char* required : {"kind", "port", "family", "model", "range"}) {
        if (seen.count(required) == 0)
            return fail("the header has no \"" + std::string(required) + "\" field");
    }
    // What detection found is informational (a replay detects the tablet anew from the
    // records), but it must be something detection can say.
    auto failAt = [&](const char* field, const std::string& what) {
        // Points the message at the field's own line instead of the last one read. Changing the
        // count does no harm, as the failure ends the reading. The field is in the map, since the
        // loop above has made sure of it.
        fNumber = fieldLines[field];
        return fail(what);
    };
    if (!known_family(h.kind, h.family))
        return failAt("family", "the family \"" + h.family + "\" is none a " + h.kind +
                                    " tablet is found as");
    // The first part wants 0 0 exactly when the family is "none"; the second catches a tablet with
    // one axis at zero. A found tablet with "0 500" passes the first part and fails the second.
    if ((h.family == "none") != (h.maxX == 0 && h.maxY == 0) || (h.maxX == 0) != (h.maxY == 0))
        return failAt("range", h.family == "none"
                                   ? "the range of no tablet is 0 0"
                                   : "the range of a tablet is above 0 on both axes");
    fUsb = h.kind == "usb";
    fState = State::kRecords;
    *header = std::move(h);
    return true;
}

// False means either the end or a failure, and only a non-empty *error marks the failure. Once
// reading has ended or failed, further calls return false with an empty *error, so the message
// must be taken from the first false.
bool RecordingReader::Next(Record* out, std::string* error) {
    error->clear();
    if (fState != State::kRecords) {
        if (fState == State::kHeader)
            return Fail("the records come after the header", error);
        return false;
    }
    auto fail = [&](const std::string& problem) { return Fail(problem, error); };
    const std::map<std::string, Shape>& shapes = fUsb ? usb_shapes() : serial_shapes();
    std::string problem;
    for (;;) {
        if (!NextLine(&problem))
            return fail(problem);
        if (IsComment())
            continue;
        Cursor cursor(fLine);
        Record record;
        record.line = fNumber;
        std::string time = cursor.Word();
        if (!parse_time(time, &record.time, &problem))
            return fail(problem);
        // Equal times are allowed; only a step back is refused.
        if (record.time < fLast)
            return fail("time " + time + " goes back from " + format_record_time(fLast));
        fLast = record.time;
        record.name = cursor.Word();
        if (record.name == "end") {
            if (!cursor.AtEnd())
                return fail("unexpected \"" + cursor.Word() + "\" after end");
            fEnd = record.time;
            // Returns false even for a good recording, with *error left empty to mark the regular
            // end.
            return Finish(error);
        }
        auto shape = shapes.find(record.name);
        if (shape == shapes.end())
            return fail("unknown " + std::string(fUsb ? "usb" : "serial") + " record \"" +
                        record.name + "\"");
        // Reads one number for each limit, so a record that passes has at least as many numbers as
        // its Shape lists.
        for (uint32 max : shape->second.numbers) {
            uint32 value;
            if (!cursor.Number(max, &value, &problem))
                return fail(record.name + ": " + problem);
            record.numbers.push_back(value);
        }
        if (!parse_tail(cursor, shape->second, &record, &problem))
            return fail(record.name + ": " + problem);
        if (record.name == "poll")
            fPolled = true;
        // Needs a poll record earlier in the file. The serial table has no "report", so this
        // concerns usb recordings only.
        if (record.name == "report" && !fPolled)
            return fail("a report before the host's first poll");
        // A "device fail" record is valid but does not count, and Finish still asks for one that
        // succeeded.
        if (record.name == "device" && !record.failed)
            fDescribed = true;
        *out = std::move(record);
        return true;
    }
}

bool RecordingReader::Finish(std::string* error) {
    if (fUsb && !fDescribed)
        return Fail("the recording holds no device descriptor", error);
    // Nothing but comments may follow the end.
    for (;;) {
        fNumber++;
        LineRead read = read_line(fBuffer, &fLine);
        // Only a clean end stops the loop. A last comment without its '\n' is let through, and the
        // next read then finds the end.
        if (read == LineRead::kEnd)
            break;
        // An oversize line is refused even if it starts with '#', because its remainder is still
        // in the buffer and would be read as a line of its own.
        if (read == LineRead::kOversize || !IsComment())
            return Fail("a line after the end record", error);
    }
    fState = State::kEnded;
    return false;
}

bool parse_recording(std::istream& in, Recording* recording, std::string* error) {
    RecordingReader reader(in);
    Recording parsed;
    // Everything goes into a local Recording first, so *recording keeps its old content when any
    // line fails.
    if (!reader.ReadHeader(&parsed.header, error))
        return false;
    Record record;
    // Moving out of record is fine, as Next assigns a whole new one before it returns true.
    while (reader.Next(&record, error))
        parsed.records.push_back(std::move(record));
    // Tells a failure from the regular end, since Next has returned false in both cases.
    if (!error->empty())
        return false;
    parsed.end = reader.End();
    *recording = std::move(parsed);
    return true;
}

// Writes the fields that ReadHeader requires even when they are empty, and the optional ones only
// when they have a value.
std::string format_recording_header(const RecordingHeader& header) {
    std::string text = std::string(kMagic) + " " + std::to_string(kRecordingVersion) + "\n";
    text += "kind " + header.kind + "\n";
    text += "port " + header_text(header.port) + "\n";
    // No family is written as "none", the word the reader takes for no tablet.
    text += "family " + header_text(header.family.empty() ? "none" : header.family) + "\n";
    text += "model " + header_text(header.model) + "\n";
    text += "range " + std::to_string(header.maxX) + " " + std::to_string(header.maxY) + "\n";
    if (!header.driver.empty())
        text += "driver " + header_text(header.driver) + "\n";
    if (!header.date.empty())
        text += "date " + header_text(header.date) + "\n";
    for (const auto& [key, value] : header.settings)
        text += "setting " + header_text(key) + " " + header_text(value) + "\n";
    text += "records\n";
    return text;
}

std::string format_record_time(bigtime_t time) {
    char text[32];
    // Six padded decimals keep the microseconds exact: 12500000 gives "12.500000", and 5 gives
    // "0.000005". The time must not be negative, or the remainder would bring a sign of its own.
    snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(time / 1000000),
             static_cast<long long>(time % 1000000));
    return text;
}

std::string format_record_bytes(const uint8* bytes, size_t length) {
    // Text is chosen only if each byte is printable ASCII, CR or LF; one other byte, even a tab,
    // turns the whole run into hexadecimal. No bytes give an empty string, which Bytes reads back
    // as none.
    bool text = length > 0;
    for (size_t i = 0; i < length && text; i++)
        text = (bytes[i] >= 0x20 && bytes[i] < 0x7F) || bytes[i] == '\r' || bytes[i] == '\n';
    std::string out;
    char hex[8];
    if (!text) {
        for (size_t i = 0; i < length; i++) {
            // The blank goes before each byte but the first, so 2 and 31 give "02 1f", the
            // separate pairs that Bytes expects.
            snprintf(hex, sizeof(hex), i == 0 ? "%02x" : " %02x", bytes[i]);
            out += hex;
        }
        return out;
    }
    out = "\"";
    for (size_t i = 0; i < length; i++) {
        // The escapes written here are among those Quoted undoes. A bare quote would end the text
        // early, and a bare line end would split the record.
        char c = static_cast<char>(bytes[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace sim
