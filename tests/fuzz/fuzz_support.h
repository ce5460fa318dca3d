// Pieces the fuzz targets share: reading structured values off the input, and a
// quiet, private place to run in.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <SupportDefs.h>

#include "test_support.h"

namespace fuzz {

// Takes values off the front of the fuzzer's bytes; past the end every value is 0 or
// empty, so any input is a whole case.
class Input {
public:
    Input(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    bool Empty() const { return fOffset >= fSize; }
    uint8 Byte() { return fOffset < fSize ? fData[fOffset++] : 0; }
    uint16 Word() { return static_cast<uint16>(Byte() | Byte() << 8); }
    uint32 Long() { return static_cast<uint32>(Word() | static_cast<uint32>(Word()) << 16); }
    bool Bit() { return (Byte() & 1) != 0; }
    // count bytes, or what is left.
    std::vector<uint8> Bytes(size_t count) {
        size_t n = std::min(count, fSize - std::min(fOffset, fSize));
        if (n == 0)
            return {};
        std::vector<uint8> bytes(fData + fOffset, fData + fOffset + n);
        fOffset += n;
        return bytes;
    }
    // A length byte, then that many bytes.
    std::vector<uint8> Counted() { return Bytes(Byte()); }
    std::string Text(size_t count) {
        std::vector<uint8> bytes = Bytes(count);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Rest() { return Text(fSize); }
    // Fills a record of plain bytes (a descriptor) as far as the input goes.
    template <typename T>
    void Fill(T* record) {
        std::vector<uint8> bytes = Bytes(sizeof(T));
        memset(record, 0, sizeof(T));
        if (!bytes.empty())
            memcpy(record, bytes.data(), bytes.size());
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fOffset = 0;
};

// The code under test writes its complaints to stderr; they would drown the fuzzer's
// own lines. The C library's stream goes to /dev/null, while libFuzzer and the
// sanitizers, which write to descriptor 2 directly, are still heard.
inline void quiet_stderr() {
    FILE* null = fopen("/dev/null", "w");
    if (null != nullptr)
        stderr = null;
}

// A private directory for the run ("/dev/..." resolves below it), made once and
// removed at exit. Never destroyed, so the removal can still read it.
inline const std::string& private_root() {
    static platform::PrivateDir* dir = [] {
        auto* made = new platform::PrivateDir("fuzz");
        if (made->Path().empty())
            abort();
        setenv("QUORVANE_DEV_ROOT", made->Path().c_str(), 1);
        atexit([] { delete dir; });
        return made;
    }();
    return dir->Path();
}

}  // namespace fuzz
