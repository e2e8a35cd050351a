// The serial key's wire format without a port: the request frame with its inner F5 frame
// and CRC-16 (checked against a bit-by-bit CRC written here), the reply frame's checks
// in their order with their debug lines, and the length bits of the reply.
#include "LogCapture.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keydev/ComFrame.h"

using keydev::Crc16;
using keydev::DecodeComFrame;
using keydev::EncodeComFrame;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// A starting value for lengths that no call here is expected to store. In the tables below it
// means that the length must be the same after the call as before.
const uint32_t kUntouched = 777;

// The remainder of the message itself, shifted through bit by bit: the same value as the
// table method with initial value 0 and no augmenting zeros.
uint16_t BitwiseRemainder(const std::vector<uint8_t>& message)
{
    // The register stays within 16 bits between steps. A bit shifted into position 16 is cleared
    // by the XOR, because 0x11021 has that bit set as well. A message of two bytes never reaches
    // it and is its own remainder: 12 34 gives 0x1234.
    uint32_t reg = 0;
    for (uint8_t byte : message) {
        for (int bit = 7; bit >= 0; --bit) {
            reg = (reg << 1) | ((byte >> bit) & 1);
            if (reg & 0x10000)
                reg ^= 0x11021;
        }
    }
    return static_cast<uint16_t>(reg);
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The two bytes are shown as Crc16 stores them, high byte first.
std::string CrcOf(const std::vector<uint8_t>& data)
{
    uint8_t out[2] = {};
    uint32_t len = sizeof(out);
    EXPECT_EQ(1, Crc16(data.data(), static_cast<uint32_t>(data.size()), out, &len));
    EXPECT_EQ(2u, len);
    return ToHex(out, 2);
}

TEST(ComFrame, CrcSixteenHasItsCheckValuesAndIsTheRemainderOfTheBytesThemselves)
{
    EXPECT_EQ("BE EF", CrcOf(Bytes("123456789")));
    // Worked through: 0x61 moved up sixteen bits leaves 0x7C87, and XOR with the remaining 0x6263
    // gives 0x1EE4.
    EXPECT_EQ("1E E4", CrcOf(Bytes("abc")));
    // CRC-16/XMODEM of "123456789" is the remainder with two zero bytes behind it.
    EXPECT_EQ("31 C3", CrcOf(Bytes(std::string("123456789") + '\0' + '\0')));
    for (const std::string& s : {std::string("123456789"), std::string("abc"), std::string(300, '\xA5')})
        EXPECT_EQ(BitwiseRemainder(Bytes(s)), keydev::Crc16Value(reinterpret_cast<const uint8_t*>(s.data()),
                                                                 static_cast<uint32_t>(s.size())));
}

// A null output is a size query: it succeeds and stores 2. Too small a capacity fails but still
// stores the size needed. Null or empty input fails without storing a length, so an empty message
// has no CRC here.
TEST(ComFrame, CrcSixteenKeepsTheBufferConvention)
{
    const std::vector<uint8_t> data = Bytes("abc");
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    uint32_t len = kUntouched;
    EXPECT_EQ(1, Crc16(data.data(), 3, nullptr, &len));
    EXPECT_EQ(2u, len);
    len = 1;
    EXPECT_EQ(0, Crc16(data.data(), 3, out, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(0xEE, out[0]);
    len = kUntouched;
    EXPECT_EQ(0, Crc16(nullptr, 3, out, &len));
    EXPECT_EQ(0, Crc16(data.data(), 0, out, &len));
    // This covers both calls above, since neither may touch the length.
    EXPECT_EQ(kUntouched, len);
    EXPECT_EQ(0, Crc16(data.data(), 3, out, nullptr));
    EXPECT_EQ(0xEE, out[0]);
}

// The first call asks for the size, and len then serves as the exact capacity for the second. The
// 12 extra bytes are five of header, two of length field, 53 00, one XOR byte and two of CRC.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& cmd)
{
    uint32_t len = kUntouched;
    EXPECT_EQ(1, EncodeComFrame(cmd.data(), static_cast<uint32_t>(cmd.size()), nullptr, &len));
    EXPECT_EQ(cmd.size() + 12, len);
    std::vector<uint8_t> frame(len);
    EXPECT_EQ(1, EncodeComFrame(cmd.data(), static_cast<uint32_t>(cmd.size()), frame.data(), &len));
    return frame;
}

TEST(ComFrame, TheGetChallengeCommandHasItsKnownFrame)
{
    // The field 54 08 holds 5 + 3 = 8. D3 is the XOR of 53 00 and the command: 53 ^ 84 ^ 04. The
    // last two bytes are the CRC.
    EXPECT_EQ("5A 10 00 51 F5 54 08 53 00 00 84 00 00 04 D3 1A 5D", ToHex(Encode(FromHex("00 84 00 00 04"))));
}

TEST(ComFrame, LongCommandsCarryTheHighLengthBitsAndAFrameCrc)
{
    const struct {
        uint32_t length;
        // The field is 0x5400 plus the command length plus 3, with the sum in the low ten bits:
        // 253 + 3 = 0x100 gives 55 00, and 1020 + 3 = 0x3FF gives 57 FF, the largest that fits.
        const char* field; // bytes 5 and 6
    } cases[] = {{1, "54 04"}, {253, "55 00"}, {1020, "57 FF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> cmd(c.length);
        // Neighbouring bytes differ, so a command copied one place off would show up.
        for (uint32_t i = 0; i < c.length; ++i)
            cmd[i] = static_cast<uint8_t>(255 - i);
        const std::vector<uint8_t> frame = Encode(cmd);
        ASSERT_EQ(c.length + 12, frame.size());
        EXPECT_EQ("5A 10 00 51 F5", ToHex(frame.data(), 5));
        EXPECT_EQ(c.field, ToHex(frame.data() + 5, 2));
        EXPECT_EQ("53 00", ToHex(frame.data() + 7, 2));
        EXPECT_EQ(ToHex(cmd), ToHex(frame.data() + 9, c.length));
        // The XOR starts at the 53 in front of the command and ends with the last command byte.
        // The header and the length field are outside it.
        uint8_t x = 0;
        for (uint32_t i = 7; i < 9 + c.length; ++i)
            x ^= frame[i];
        EXPECT_EQ(x, frame[9 + c.length]);
        // The CRC covers everything in front of it, from the 5A to the XOR byte, so the XOR byte
        // has to be in place before the CRC is computed.
        const uint16_t crc = BitwiseRemainder(std::vector<uint8_t>(frame.begin(), frame.end() - 2));
        EXPECT_EQ(crc >> 8, frame[frame.size() - 2]) << "high byte first";
        EXPECT_EQ(crc & 0xFF, frame[frame.size() - 1]);
    }
}

TEST(ComFrame, RefusesWhatItCannotFrameAndKeepsTheBufferConvention)
{
    // As long as the largest length claimed below, so each non-null row points at real bytes.
    const std::vector<uint8_t> cmd(16383, 0x42);
    const struct {
        const char* name;
        const uint8_t* cmd;
        uint32_t length;
        // False passes a null output pointer, which makes the call a size query.
        bool out;
        uint32_t capacity;
        int result;
        uint32_t stored;
    } cases[] = {
        {"null command", nullptr, 5, true, 64, 0, kUntouched},
        {"length 0", cmd.data(), 0, true, 64, 0, kUntouched},
        {"length 1021 no longer fits the length bits", cmd.data(), 1021, true, 2048, 0, kUntouched},
        {"length 16383", cmd.data(), 16383, true, 20000, 0, kUntouched},
        {"length query", cmd.data(), 5, false, 0, 1, 17},
        {"capacity one short", cmd.data(), 5, true, 16, 0, 17},
        {"capacity exact", cmd.data(), 5, true, 17, 1, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight guard bytes lie behind the stated capacity. They also keep out[0] valid when the
        // capacity is 0.
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        uint32_t len = c.out ? c.capacity : kUntouched;
        const uint32_t before = len;
        EXPECT_EQ(c.result, EncodeComFrame(c.cmd, c.length, c.out ? out.data() : nullptr, &len));
        EXPECT_EQ(c.stored == kUntouched ? before : c.stored, len);
        if (c.result == 0) {
            EXPECT_EQ(0xEE, out[0]) << "nothing written";
        } else if (c.out) {
            EXPECT_EQ(0xEE, out[c.capacity]) << "nothing written behind the frame";
        }
    }
    EXPECT_EQ(0, EncodeComFrame(cmd.data(), 5, nullptr, nullptr));
}

// A reply frame of `total` bytes whose length field is `field` (bytes 7 and 8) and whose
// reply bytes from offset 11 count 1, 2, 3 ...
std::vector<uint8_t> Reply(uint8_t b7, uint8_t b8, size_t total)
{
    std::vector<uint8_t> r(total, 0xCC);
    const uint8_t head[] = {'o', 'k', 0xA5, 0x01, 0x02, 'R', '_', b7, b8, 0x03, 0x04};
    // The bound on total lets a reply shorter than the eleven head bytes be built as well.
    for (size_t i = 0; i < sizeof(head) && i < total; ++i)
        r[i] = head[i];
    for (size_t i = 11; i < total; ++i)
        r[i] = static_cast<uint8_t>(i - 10);
    return r;
}

// The reply is taken by value, so the shared good reply stays intact and calls can be nested to
// change several bytes.
std::vector<uint8_t> With(std::vector<uint8_t> r, size_t at, uint8_t value)
{
    r[at] = value;
    return r;
}

// With n from the length field, the frame must have at least n + 11 bytes and yields n - 3 reply
// bytes: n = 5 needs 16 and gives 2. Only the low two bits of byte 7 count, so FD 02 is 0x102,
// needing 269 bytes and giving 255. Fewer than 15 bytes are refused before the field is looked at,
// and n = 3 is refused because no reply bytes would be left.
TEST(ComFrame, DecodeChecksTheFrameInOrderAndWritesEachFailuresLine)
{
    const std::vector<uint8_t> good = Reply(0x00, 0x05, 16); // n = 5: two reply bytes
    const struct {
        const char* name;
        std::vector<uint8_t> reply;
        bool nullReply;
        bool out;
        uint32_t capacity;
        bool nullLength;
        int result;
        uint32_t stored;
        const char* line; // in the debug output; "" for none
    } cases[] = {
        {"n = 5 in 16 bytes", good, false, true, 64, false, 1, 2, ""},
        {"capacity exact", good, false, true, 2, false, 1, 2, ""},
        {"length query", good, false, false, 0, false, 1, 2, ""},
        {"capacity one short", good, false, true, 1, false, 0, 2, "LenErr"},
        {"null reply", good, true, true, 64, false, 0, kUntouched, "pToDecodeNull"},
        {"14 bytes", Reply(0x00, 0x03, 14), false, true, 64, false, 0, kUntouched, "pToDecode:"},
        {"null length pointer", good, false, true, 64, true, 0, kUntouched, "pulDecodedLenNull"},
        {"\"OK\" in upper case", With(With(good, 0, 'O'), 1, 'K'), false, true, 64, false, 0, kUntouched,
         "okErr"},
        {"byte 2 not A5", With(good, 2, 0x5A), false, true, 64, false, 0, kUntouched, "A5Err"},
        {"byte 5 not 'R'", With(good, 5, 'r'), false, true, 64, false, 0, kUntouched, "52Err"},
        {"byte 6 not '_'", With(good, 6, '-'), false, true, 64, false, 0, kUntouched, "5FErr"},
        {"n = 3", Reply(0x00, 0x03, 16), false, true, 64, false, 0, kUntouched, "3Err"},
        {"n = 5 in 15 bytes", Reply(0x00, 0x05, 15), false, true, 64, false, 0, kUntouched, "3Err"},
        {"n = 0x102 from FD 02", Reply(0xFD, 0x02, 0x102 + 11), false, true, 0x0FF, false, 1, 0x0FF, ""},
        {"n = 0x102 one byte short", Reply(0xFD, 0x02, 0x102 + 10), false, true, 0x0FF, false, 0, kUntouched,
         "3Err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row keeps the lines of earlier rows out of the comparison.
        CLogCapture capture;
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        uint32_t len = c.out ? c.capacity : kUntouched;
        const uint32_t before = len;
        EXPECT_EQ(c.result, DecodeComFrame(c.nullReply ? nullptr : c.reply.data(),
                                           static_cast<uint32_t>(c.reply.size()),
                                           c.out ? out.data() : nullptr, c.nullLength ? nullptr : &len));
        if (!c.nullLength) {
            EXPECT_EQ(c.stored == kUntouched ? before : c.stored, len);
        }
        // Nothing may be copied after a failure or a size query, so the guard check below then
        // starts at out[0].
        const uint32_t copied = c.result && c.out ? c.stored : 0;
        EXPECT_EQ(ToHex(c.reply.data() + 11, copied), ToHex(out.data(), copied))
            << "the bytes from offset 11";
        EXPECT_EQ(0xEE, out[copied]) << "nothing written behind the reply";
        if (*c.line) {
            // The text has to begin with the line. A prefix is enough because "pToDecode:" is
            // followed by a dump of the reply.
            EXPECT_EQ(0u, capture.Text().find(c.line)) << capture.Text();
        } else {
            // A successful decode, the size query included, writes nothing to the debug output.
            EXPECT_EQ("", capture.Text());
        }
    }
}

// The ten bytes start like a valid reply, yet the length check comes first and refuses them. The
// label and the dump are two separate writes.
TEST(ComFrame, AShortReplyIsDumpedWhole)
{
    CLogCapture capture;
    const std::vector<uint8_t> reply = FromHex("6F 6B A5 00 00 52 5F 00 05 00");
    uint8_t out[16];
    uint32_t len = sizeof(out);
    EXPECT_EQ(0, DecodeComFrame(reply.data(), static_cast<uint32_t>(reply.size()), out, &len));
    ASSERT_EQ(2u, capture.Writes().size());
    EXPECT_EQ("pToDecode:", capture.Writes()[0]);
    // The dump puts a dash instead of a space between the eighth and ninth byte.
    EXPECT_NE(std::string::npos, capture.Writes()[1].find("6F 6B A5 00 00 52 5F 00-05 00"));
    // In the text column, bytes that are not printable become dots: A5 00 00 gives the first three
    // and 00 05 00 the last three.
    EXPECT_NE(std::string::npos, capture.Writes()[1].find("ok...R_..."));
}

} // namespace
