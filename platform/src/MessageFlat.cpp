// The flat form of a BMessage: what it is written as when it crosses a socket.
//
// Every integer is little-endian, whatever the host's byte order.
//
//   size    content
//   ------  ---------------------------------------------------------------------
//   4       magic: the bytes 'Q' 'V' 'M' '1'
//   4       what, uint32
//   4       number of fields, uint32
//   then each field, in the message's order:
//   n + 1   name: n bytes (none of them NUL, n may be 0), then a NUL
//   4       type code, uint32: 'LONG' int32, 'LLNG' int64, 'FLOT' float,
//           'BOOL' bool, 'CSTR' string; no other type
//   4       number of values, uint32, at least 1
//   then each value:
//     int32   4 bytes, two's complement
//     int64   8 bytes, two's complement
//     float   4 bytes, the IEEE-754 single-precision bits
//     bool    1 byte, 0 or 1
//     string  4 bytes length L, uint32, then L bytes of text, none of them NUL
//
// Unflatten refuses (B_BAD_DATA) a buffer that is cut anywhere, a count or length that
// runs past its end, bytes after the last field, an unknown type, a name without its
// NUL, a bool other than 0 or 1, a NUL inside a string, and a name that comes back with
// a type other than its first. A name that comes back with the same type adds its
// values to the field, as AddInt32 and the others would.
#include <climits>
#include <cstring>
#include <unordered_map>

#include "Message.h"

namespace {

const char kMagic[4] = {'Q', 'V', 'M', '1'};

bool known_type(type_code type) {
    switch (type) {
        case B_INT32_TYPE:
        case B_INT64_TYPE:
        case B_FLOAT_TYPE:
        case B_BOOL_TYPE:
        case B_STRING_TYPE:
            return true;
        default:
            return false;
    }
}

// Writes into a buffer known to be large enough, or only counts when it is null.
class Writer {
public:
    explicit Writer(char* out) : fOut(out) {}
    size_t Size() const { return fSize; }

    void Bytes(const void* data, size_t size) {
        if (fOut != nullptr)
            memcpy(fOut + fSize, data, size);
        fSize += size;
    }
    void U8(uint8 value) { Bytes(&value, 1); }
    void U32(uint32 value) {
        uint8 b[4];
        for (int i = 0; i < 4; i++)
            b[i] = static_cast<uint8>(value >> (8 * i));
        Bytes(b, 4);
    }
    void U64(uint64 value) {
        uint8 b[8];
        for (int i = 0; i < 8; i++)
            b[i] = static_cast<uint8>(value >> (8 * i));
        Bytes(b, 8);
    }

private:
    char* fOut;        // null while counting
    size_t fSize = 0;  // bytes written (or counted) so far
};

// Reads from [fNext, fEnd); every read checks the bytes left first.
class Reader {
public:
    Reader(const char* data, size_t size)
        : fNext(reinterpret_cast<const uint8*>(data)), fLeft(size) {}
    size_t Left() const { return fLeft; }

    bool Bytes(const uint8** data, size_t size) {
        if (size > fLeft)
            return false;
        *data = fNext;
        fNext += size;
        fLeft -= size;
        return true;
    }
    bool U8(uint8* value) {
        const uint8* b;
        if (!Bytes(&b, 1))
            return false;
        *value = b[0];
        return true;
    }
    bool U32(uint32* value) {
        const uint8* b;
        if (!Bytes(&b, 4))
            return false;
        *value = 0;
        for (int i = 0; i < 4; i++)
            *value |= static_cast<uint32>(b[i]) << (8 * i);
        return true;
    }
    bool U64(uint64* value) {
        const uint8* b;
        if (!Bytes(&b, 8))
            return false;
        *value = 0;
        for (int i = 0; i < 8; i++)
            *value |= static_cast<uint64>(b[i]) << (8 * i);
        return true;
    }
    // A NUL-terminated text that must end inside the buffer.
    bool CString(std::string* text) {
        const void* nul = memchr(fNext, '\0', fLeft);
        if (nul == nullptr)
            return false;
        size_t length = static_cast<size_t>(static_cast<const uint8*>(nul) - fNext);
        text->assign(reinterpret_cast<const char*>(fNext), length);
        fNext += length + 1;
        fLeft -= length + 1;
        return true;
    }

private:
    const uint8* fNext;
    size_t fLeft;
};

// Encodes the message, or only measures it when out is null. False when a string or a
// count does not fit its 32-bit length.
bool encode(const BMessage& message, char* out, size_t* size) {
    Writer w(out);
    w.Bytes(kMagic, sizeof(kMagic));
    w.U32(message.what);
    const std::vector<BMessage::Field>& fields = message.Fields();
    if (fields.size() > UINT32_MAX)
        return false;
    w.U32(static_cast<uint32>(fields.size()));
    for (const BMessage::Field& field : fields) {
        if (field.values.size() > UINT32_MAX)
            return false;
        w.Bytes(field.name.c_str(), field.name.size() + 1);
        w.U32(field.type);
        w.U32(static_cast<uint32>(field.values.size()));
        for (const BMessage::Value& value : field.values) {
            if (const int32* i = std::get_if<int32>(&value)) {
                w.U32(static_cast<uint32>(*i));
            } else if (const int64* l = std::get_if<int64>(&value)) {
                w.U64(static_cast<uint64>(*l));
            } else if (const float* f = std::get_if<float>(&value)) {
                uint32 bits;
                memcpy(&bits, f, sizeof(bits));
                w.U32(bits);
            } else if (const bool* b = std::get_if<bool>(&value)) {
                w.U8(*b ? 1 : 0);
            } else {
                const std::string& s = std::get<std::string>(value);
                if (s.size() > UINT32_MAX)
                    return false;
                w.U32(static_cast<uint32>(s.size()));
                w.Bytes(s.data(), s.size());
            }
        }
    }
    *size = w.Size();
    return true;
}

}  // namespace

ssize_t BMessage::FlattenedSize() const {
    size_t size;
    if (!encode(*this, nullptr, &size) || size > static_cast<size_t>(SSIZE_MAX))
        return B_BAD_VALUE;
    return static_cast<ssize_t>(size);
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const {
    ssize_t needed = FlattenedSize();
    if (needed < 0 || buffer == nullptr || size < needed)
        return B_BAD_VALUE;
    size_t written;
    encode(*this, buffer, &written);
    return B_OK;
}

status_t BMessage::Flatten(std::string* out) const {
    if (out == nullptr)
        return B_BAD_VALUE;
    ssize_t needed = FlattenedSize();
    if (needed < 0)
        return B_BAD_VALUE;
    out->resize(static_cast<size_t>(needed));
    size_t written;
    encode(*this, out->data(), &written);
    return B_OK;
}

status_t BMessage::Unflatten(const char* buffer, size_t size) {
    if (buffer == nullptr && size != 0)
        return B_BAD_VALUE;
    Reader r(buffer, size);
    const uint8* magic;
    uint32 code, fieldCount;
    if (!r.Bytes(&magic, sizeof(kMagic)) || memcmp(magic, kMagic, sizeof(kMagic)) != 0)
        return B_BAD_DATA;
    if (!r.U32(&code) || !r.U32(&fieldCount))
        return B_BAD_DATA;

    // Built aside so that a failure leaves this message untouched.
    BMessage result(code);
    std::unordered_map<std::string, size_t> indexOf;  // field name -> its place in result
    for (uint32 f = 0; f < fieldCount; f++) {
        std::string name;
        uint32 type, count;
        if (!r.CString(&name) || !r.U32(&type) || !r.U32(&count))
            return B_BAD_DATA;
        if (!known_type(type) || count == 0)
            return B_BAD_DATA;
        auto [known, added] = indexOf.emplace(name, result.fFields.size());
        if (added)
            result.fFields.push_back(Field{name, type, {}});
        Field& field = result.fFields[known->second];
        if (field.type != type)
            return B_BAD_DATA;
        // Every read checks the bytes left, so a huge count ends at the buffer's end.
        for (uint32 v = 0; v < count; v++) {
            Value value;
            switch (type) {
                case B_INT32_TYPE: {
                    uint32 bits;
                    if (!r.U32(&bits))
                        return B_BAD_DATA;
                    value = static_cast<int32>(bits);
                    break;
                }
                case B_INT64_TYPE: {
                    uint64 bits;
                    if (!r.U64(&bits))
                        return B_BAD_DATA;
                    value = static_cast<int64>(bits);
                    break;
                }
                case B_FLOAT_TYPE: {
                    uint32 bits;
                    if (!r.U32(&bits))
                        return B_BAD_DATA;
                    float number;
                    memcpy(&number, &bits, sizeof(number));
                    value = number;
                    break;
                }
                case B_BOOL_TYPE: {
                    uint8 b;
                    if (!r.U8(&b) || b > 1)
                        return B_BAD_DATA;
                    value = b == 1;
                    break;
                }
                default: {
                    uint32 length;
                    const uint8* text;
                    if (!r.U32(&length) || !r.Bytes(&text, length))
                        return B_BAD_DATA;
                    if (memchr(text, '\0', length) != nullptr)
                        return B_BAD_DATA;
                    value = std::string(reinterpret_cast<const char*>(text), length);
                    break;
                }
            }
            field.values.push_back(std::move(value));
        }
    }
    if (r.Left() != 0)
        return B_BAD_DATA;
    *this = std::move(result);
    return B_OK;
}
