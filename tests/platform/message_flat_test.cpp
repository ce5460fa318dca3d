/*
 * Checks that a BMessage turned into flat bytes comes back the same, and that bytes which don't
 * form one whole, well-formed message are refused with the target left as it was. Good input comes
 * from every_type() and a large message, bad input from cutting the good bytes short or from
 * chaining Flat calls. The bytes go in through unflatten_exact(), and SameMessage() then compares
 * the result with the source, or with a copy taken before a call that must fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Message.h"

namespace {

// Whether two messages hold the same what, fields and values; floats are compared by
// their bits so that NaN and -0.0 count as round-tripped only when they come back exact.
::testing::AssertionResult SameMessage(const BMessage& a, const BMessage& b) {
    if (a.what != b.what)
        return ::testing::AssertionFailure() << "what " << a.what << " vs " << b.what;
    const auto& fa = a.Fields();
    const auto& fb = b.Fields();
    // Equal counts are needed before the loop, which uses one index for both lists. Fields are
    // compared by position, so the same fields in another order count as a difference.
    if (fa.size() != fb.size())
        return ::testing::AssertionFailure() << fa.size() << " fields vs " << fb.size();
    for (size_t i = 0; i < fa.size(); i++) {
        // The value counts are compared here too, so the inner loop can index both sides.
        if (fa[i].name != fb[i].name || fa[i].type != fb[i].type ||
            fa[i].values.size() != fb[i].values.size())
            return ::testing::AssertionFailure() << "field " << i << " (" << fa[i].name << ")";
        for (size_t v = 0; v < fa[i].values.size(); v++) {
            const auto& x = fa[i].values[v];
            const auto& y = fb[i].values[v];
            // The variants must hold the same alternative first: std::get<float>(y) would throw if
            // y held another type.
            bool same = x.index() == y.index();
            if (same && std::holds_alternative<float>(x)) {
                float fx = std::get<float>(x), fy = std::get<float>(y);
                same = memcmp(&fx, &fy, sizeof(float)) == 0;
            } else if (same) {
                same = x == y;
            }
            if (!same)
                return ::testing::AssertionFailure()
                       << "field " << fa[i].name << " value " << v << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Unflattens from a heap copy of exactly the given bytes, so that AddressSanitizer
// catches any read past the end.
status_t unflatten_exact(BMessage* message, const std::string& bytes) {
    // Empty input still gets one allocated byte while the size passed on stays 0. The call then
    // sees a valid pointer with no data, which must give B_BAD_DATA, not the B_BAD_VALUE of a null
    // pointer.
    std::unique_ptr<char[]> copy(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    return message->Unflatten(copy.get(), bytes.size());
}

// Builds a message with the edge values of the five value types. Adding under a name already
// present appends to that field, so the fourteen calls give six fields, the first holding three
// values.
BMessage every_type() {
    BMessage m('tblM');
    m.AddInt32("value", std::numeric_limits<int32>::min());
    m.AddInt32("value", -1);
    m.AddInt32("value", std::numeric_limits<int32>::max());
    m.AddInt64("when", std::numeric_limits<int64>::min());
    m.AddInt64("when", 123456789012345LL);
    m.AddFloat("x", 0.15f);
    // Equal to 0.0f under ==, so a lost sign bit would show only in the bitwise comparison.
    m.AddFloat("x", -0.0f);
    m.AddFloat("x", std::numeric_limits<float>::infinity());
    m.AddFloat("x", std::numeric_limits<float>::quiet_NaN());
    m.AddBool("be:tablet_eraser", true);
    m.AddBool("be:tablet_eraser", false);
    m.AddString("model", "~#ET-0405-U V1.1-0");
    // A string of length zero, placed after a longer one in the same field.
    m.AddString("model", "");
    // The name takes just its terminating NUL in the flat form, which a reader must not take for
    // the end of the fields.
    m.AddString("", "a field with an empty name");
    return m;
}

TEST(MessageFlat, RoundTrips) {
    // The sizes go past what narrower numbers can hold: a string of 70000 bytes doesn't fit a
    // 16-bit length, and 301 fields don't fit an 8-bit count.
    BMessage big('tblP');
    big.AddString("port", std::string(70000, 'p').c_str());
    for (int i = 0; i < 300; i++)
        big.AddInt32(("f" + std::to_string(i)).c_str(), i);

    // Two messages without fields come first, one default-made and one with all bits of its what
    // set, so the bare header is covered as well.
    const BMessage cases[] = {BMessage(), BMessage(0xffffffffu), every_type(), big};
    for (const BMessage& original : cases) {
        std::string flat;
        ASSERT_EQ(original.Flatten(&flat), B_OK);
        EXPECT_EQ(static_cast<ssize_t>(flat.size()), original.FlattenedSize());

        // The buffer form writes the same bytes and nothing past the size it needs.
        std::string buffer(flat.size() + 4, '\x55');
        // The size given is the exact need, though the buffer is four bytes longer. Those four
        // hold 0x55, so a write past the stated size changes them.
        ASSERT_EQ(original.Flatten(buffer.data(), static_cast<ssize_t>(flat.size())), B_OK);
        EXPECT_EQ(buffer.substr(0, flat.size()), flat);
        EXPECT_EQ(buffer.substr(flat.size()), "\x55\x55\x55\x55");

        // The target starts with another what and a field of its own. Were the old content kept or
        // merged, the comparison below would fail.
        BMessage copy('junk');
        copy.AddBool("stale", true);
        ASSERT_EQ(unflatten_exact(&copy, flat), B_OK) << "what " << original.what;
        EXPECT_TRUE(SameMessage(original, copy));
    }
}

// The layout is fixed byte for byte, little-endian, so both ends agree on any host.
TEST(MessageFlat, LayoutIsLittleEndianAndDocumented) {
    // A value with four different bytes shows the byte order: 0x5f736574 must come out as 74 65 73
    // 5f.
    BMessage m(0x5f736574);  // '_set'
    m.AddInt32("v", 0x01020304);
    m.AddBool("b", true);
    m.AddString("s", "hi");
    std::string flat;
    ASSERT_EQ(m.Flatten(&flat), B_OK);
    // The length is given because the text holds NUL bytes, at which a plain literal would end.
    // The header takes 4 + 4 + 4 = 12, "v" 2 + 4 + 4 + 4 = 14, "b" 2 + 4 + 4 + 1 = 11, and "s" 2 +
    // 4 + 4 + 4 + 2 = 16, its string having a length but no NUL. The pieces stay separate literals
    // because a hex escape takes in any hex digit after it: "\x01" joined to "b" would be read as
    // \x1b.
    const std::string expected(
        "QVM1"
        "\x74\x65\x73\x5f"  // what
        "\x03\x00\x00\x00"  // three fields
        "v\0"
        "GNOL"
        "\x01\0\0\0"
        "\x04\x03\x02\x01"
        "b\0"
        "LOOB"
        "\x01\0\0\0"
        "\x01"
        "s\0"
        "RTSC"
        "\x01\0\0\0"
        "\x02\0\0\0"
        "hi",
        12 + 14 + 11 + 16);
    EXPECT_EQ(flat, expected);
}

// Tries each length from 0 to one byte short of the whole. The header gives the number of fields,
// so even a cut exactly between two fields leaves something missing.
TEST(MessageFlat, EveryTruncationIsRefusedAndLeavesTheMessageAlone) {
    std::string flat;
    ASSERT_EQ(every_type().Flatten(&flat), B_OK);
    for (size_t size = 0; size < flat.size(); size++) {
        // The target has content, so a reader that stored fields before it met the cut would be
        // noticed.
        BMessage m('keep');
        m.AddInt32("old", 7);
        BMessage before = m;
        EXPECT_EQ(unflatten_exact(&m, flat.substr(0, size)), B_BAD_DATA) << "cut at " << size;
        EXPECT_TRUE(SameMessage(before, m)) << "cut at " << size;
    }
    BMessage m;
    // Too many bytes are refused like too few: the fields must use up the buffer exactly.
    EXPECT_EQ(unflatten_exact(&m, flat + '\0'), B_BAD_DATA) << "a byte after the last field";
}

// Builds flat messages by hand, to write the malformed ones.
struct Flat {
    // The magic is there from the start, so a test that needs another one has to cut off these
    // four bytes. The methods append and return the same object for chaining; callers copy bytes
    // out before the temporary goes.
    std::string bytes = "QVM1";
    // Appends the low byte first whatever the host's order: the shifts by 0, 8, 16 and 24 turn
    // 0x01020304 into 04 03 02 01.
    Flat& U32(uint32 v) {
        for (int i = 0; i < 4; i++)
            bytes += static_cast<char>(v >> (8 * i));
        return *this;
    }
    // Adds no length and no terminator. A NUL inside the data survives only if the caller builds
    // the string with an explicit length, as the "a\0b" case does.
    Flat& Raw(const std::string& s) {
        bytes += s;
        return *this;
    }
    // The + 1 takes the terminating NUL along, which marks the end of a name.
    Flat& Name(const char* name) { return Raw(std::string(name, strlen(name) + 1)); }
};

TEST(MessageFlat, MalformedInputIsRefused) {
    // The code put into the messages; the member of the same name in Case is the label printed on
    // failure.
    const uint32 what = 'tblT';
    // The counts and lengths are wrong for the bytes that follow. Two int32 values need 8 bytes
    // where 4 are left, and a string of length 6 has 3. The values near 2^32 test the arithmetic:
    // a 4-byte length field plus 0xfffffffe wraps to 2 in 32 bits, which would seem to fit.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty buffer", ""},
        {"wrong magic", "QVM2" + Flat().U32(what).U32(0).bytes.substr(4)},
        {"more fields than the buffer holds",
         Flat().U32(what).U32(2).Name("a").U32(B_BOOL_TYPE).U32(1).Raw("\x01").bytes},
        {"field count near 2^32", Flat().U32(what).U32(0xffffffff).bytes},
        {"value count past the end",
         Flat().U32(what).U32(1).Name("v").U32(B_INT32_TYPE).U32(2).U32(5).bytes},
        {"value count near 2^32",
         Flat().U32(what).U32(1).Name("v").U32(B_INT64_TYPE).U32(0xffffffff).U32(5).bytes},
        {"string count near 2^32",
         Flat().U32(what).U32(1).Name("s").U32(B_STRING_TYPE).U32(0xffffffff).U32(0).bytes},
        {"zero values", Flat().U32(what).U32(1).Name("v").U32(B_INT32_TYPE).U32(0).bytes},
        {"string length past the end",
         Flat().U32(what).U32(1).Name("s").U32(B_STRING_TYPE).U32(1).U32(6).Raw("abc").bytes},
        {"string length near 2^32", Flat()
                                        .U32(what)
                                        .U32(1)
                                        .Name("s")
                                        .U32(B_STRING_TYPE)
                                        .U32(1)
                                        .U32(0xfffffffe)
                                        .Raw("abc")
                                        .bytes},
        {"NUL inside a string", Flat()
                                    .U32(what)
                                    .U32(1)
                                    .Name("s")
                                    .U32(B_STRING_TYPE)
                                    .U32(1)
                                    .U32(3)
                                    .Raw(std::string("a\0b", 3))
                                    .bytes},
        {"unknown type", Flat().U32(what).U32(1).Name("v").U32('RECT').U32(1).U32(0).bytes},
        {"the any-type code",
         Flat().U32(what).U32(1).Name("v").U32(B_ANY_TYPE).U32(1).U32(0).bytes},
        {"name without NUL", Flat().U32(what).U32(1).Raw("value").bytes},
        {"bool other than 0 or 1",
         Flat().U32(what).U32(1).Name("b").U32(B_BOOL_TYPE).U32(1).Raw("\x02").bytes},
        {"name again with another type", Flat()
                                             .U32(what)
                                             .U32(2)
                                             .Name("value")
                                             .U32(B_INT32_TYPE)
                                             .U32(1)
                                             .U32(1)
                                             .Name("value")
                                             .U32(B_FLOAT_TYPE)
                                             .U32(1)
                                             .U32(0)
                                             .bytes},
    };
    for (const Case& c : cases) {
        // The same check as for truncation: a refused buffer must leave both the what and the old
        // field in place.
        BMessage m('keep');
        m.AddString("old", "text");
        BMessage before = m;
        EXPECT_EQ(unflatten_exact(&m, c.bytes), B_BAD_DATA) << c.what;
        EXPECT_TRUE(SameMessage(before, m)) << c.what;
    }
}

// The counterpart of the malformed case where the second "value" has another type: with the same
// type the two fields become one.
TEST(MessageFlat, NameAgainWithTheSameTypeAddsItsValues) {
    std::string bytes = Flat()
                            .U32('but1')
                            .U32(2)
                            .Name("value")
                            .U32(B_INT32_TYPE)
                            .U32(1)
                            .U32(4)
                            .Name("value")
                            .U32(B_INT32_TYPE)
                            .U32(1)
                            .U32(8)
                            .bytes;
    BMessage m;
    ASSERT_EQ(unflatten_exact(&m, bytes), B_OK);
    int32 count = 0, second = 0;
    ASSERT_EQ(m.GetInfo("value", nullptr, &count), B_OK);
    EXPECT_EQ(count, 2);
    // Index 1 is the value from the later field, so the values keep the order of the buffer.
    EXPECT_EQ(m.FindInt32("value", 1, &second), B_OK);
    EXPECT_EQ(second, 8);
}

TEST(MessageFlat, BadArgumentsAreRefused) {
    BMessage m = every_type();
    ssize_t size = m.FlattenedSize();
    // Must hold before the cast below, which would turn a negative error code into a huge size.
    ASSERT_GT(size, 0);
    std::string buffer(static_cast<size_t>(size), '\0');
    // One byte short is enough to be refused.
    EXPECT_EQ(m.Flatten(buffer.data(), size - 1), B_BAD_VALUE);
    EXPECT_EQ(m.Flatten(nullptr, size), B_BAD_VALUE);
    // The cast selects the overload that takes a string.
    EXPECT_EQ(m.Flatten(static_cast<std::string*>(nullptr)), B_BAD_VALUE);
    // A null pointer is an argument error even with a size that isn't zero, unlike bad bytes,
    // which give B_BAD_DATA.
    EXPECT_EQ(m.Unflatten(nullptr, 4), B_BAD_VALUE);
}

}  // namespace
