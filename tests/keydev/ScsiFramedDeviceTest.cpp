// The framed CD-ROM device against the simulated key: the command blocks that carry the
// length they move, the frame around every command and reply, the reply frames that are
// refused, the long commands that the 8-bit lengths cannot carry, GET RESPONSE chaining
// over frames, nothing kept for GetLastApdu, and the transport contract of its exchange.
#include "LogCapture.h"
#include "SimulatedScsiHarness.h"
#include "doubles/SimulatedKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keydev/ScsiFramedDevice.h"

using keydev::APDU_E_TRANSPORT;
using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DATA_INVALID;
using keydev::CKR_DEVICE_ERROR;
using keydev::CScsiFramedDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Several calls below pass this with a literal length of 5, and the expected frames contain 05 for
// it. A change in its size has to be made in all those places.
const Bytes kCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

CSimulatedKey::Applet Answer(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

// The header of a pass-through request (the data area starts at 80) with this command
// block, direction and transfer length, and 3000 seconds.
Bytes RequestHeader(const std::string& cdb, const std::string& dataIn, const std::string& transfer)
{
    // The command block follows 28 bytes of fixed fields, which is why a later test finds the
    // block's length byte at 28 + 2. The caller adds what belongs behind offset 80.
    Bytes bytes = FromHex("2C 00 00 00 01 00 0A 18 | " + dataIn + " 00 00 00 | " + transfer +
                          " | B8 0B 00 00 | 50 00 00 00 | 30 00 00 00 | " + cdb);
    bytes.resize(80, 0x00);
    return bytes;
}

// TearDown turns the violations recorded by m_key into failures after each test. It does not see
// the keys that some tests build for themselves.
class ScsiFramedDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // With true the key takes the command out of its frame; with false, as one test below sets
        // it, it takes the bytes as they come. The choice has to be made before the first
        // exchange.
        m_key.UseBlocks(SimBlocks::Framed, true);
        ASSERT_EQ(0u, m_device.Open());
    }
    void TearDown() override
    {
        for (const std::string& v : m_key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }

    // Enters at the level that does the framing: Transmit puts the frame around the command and
    // takes the reply out of its own, while SendToCOS moves the bytes it is given.
    uint16_t Transmit(const Bytes& cmd, uint8_t* resp, uint32_t* respLen)
    {
        return m_device.Transmit(cmd.data(), static_cast<uint32_t>(cmd.size()), resp, respLen, 0,
                                 kDeviceTimeoutMs);
    }

    // The key comes first because the device is constructed from it and must be destroyed before
    // it.
    CSimulatedKey m_key;
    CScsiFramedDevice m_device{m_key.Path().c_str(), m_key};
};

TEST_F(ScsiFramedDeviceTest, AFiveByteCommandGoesAsAnEightByteFrameUnderBlocksThatCarryTheFrameLength)
{
    CLogCapture capture;
    m_key.SetApplet(Answer(FromHex("11 22 90 00")));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, Transmit(kCommand, reply, &len));
    EXPECT_EQ("11 22 90 00", ToHex(reply, len));

    // The third byte of both command blocks is 08, the length of the command's frame: 3 bytes in
    // front and 5 of command. The read block repeats it, although its transfer length asks for
    // 4160 bytes.
    Bytes write = RequestHeader("FA 3A 08 00 00 00 00 00 00 00", "00", "08 00 00 00");
    // The third byte of the frame is the length of the command alone, 05, and not the 08 of the
    // whole frame.
    const Bytes frame = FromHex("43 00 05 80 FC 02 00 04");
    write.insert(write.end(), frame.begin(), frame.end());
    Bytes read = RequestHeader("FA 08 08 00 00 00 00 00 00 00", "01", "40 10 00 00");
    read.resize(4240, 0x00);
    const auto& requests = m_key.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(ToHex(write), ToHex(requests[0].bytes));
    EXPECT_EQ(ToHex(read), ToHex(requests[1].bytes));
    ASSERT_EQ(1u, m_key.Exchanges().size());
    EXPECT_EQ(kCommand, m_key.Exchanges()[0].apdu) << "the key took the command out of its frame";
    EXPECT_TRUE(capture.Writes().empty()) << "the exchange writes no trace or debug line";
}

// A reply frame also has three bytes in front, the third being its length. A length below 2, or
// beyond the bytes that came, is refused as a transport error. A length that is merely too small
// is believed: 2 in front of 11 22 90 00 yields 11 22, and the status word is lost.
TEST_F(ScsiFramedDeviceTest, TheReplyComesOutOfItsFrameAsFarAsTheFrameHoldsIt)
{
    // Stands for "do not override" in the input fields and for "unchanged" in the expected length.
    // No row uses this value as a real length.
    const uint32_t kNone = UINT32_MAX;
    const struct {
        const char* name;
        Bytes reply;       // what the card answers
        uint32_t announce; // the frame's length byte in place of the reply's
        // For a reply of four bytes the frame has 3 + 4 = 7. Moving 6 loses its last byte, and
        // moving 2 loses even the length byte.
        uint32_t moved;    // the driver's transfer length in place of the frame's
        uint32_t capacity;
        bool nullReply;
        uint16_t result;
        // A transport error leaves the caller's length alone, while a short or null buffer sets it
        // to the size needed, 5 in those rows.
        uint32_t length; // kNone: left as it was
        std::string bytes;
    } cases[] = {
        {"status word only", FromHex("90 00"), kNone, kNone, 16, false, 0, 2, "90 00"},
        {"data and status word", FromHex("11 22 33 61 05"), kNone, kNone, 16, false, 0, 5, "11 22 33 61 05"},
        {"reply exactly as long as the capacity", FromHex("11 22 90 00"), kNone, kNone, 4, false, 0, 4,
         "11 22 90 00"},
        {"a frame length below the bytes that came", FromHex("11 22 90 00"), 2, kNone, 16, false, 0, 2,
         "11 22"},
        {"empty reply: length 0", Bytes(), kNone, kNone, 16, false, APDU_E_TRANSPORT, kNone, ""},
        {"one byte: length 1", FromHex("6D"), kNone, kNone, 16, false, APDU_E_TRANSPORT, kNone, ""},
        {"a frame length beyond the bytes that came", FromHex("90 00"), 3, kNone, 16, false, APDU_E_TRANSPORT,
         kNone, ""},
        {"a frame cut short by the driver", FromHex("11 22 90 00"), kNone, 6, 16, false, APDU_E_TRANSPORT,
         kNone, ""},
        {"a frame of its first two bytes only", FromHex("11 22 90 00"), kNone, 2, 16, false, APDU_E_TRANSPORT,
         kNone, ""},
        {"capacity one byte short", FromHex("11 22 33 90 00"), kNone, kNone, 4, false, CKR_BUFFER_TOO_SMALL,
         5, ""},
        {"null reply buffer", FromHex("11 22 33 90 00"), kNone, kNone, 16, true, CKR_BUFFER_TOO_SMALL, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Framed, true);
        key.SetApplet(Answer(c.reply));
        if (c.announce != kNone)
            key.AnnounceNextLength(c.announce);
        if (c.moved != kNone)
            key.ReportNextLength(c.moved);
        CScsiFramedDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());

        const uint32_t kGuard = 8;
        // The device is told only the capacity; the eight bytes behind it, filled with A5 like the
        // rest, show up a write past the end.
        std::vector<uint8_t> buffer(c.capacity + kGuard, 0xA5);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.result, device.Transmit(kCommand.data(), 5, c.nullReply ? nullptr : buffer.data(), &len,
                                            0, kDeviceTimeoutMs));
        EXPECT_EQ(c.length == kNone ? c.capacity : c.length, len);
        const Bytes expected = FromHex(c.bytes);
        // In the refusal rows nothing is expected, so this compares two empty strings and the next
        // check covers the whole buffer: for a capacity of 4, all 12 bytes must still be A5.
        EXPECT_EQ(c.bytes, ToHex(buffer.data(), expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer.size() - expected.size(), 0xA5),
                  std::vector<uint8_t>(buffer.begin() + expected.size(), buffer.end()))
            << "nothing written behind the reply";
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }
}

TEST_F(ScsiFramedDeviceTest, BadArgumentsAndCommandsTooLongForTheLengthBytesSendNothing)
{
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    // The frame adds 3 bytes, so 253 makes 256, which does not fit in eight bits, while 252 makes
    // 255, which does.
    const Bytes tooLong(253, 0x5A);
    const struct {
        const char* name;
        const uint8_t* cmd;
        uint32_t cmdLen;
        uint32_t* respLen;
        uint16_t result;
    } cases[] = {
        {"null command", nullptr, 5, &len, CKR_ARGUMENTS_BAD},
        {"empty command", kCommand.data(), 0, &len, CKR_ARGUMENTS_BAD},
        {"null reply length", kCommand.data(), 5, nullptr, CKR_ARGUMENTS_BAD},
        {"253 bytes: a frame of 256", tooLong.data(), 253, &len, CKR_DATA_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, m_device.Transmit(c.cmd, c.cmdLen, reply, c.respLen, 0, kDeviceTimeoutMs));
        // All rows share this length, so it must still be 16 for the next row to start from the
        // same state.
        EXPECT_EQ(sizeof(reply), len);
    }
    EXPECT_TRUE(m_key.Requests().empty());

    // The longest command: a frame of 255 bytes under blocks that carry FF.
    m_key.SetApplet(Answer(FromHex("90 00")));
    const Bytes longest(252, 0x5A);
    ASSERT_EQ(0u, Transmit(longest, reply, &len));
    ASSERT_EQ(2u, m_key.Requests().size());
    // The block begins at offset 28 and its third byte is the frame's length, 255. The frame's own
    // third byte, checked next, is the command's length, 252 or FC.
    EXPECT_EQ(0xFF, m_key.Requests()[0].bytes[28 + 2]);
    EXPECT_EQ(0xFC, m_key.Exchanges()[0].wire[2]);
    EXPECT_EQ(longest, m_key.Exchanges()[0].apdu);
}

TEST_F(ScsiFramedDeviceTest, TheExchangeRefusesWhatItsLengthByteCannotCarry)
{
    // SendToCOS adds no frame, so the key is set to take plain bytes. Only the block's length byte
    // limits the command here: 255 passes and 256 does not, three bytes more than Transmit can
    // take.
    m_key.UseBlocks(SimBlocks::Framed, false);
    m_key.SetApplet(Answer(FromHex("90 00")));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(CKR_DATA_INVALID,
              m_device.SendToCOS(Bytes(256, 0x5A).data(), 256, reply, &len, kDeviceTimeoutMs));
    EXPECT_TRUE(m_key.Requests().empty());
    EXPECT_EQ(0u, m_device.SendToCOS(Bytes(255, 0x5A).data(), 255, reply, &len, kDeviceTimeoutMs));
    EXPECT_EQ("90 00", ToHex(reply, len));
}

TEST_F(ScsiFramedDeviceTest, ATransportFailureComesUpAsTheExchangesOwnResult)
{
    // Transmit returns 16 bits, so the 32-bit results of the exchange are narrowed in the same way
    // before they are compared. In the second row 2046 + 3 makes a frame of 2049 bytes, one more
    // than the inner buffer holds.
    const struct {
        const char* name;
        bool silent;
        uint32_t replySize; // a reply beyond the 2048-byte buffer of Transmit
        uint16_t result;
    } cases[] = {
        {"a key that does not answer", true, 2, static_cast<uint16_t>(CKR_DEVICE_ERROR)},
        {"a reply frame larger than 2048 bytes", false, 2046, static_cast<uint16_t>(CKR_BUFFER_TOO_SMALL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Framed, true);
        key.SetApplet(Answer(Bytes(c.replySize, 0x90)));
        if (c.silent)
            key.GoSilent();
        CScsiFramedDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(c.result, device.Transmit(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
        // The length stays at 16 even for CKR_BUFFER_TOO_SMALL, because it was the inner buffer
        // that was too short. Only a short caller's buffer gets the needed size back.
        EXPECT_EQ(sizeof(reply), len);
    }
}

TEST_F(ScsiFramedDeviceTest, A61xxChainIsFetchedWithFramedGetResponseAndNothingIsKept)
{
    const Bytes data = FromHex("01 02 03 04 05 06 07 08 09 0A");
    Bytes answer = data;
    answer.push_back(0x90);
    answer.push_back(0x00);
    m_key.SetApplet(Answer(answer));
    // The first reply keeps four of the ten data bytes and announces the other six as 61 06.
    m_key.SplitRepliesAfter(4);

    uint8_t reply[64];
    uint32_t len = sizeof(reply);
    // TransmitApdu follows the chain itself, whereas Transmit hands a 61 status back, as the row
    // with 61 05 above shows. The result joins 4 + 6 data bytes and the final 90 00; the 61 06
    // between them is gone.
    ASSERT_EQ(0u, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(answer), ToHex(reply, len));

    const auto& exchanges = m_key.Exchanges();
    ASSERT_EQ(2u, exchanges.size());
    EXPECT_EQ("43 00 05 80 FC 02 00 04", ToHex(exchanges[0].wire));
    EXPECT_EQ("01 02 03 04 61 06", ToHex(exchanges[0].reply));
    EXPECT_EQ("43 00 05 00 C0 00 00 06", ToHex(exchanges[1].wire));

    // Starting from 99 shows that the zeros expected below were written by the call.
    uint32_t lastCmd = 99;
    uint32_t lastReply = 99;
    EXPECT_EQ(0, m_device.GetLastApdu(nullptr, &lastCmd, nullptr, &lastReply));
    EXPECT_EQ(0u, lastCmd) << "the framed exchange keeps no copy";
    EXPECT_EQ(0u, lastReply);
}

// The command goes to the exchange as given, unframed.
TEST(ScsiFramedDeviceContract, KeepsTheTransportContract)
{
    CSimulatedScsiHarness<CScsiFramedDevice> harness(SimBlocks::Framed);
    transport_contract::Run(harness);
}

} // namespace
