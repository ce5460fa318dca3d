// The control channel's wire form on its own: no socket, bytes in and records out.
#include <gtest/gtest.h>

#include <string>

#include "control/ControlCodec.h"

namespace {

// With GCC and Clang this literal is 0x5f736574, the first character in the highest byte. On the
// wire the code goes lowest byte first, so hand-written payload bytes below spell such a code
// backwards.
const uint32 kSet = '_set';

std::string request_frame(const char* device, uint32 code, const BMessage& message) {
    std::string frame;
    // EXPECT rather than ASSERT, since gtest's fatal checks can't be used in a function that
    // returns a value.
    EXPECT_EQ(encode_control_request(device, code, message, &frame), B_OK);
    return frame;
}

// Feeds the stream to a reader in pieces of `piece` bytes, as the socket would.
ControlFrameReader read_stream(ControlFrameReader::Kind kind, const std::string& stream,
                               size_t piece) {
    ControlFrameReader reader(kind);
    // Stops when the reader wants no more as well as at the end of the stream. A reader that is
    // finished or has refused its input takes nothing, so without the Wanted() test `at` would
    // stay put and the loop would never end.
    for (size_t at = 0; at < stream.size() && reader.Wanted() > 0;) {
        size_t before = reader.Frame().size();
        reader.Take(stream.data() + at, std::min(piece, stream.size() - at));
        // Take() may accept less than it was offered, so the position advances by what the frame
        // grew, not by the piece.
        at += reader.Frame().size() - before;
    }
    return reader;
}

TEST(ControlCodec, RequestsAndAnswersSurviveTheRoundTrip) {
    BMessage message('tblP');
    message.AddString("port", "/dev/ttyS0");
    std::string frame = request_frame("Tablet Device", kSet, message);

    ControlRequest request;
    std::string why;
    ASSERT_EQ(decode_control_request(frame, &request, &why), B_OK) << why;
    EXPECT_EQ(request.code, kSet);
    EXPECT_EQ(request.device, "Tablet Device");
    const char* port = nullptr;
    ASSERT_EQ(request.message.FindString("port", &port), B_OK);
    EXPECT_STREQ(port, "/dev/ttyS0");
    EXPECT_EQ(request.message.what, 'tblP');

    ControlAnswer answer;
    // B_ERROR here is the device's answer being carried; the B_OK compared against is the
    // encoder's own result.
    ASSERT_EQ(encode_control_answer(B_ERROR, message, &frame), B_OK);
    ASSERT_EQ(decode_control_answer(frame, &answer), B_OK);
    // A device that answered with an error has still handled the request. The other dispositions,
    // such as kBusy below, come with a reason in words.
    EXPECT_EQ(answer.disposition, ControlDisposition::kHandled);
    EXPECT_EQ(answer.status, B_ERROR);
    EXPECT_TRUE(answer.message.HasField("port"));

    ASSERT_EQ(
        decode_control_answer(encode_control_answer(ControlDisposition::kBusy, "full"), &answer),
        B_OK);
    EXPECT_EQ(answer.disposition, ControlDisposition::kBusy);
    EXPECT_EQ(answer.reason, "full");

    // An answer the wire cannot carry is refused, not cut.
    BMessage bloated('tblM');
    // The text alone fills CONTROL_MAX_FRAME, so the header and the rest of the message push it
    // over.
    bloated.AddString("model", std::string(CONTROL_MAX_FRAME, 'm').c_str());
    EXPECT_EQ(encode_control_answer(B_OK, bloated, &frame), B_BAD_VALUE);
}

TEST(ControlCodec, MalformedFramesAreRefusedWithAReason) {
    std::string good = request_frame("Tablet Device", kSet, BMessage('but1'));
    // Each case spoils one thing in a good frame. Dropping the last byte leaves the length one too
    // high; the third case declares a length of 0; the fourth declares 6 and holds four code bytes
    // and "Ta" with no NUL; the last overwrites four bytes in place, so the length still agrees
    // and the fault is the message's own.
    struct Case {
        const char* what;
        std::string frame;
        const char* why;
    } cases[] = {
        {"an answer's magic", "QVCA" + good.substr(4), "not a control request"},
        {"a length that is not the payload's", good.substr(0, good.size() - 1),
         "not a control request"},
        {"no payload", good.substr(0, 4) + std::string(4, '\0'), "the request names no device"},
        {"device name without its NUL",
         good.substr(0, 4) + std::string("\x06\0\0\0", 4) + std::string("\x74\x65\x67\x5fTa", 6),
         "the request names no device"},
        {"message not in flat form", good.substr(0, good.size() - 4) + "XXXX",
         "the request's message is malformed"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a reason left by the case before can't pass for this one's.
        ControlRequest request;
        std::string why;
        EXPECT_EQ(decode_control_request(c.frame, &request, &why), B_BAD_DATA) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
    }

    ControlAnswer answer;
    std::string busy = encode_control_answer(ControlDisposition::kBusy, "full");
    std::string unknown = busy;
    // Byte 8 is the first after the four of magic and four of length, where the disposition
    // starts.
    unknown[8] = 6;  // no such disposition
    for (const std::string& frame :
         {std::string(), busy.substr(0, 15), busy + "x", unknown, "QVCQ" + busy.substr(4)})
        EXPECT_EQ(decode_control_answer(frame, &answer), B_BAD_DATA) << frame.size() << " bytes";
}

TEST(ControlCodec, TheFrameReaderTakesOneFrameInPiecesOfAnySize) {
    BMessage message('tblP');
    // 5000 bytes make the frame longer than the 4096 piece, so that size too needs more than one
    // Take().
    message.AddString("port", std::string(5000, 'p').c_str());
    std::string frame = request_frame("Tablet Device", kSet, message);
    std::string stream = frame + "the next frame's bytes";
    // 3 and 7 straddle the end of the 8-byte header, 8 ends exactly on it, and the last size
    // offers the frame and what follows it at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{4096}, stream.size()}) {
        ControlFrameReader reader = read_stream(ControlFrameReader::Kind::kRequest, stream, piece);
        EXPECT_EQ(reader.Current(), ControlFrameReader::State::kComplete) << "pieces of " << piece;
        EXPECT_EQ(reader.Frame(), frame) << "nothing past the frame is taken, pieces of " << piece;
        EXPECT_EQ(reader.Wanted(), 0u);
    }
    // Cut anywhere, the frame is still being read.
    for (size_t cut = 0; cut < frame.size(); cut += cut < CONTROL_HEADER_SIZE ? 1 : 97) {
        ControlFrameReader reader =
            read_stream(ControlFrameReader::Kind::kRequest, frame.substr(0, cut), 4096);
        EXPECT_EQ(reader.Current(), ControlFrameReader::State::kReading) << "cut at " << cut;
        // Until the header is whole the payload's length is unknown, so only the header's rest is
        // wanted: cut at 3, that is 5 bytes. From 8 on it is everything left in the frame.
        size_t left = cut < CONTROL_HEADER_SIZE ? CONTROL_HEADER_SIZE - cut : frame.size() - cut;
        EXPECT_EQ(reader.Wanted(), left) << "cut at " << cut;
    }
}

TEST(ControlCodec, TheFrameReaderStopsAtABadHeader) {
    std::string request = request_frame("Tablet Device", kSet, BMessage('but1'));
    std::string answer = encode_control_answer(ControlDisposition::kBusy, "full");
    // The length counts the payload only: 0xfff8 is 65528, and the 8 header bytes make 65536. One
    // more, 0xfff9, is over. The explicit count of 4 keeps the NUL bytes in the string.
    std::string atLimit = "QVCQ" + std::string("\xf8\xff\x00\x00", 4);
    std::string overLimit = "QVCQ" + std::string("\xf9\xff\x00\x00", 4);
    struct Case {
        const char* what;
        ControlFrameReader::Kind kind;
        std::string stream;
        ControlFrameReader::State state;
    } cases[] = {
        {"a request read as an answer", ControlFrameReader::Kind::kAnswer, request,
         ControlFrameReader::State::kNotAFrame},
        {"an answer read as a request", ControlFrameReader::Kind::kRequest, answer,
         ControlFrameReader::State::kNotAFrame},
        {"text", ControlFrameReader::Kind::kRequest, "GET / HTTP/1.0\r\n\r\n",
         ControlFrameReader::State::kNotAFrame},
        {"a length of 64 KiB in all", ControlFrameReader::Kind::kRequest, atLimit,
         ControlFrameReader::State::kReading},
        {"a length over 64 KiB", ControlFrameReader::Kind::kRequest, overLimit,
         ControlFrameReader::State::kTooLarge},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, c.stream.size()}) {
            ControlFrameReader reader = read_stream(c.kind, c.stream, piece);
            EXPECT_EQ(reader.Current(), c.state) << c.what << ", pieces of " << piece;
            // Even when the whole stream is offered at once, the verdict falls at the header and
            // no payload byte is taken.
            EXPECT_LE(reader.Frame().size(), CONTROL_HEADER_SIZE) << c.what;
        }
    }
}

}  // namespace
