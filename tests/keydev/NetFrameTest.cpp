// The networked key's wire format without a network: the F5 frame and its length bits,
// the reply text's checks and their debug lines, the address split, and the finder that
// registers the configured address with the type its address selects.
#include "LogCapture.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/DeviceFactory.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/HexText.h"
#include "keydev/NetDevice.h"
#include "keydev/NetFrame.h"

using keydev::DecodeNetFrame;
using keydev::EncodeNetFrame;
using keydev::ParseNetAddress;
using keydev::XorChecksum;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Fills byte i with i * 13 + 1 cut to eight bits, so the data starts 01 0E 1B 28. Since 13 is odd,
// no value repeats within 256 bytes, and a shifted or dropped byte shows up in a comparison.
std::vector<uint8_t> Command(uint32_t n)
{
    std::vector<uint8_t> cmd(n);
    for (uint32_t i = 0; i < n; ++i)
        cmd[i] = static_cast<uint8_t>(i * 13 + 1);
    return cmd;
}

// Encodes in two calls, as a caller without a known size would: a null buffer asks for the length,
// then the same variable goes back in as the capacity. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& cmd)
{
    uint32_t len = 0;
    EXPECT_EQ(1, EncodeNetFrame(cmd.data(), static_cast<uint32_t>(cmd.size()), nullptr, &len));
    std::vector<uint8_t> frame(len);
    EXPECT_EQ(1, EncodeNetFrame(cmd.data(), static_cast<uint32_t>(cmd.size()), frame.data(), &len));
    EXPECT_EQ(frame.size(), len);
    return frame;
}

// The length byte 08 counts 13 00, the five command bytes and the checksum. The checksum 93 is 13
// ^ 84 ^ 04, as the other bytes are zero; F5 and the two length bytes stay out of it.
TEST(NetFrame, TheGetChallengeCommandHasItsKnownFrameAndText)
{
    const std::vector<uint8_t> frame = Encode(FromHex("00 84 00 00 04"));
    EXPECT_EQ("F5 54 08 13 00 00 84 00 00 04 93", ToHex(frame));
    // Two digits for each of the 11 frame bytes, plus the terminator that the std::string built
    // below relies on.
    char text[2 * 11 + 1];
    keydev::BytesToHex(text, frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ("F554081300008400000493", std::string(text));
}

// The field holds the command length plus 3. Its high two bits sit at the bottom of the 54 byte:
// 252 gives 255, or 54 FF; 253 gives 256, which carries into 55 00; 1020 gives 1023, or 57 FF,
// with all ten bits set.
TEST(NetFrame, TheLengthFieldCountsTheBytesAfterItInTenBits)
{
    const struct {
        uint32_t length;
        const char* field; // bytes 1 and 2
    } cases[] = {
        {1, "54 04"},
        {252, "54 FF"},
        {253, "55 00"},
        {1020, "57 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<uint8_t> cmd = Command(c.length);
        const std::vector<uint8_t> frame = Encode(cmd);
        // Six bytes surround the command: F5, two length bytes, 13 00 and the checksum. This is an
        // ASSERT because the lines below index into the frame by these offsets.
        ASSERT_EQ(c.length + 6, frame.size());
        EXPECT_EQ(c.field, ToHex(frame.data() + 1, 2));
        EXPECT_EQ("13 00", ToHex(frame.data() + 3, 2));
        EXPECT_EQ(ToHex(cmd), ToHex(frame.data() + 5, c.length));
        uint8_t x = 0;
        // Starts at the 13, behind the length bytes, and stops before the last byte, which is the
        // checksum itself.
        for (size_t i = 3; i + 1 < frame.size(); ++i)
            x ^= frame[i];
        EXPECT_EQ(x, frame.back()) << "the XOR of 13, 00 and the command";
    }
}

// As an expected length in the tables below, it means that the call leaves the length variable as
// it was. It also serves as the starting length where no output buffer is passed.
const uint32_t kUntouched = 777;

// A command of 1021 bytes would need the count 1024, an eleventh bit. The capacities given for the
// over-long commands are large enough for a frame, so the refusal comes from the command length. A
// short buffer also returns 0 but stores the needed 11, so a caller can tell it from a bad command
// and retry.
TEST(NetFrame, RefusesWhatItCannotFrameAndKeepsTheBufferConvention)
{
    const std::vector<uint8_t> cmd = Command(16383);
    const struct {
        const char* name;
        const uint8_t* cmd;
        uint32_t length;
        bool out;
        uint32_t capacity;
        int result;
        uint32_t stored;
    } cases[] = {
        {"null command", nullptr, 5, true, 64, 0, kUntouched},
        {"length 0", cmd.data(), 0, true, 64, 0, kUntouched},
        {"length 1021 no longer fits the length bits", cmd.data(), 1021, true, 2048, 0, kUntouched},
        {"length 16383", cmd.data(), 16383, true, 20000, 0, kUntouched},
        {"length query", cmd.data(), 5, false, 0, 1, 11},
        {"capacity one short", cmd.data(), 5, true, 10, 0, 11},
        {"capacity exact", cmd.data(), 5, true, 11, 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The eight spare bytes keep out[0] valid even at capacity 0. The fill EE differs from the
        // F5 that starts a frame, so a refused call that began writing would be noticed.
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        uint32_t len = c.out ? c.capacity : kUntouched;
        const uint32_t before = len;
        EXPECT_EQ(c.result, EncodeNetFrame(c.cmd, c.length, c.out ? out.data() : nullptr, &len));
        EXPECT_EQ(c.stored == kUntouched ? before : c.stored, len);
        if (c.result == 0) {
            EXPECT_EQ(0xEE, out[0]) << "nothing written";
        }
    }
    EXPECT_EQ(0, EncodeNetFrame(cmd.data(), 5, nullptr, nullptr));
}

TEST(NetFrame, XorChecksumRefusesNullDataAnEmptyRangeAndNoOutput)
{
    uint8_t x = 0x77;
    const std::vector<uint8_t> data = FromHex("13 00 00 84 00 00 04");
    EXPECT_EQ(1, XorChecksum(data.data(), 7, &x));
    EXPECT_EQ(0x93, x);
    EXPECT_EQ(1, XorChecksum(data.data(), 1, &x));
    EXPECT_EQ(0x13, x);
    // Set again because the one-byte call left 13 here; the two refusals that follow must leave
    // this value alone.
    x = 0x77;
    EXPECT_EQ(0, XorChecksum(nullptr, 7, &x));
    EXPECT_EQ(0, XorChecksum(data.data(), 0, &x));
    EXPECT_EQ(0x77, x);
    EXPECT_EQ(0, XorChecksum(data.data(), 7, nullptr));
}

// One reply text and what decoding it must give. The texts are written in three pieces: ten header
// characters, the reply, and two trailing characters. The decoded length is therefore the text
// length minus 12.
struct DecodeCase {
    const char* name;
    const char* text; // null: a null reply
    bool out;
    uint32_t capacity;
    bool nullLength;
    int result;
    const char* reply; // what out receives
    uint32_t stored;
    const char* debugLine; // "" for none
};

// At least one reply character is needed: 15 characters give 3, while 14 fail without a debug line
// and leave the length alone. A wrong header, compared with case, logs okErr and stores nothing.
// Only the capacity check, which comes after, stores the needed length on failure.
TEST(NetFrame, DecodeChecksTheHeaderAndTheLengthInOrder)
{
    const DecodeCase cases[] = {
        {"16 characters: the reply 6A82",
         "5F01020304"
         "6A82"
         "77",
         true, 64, false, 1, "6A82", 4, ""},
        {"15 characters",
         "5F01020304"
         "900"
         "0F",
         true, 64, false, 1, "900", 3, ""},
        {"14 characters: nothing to say",
         "5F01020304"
         "90"
         "00",
         true, 64, false, 0, "", kUntouched, ""},
        {"empty", "", true, 64, false, 0, "", kUntouched, ""},
        {"null reply", nullptr, true, 64, false, 0, "", kUntouched, "pToDecodeNull"},
        {"null length pointer",
         "5F01020304"
         "6A82"
         "77",
         true, 64, true, 0, "", kUntouched, "pulDecodedLenNull"},
        {"lower-case header",
         "5f01020304"
         "6A82"
         "77",
         true, 64, false, 0, "", kUntouched, "okErr"},
        {"another header",
         "F501020304"
         "6A82"
         "77",
         true, 64, false, 0, "", kUntouched, "okErr"},
        {"capacity one short",
         "5F01020304"
         "6A82"
         "77",
         true, 3, false, 0, "", 4, "LenErr"},
        {"capacity exact",
         "5F01020304"
         "6A82"
         "77",
         true, 4, false, 1, "6A82", 4, ""},
        {"length query",
         "5F01020304"
         "6A82"
         "77",
         false, 0, false, 1, "", 4, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the text compared at the end of the loop holds the lines of
        // this one call.
        CLogCapture capture;
        // The null reply is passed with a length of 20, long enough to be accepted otherwise, so
        // the null pointer alone causes the failure.
        const uint32_t n = c.text ? static_cast<uint32_t>(std::string(c.text).size()) : 20;
        // Four characters beyond the capacity make the check behind the reply valid even when the
        // buffer is exactly full. With capacity 4, out[4] must still be '~', which also shows that
        // no terminator is added.
        std::string out(c.capacity + 4, '~');
        uint32_t len = c.out ? c.capacity : kUntouched;
        const uint32_t before = len;
        EXPECT_EQ(c.result,
                  DecodeNetFrame(c.text, n, c.out ? &out[0] : nullptr, c.nullLength ? nullptr : &len));
        if (!c.nullLength) {
            EXPECT_EQ(c.stored == kUntouched ? before : c.stored, len);
        }
        EXPECT_EQ(std::string(c.reply), out.substr(0, std::string(c.reply).size()));
        EXPECT_EQ('~', out[std::string(c.reply).size()]) << "nothing written behind the reply";
        EXPECT_EQ(std::string(c.debugLine), capture.Text());
    }
}

// One address and the three parts expected from it, also when the split fails. The trailing
// underscore keeps the expected name part apart from the label of the case.
struct AddressCase {
    const char* name;
    std::wstring address;
    int result;
    std::wstring host, port, name_;
};

// Parts are taken from left to right, and a failure keeps those already split off and empties the
// rest. So "a:1" yields the host but drops the 1, as no second colon ends the port. The limit of
// 1023 characters holds for each part on its own, not for the whole address.
TEST(NetFrame, TheAddressSplitsAtItsFirstTwoColonsIntoPartsThatFitTheWorkBuffer)
{
    const std::wstring fits(1023, L'h');
    const std::wstring tooLong(1024, L'h');
    const AddressCase cases[] = {
        {"host, port, name with colons", L"a:1:b:c", 1, L"a", L"1", L"b:c"},
        {"the placeholder form", L"10.254.0.1:8080:Tonmark7700", 1, L"10.254.0.1", L"8080", L"Tonmark7700"},
        {"an empty port", L"h::n", 1, L"h", L"", L"n"},
        {"all empty", L"::", 1, L"", L"", L""},
        {"one colon: the host only", L"a:1", 0, L"a", L"", L""},
        {"no colon", L"a", 0, L"", L"", L""},
        {"1023-character host", fits + L":1:n", 1, fits, L"1", L"n"},
        {"1024-character host", tooLong + L":1:n", 0, L"", L"", L""},
        {"1024-character port", L"h:" + tooLong + L":n", 0, L"h", L"", L""},
        {"1024-character name", L"h:1:" + tooLong, 0, L"h", L"1", L""},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each part starts as "x", so an expected empty string proves that the call cleared it.
        std::wstring host = L"x", port = L"x", name = L"x";
        EXPECT_EQ(c.result, ParseNetAddress(c.address.c_str(), &host, &port, &name));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.name_, name);
    }
    std::wstring host = L"x", port = L"x", name = L"x";
    EXPECT_EQ(0, ParseNetAddress(nullptr, &host, &port, &name));
    // substr(1) of an untouched "x" is empty, so the sum stays "x". Had the port or name been
    // cleared, substr would throw and the test would fail as well.
    EXPECT_EQ(L"x", host + port.substr(1) + name.substr(1)) << "a null address touches nothing";
}

// The bytes 7F 00 00 01 read as a little-endian number give 0x0100007F. A port is read up to its
// first non-digit, so 80x gives 80, and text without digits gives 0. Without any colon the split
// yields no host, hence kNoAddress even though the text is a valid address.
TEST(NetDeviceAddress, TheSocketAddressIsTheHostAndPortInNetworkOrder)
{
    const struct {
        const wchar_t* path;
        uint32_t address; // as the bytes 1.2.3.4 read in memory order
        uint16_t port;    // host order
    } cases[] = {
        {L"127.0.0.1:8080:Tonmark7700", 0x0100007F, 8080},
        {L"10.254.0.2:65535:x", 0x0200FE0A, 65535},
        {L"127.0.0.1:65536:x", 0x0100007F, 0},
        {L"127.0.0.1:80x:x", 0x0100007F, 80},
        {L"127.0.0.1:port:x", 0x0100007F, 0},
        {L"127.0.0.1::x", 0x0100007F, 0},
        {L"not-an-address:1:x", keydev::netsock::kNoAddress, 1},
        {L"127.0.0.1", keydev::netsock::kNoAddress, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        const keydev::CNetDevice device(c.path);
        EXPECT_EQ(keydev::netsock::kFamilyInet, device.Address().family);
        EXPECT_EQ(c.address, device.Address().address);
        // Reads the port byte by byte, so the check does not depend on the machine's byte order:
        // 8080 is 0x1F90 and must lie in memory as 1F 90.
        const uint8_t* port = reinterpret_cast<const uint8_t*>(&device.Address().port);
        EXPECT_EQ(c.port, port[0] << 8 | port[1]) << "high byte first";
        EXPECT_EQ(std::vector<uint8_t>(8, 0),
                  std::vector<uint8_t>(device.Address().zero, device.Address().zero + 8));
        EXPECT_FALSE(device.IsConnected());
    }
}

// Scan type 29 turns into 38 only when the configured address equals kRawKeyAddress as a whole;
// one character more or less keeps it at 29. Scan type 38 ignores the configured address and
// registers kRawKeyAddress.
TEST(NetDeviceFinder, RegistersItsAddressOnceWithTheTypeItsAddressSelects)
{
    const std::wstring raw = keydev::kRawKeyAddress;
    const struct {
        int scanType;
        std::wstring configured;
        std::wstring registered;
        keydev::DeviceType type;
    } cases[] = {
        {29, L"127.0.0.1:9000:Tonmark7700", L"127.0.0.1:9000:Tonmark7700", 29},
        {29, raw, raw, 38},
        {29, raw + L"0", raw + L"0", 29},
        {29, raw.substr(0, raw.size() - 1), raw.substr(0, raw.size() - 1), 29},
        {38, L"127.0.0.1:9000:Tonmark7700", raw, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.configured));
        // The found paths are shared by the whole process, so each case starts from an empty list,
        // and the test clears it again at its end.
        keydev::ClearFoundDevices();
        const auto finder = keydev::CreateFinderByType(c.scanType, c.configured);
        ASSERT_NE(nullptr, finder);
        EXPECT_EQ(1, finder->Match(L"anything at all"));
        EXPECT_EQ(0, finder->Enumerate());
        EXPECT_EQ(0, finder->Enumerate());
        EXPECT_EQ(std::vector<std::wstring>{c.registered}, keydev::g_foundPaths) << "registered once";
        EXPECT_EQ(c.type, finder->GetDeviceType());
    }
    keydev::ClearFoundDevices();
}

// typeid on a reference to a polymorphic object gives its actual class. The exact comparison
// matters because CNetRawDevice derives from CNetDevice, so a dynamic_cast to CNetDevice would
// accept either one.
TEST(NetDeviceFactory, TypesTwentyNineAndThirtyEightGetTheFramedAndTheRawClass)
{
    const auto framed = keydev::CreateDeviceByType(29, L"127.0.0.1:1:x");
    const auto raw = keydev::CreateDeviceByType(38, L"127.0.0.1:1:x");
    ASSERT_NE(nullptr, framed);
    ASSERT_NE(nullptr, raw);
    const keydev::CKeyDevice& framedDevice = *framed;
    const keydev::CKeyDevice& rawDevice = *raw;
    EXPECT_EQ(typeid(keydev::CNetDevice), typeid(framedDevice));
    EXPECT_EQ(typeid(keydev::CNetRawDevice), typeid(rawDevice));
    EXPECT_EQ(L"127.0.0.1:1:x", raw->Path());
}

// Bad arguments are reported ahead of the missing connection: a null command, a zero length or a
// null length pointer gives CKR_ARGUMENTS_BAD, and only a well-formed call gets 0xFFFF. Close
// returns 0xFFFF each time, so repeating it changes nothing.
TEST(NetDevice, ExchangesAndCloseWithoutAConnectionFailWithNothingSent)
{
    keydev::CNetDevice framed(L"127.0.0.1:1:x");
    keydev::CNetRawDevice raw(L"127.0.0.1:1:x");
    const std::vector<uint8_t> cmd = FromHex("00 84 00 00 04");
    // The cast gives both list elements the same pointer type, which the braced list needs to
    // deduce its own. Both classes are then driven through the base pointer.
    for (keydev::CNetDevice* device : {&framed, static_cast<keydev::CNetDevice*>(&raw)}) {
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(0xFFFFu, device->SendToCOS(cmd.data(), 5, reply, &len, 1000));
        // The failed exchange leaves the caller's capacity of 16 in place, so the same variable
        // can be passed again below.
        EXPECT_EQ(sizeof(reply), len);
        EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device->SendToCOS(nullptr, 5, reply, &len, 1000));
        EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device->SendToCOS(cmd.data(), 0, reply, &len, 1000));
        EXPECT_EQ(keydev::CKR_ARGUMENTS_BAD, device->SendToCOS(cmd.data(), 5, reply, nullptr, 1000));
        EXPECT_EQ(0xFFFFu, device->Close());
        EXPECT_EQ(0xFFFFu, device->Close());
    }
}

} // namespace
