/*
 * Turns a BMessage into one JSON object on a single line and writes it to a stream. Deliver has
 * message_to_json build the whole object in memory from the message code and its fields, then
 * writes and flushes it with a newline. Control characters inside strings are escaped, so a
 * newline in a value cannot split the line.
 */
#include "JsonSink.h"

#include <InputServerDevice.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/Shutdown.h"

namespace host {

namespace {

const char* what_name(uint32 what) {
    switch (what) {
        case B_MOUSE_MOVED:
            return "B_MOUSE_MOVED";
        case B_MOUSE_DOWN:
            return "B_MOUSE_DOWN";
        case B_MOUSE_UP:
            return "B_MOUSE_UP";
        case B_MOUSE_WHEEL_CHANGED:
            return "B_MOUSE_WHEEL_CHANGED";
        default:
            return nullptr;
    }
}

void put_string(std::ostream& out, const std::string& text) {
    out << '"';
    for (char raw : text) {
        // Where char is signed, a UTF-8 byte above 0x7f would be negative and pass the control
        // character test below.
        auto c = static_cast<unsigned char>(raw);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out << escaped;
        } else {
            out << c;
        }
    }
    out << '"';
}

void put_value(std::ostream& out, const BMessage::Value& value) {
    if (auto* i = std::get_if<int32>(&value)) {
        out << *i;
    } else if (auto* l = std::get_if<int64>(&value)) {
        out << *l;
    } else if (auto* f = std::get_if<float>(&value)) {
        if (!std::isfinite(*f)) {
            out << "null";  // JSON has no NaN or infinity
        } else {
            char text[32];
            snprintf(text, sizeof(text), "%.9g", *f);  // reads back as the same float
            out << text;
        }
    } else if (auto* b = std::get_if<bool>(&value)) {
        out << (*b ? "true" : "false");
    } else {
        put_string(out, std::get<std::string>(value));
    }
}

}  // namespace

std::string message_to_json(const BMessage& message) {
    std::ostringstream out;
    out << "{\"what\":";
    if (const char* name = what_name(message.what)) {
        out << '"' << name << '"';
    } else {
        // An unlisted code is written as its four bytes, high byte first: 0x41424344 gives "ABCD".
        // A zero byte ends the text early.
        char code[5] = {static_cast<char>(message.what >> 24),
                        static_cast<char>(message.what >> 16), static_cast<char>(message.what >> 8),
                        static_cast<char>(message.what), 0};
        put_string(out, code);
    }
    for (const BMessage::Field& field : message.Fields()) {
        out << ',';
        put_string(out, field.name);
        out << ':';
        // A single value stands bare; several, or none, become an array, so a field without values
        // is written as [].
        if (field.values.size() == 1) {
            put_value(out, field.values[0]);
        } else {
            out << '[';
            for (size_t i = 0; i < field.values.size(); i++) {
                if (i > 0)
                    out << ',';
                put_value(out, field.values[i]);
            }
            out << ']';
        }
    }
    out << '}';
    return out.str();
}

}  // namespace host

namespace host {

void JsonSink::Deliver(const PenMessage&, const BMessage& message) {
    // Held across the write and flush, the part that can block on the reader.
    Waiting waiting(fWaiting.c_str());
    fOut << message_to_json(message) << "\n" << std::flush;
    // The stream stays failed after the first refusal, so the flag is what limits the callback to
    // one call.
    if (fOut.fail() && !fSaidFailed) {
        fSaidFailed = true;
        if (fFailed)
            fFailed();
    }
}

}  // namespace host
