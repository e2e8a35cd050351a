// The SCSI pass-through exchange against the simulated key: the request bytes of both
// phases, the time-out field, the retries and their waits, the debug lines, the reply
// handling of the transport contract and the refusal of commands that do not fit.
#include "LogCapture.h"
#include "SimulatedScsiHarness.h"
#include "doubles/SimulatedKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keydev/ScsiDevice.h"

using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using keydev::CScsiDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const Bytes kSignatureCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

// The returned function holds its own copy of the reply and ignores the command, so it gives the
// same bytes to whatever arrives, even after the argument is gone.
CSimulatedKey::Applet Answer(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

// Counts log writes, not occurrences: a write that holds the text twice adds one. The tests
// compare the result with an exact number, so a missing line and a surplus line both fail.
size_t CountWrites(const CLogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (const std::string& w : capture.Writes())
        n += w.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Gives a test one simulated key and one device already opened on it. Violations the key has
// recorded become failures only where the test body calls ExpectWellFormed.
class ScsiDeviceTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test of this fixture starts
    // on a device that did not open.
    void SetUp() override { ASSERT_EQ(0u, m_device.Open()); }

    uint32_t Send(const Bytes& cmd, uint8_t* resp, uint32_t* respLen, uint32_t timeoutMs = kDeviceTimeoutMs)
    {
        return m_device.SendToCOS(cmd.data(), static_cast<uint32_t>(cmd.size()), resp, respLen, timeoutMs);
    }

    void ExpectWellFormed()
    {
        for (const std::string& v : m_key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }

    // The key has to stay declared before the device: members are built in this order, and the
    // device's initialiser already uses the key and its path. Destruction runs the other way, so
    // the device goes first.
    CSimulatedKey m_key;
    CScsiDevice m_device{m_key.Path().c_str(), m_key};
};

TEST_F(ScsiDeviceTest, BothPhasesOfAFiveByteCommandCarryTheGoldenRequestBytes)
{
    m_key.SetApplet(Answer(FromHex("11 22 33 44 90 00")));
    uint8_t reply[64];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, Send(kSignatureCommand, reply, &len));
    EXPECT_EQ("11 22 33 44 90 00", ToHex(reply, len));

    // Length 44, TargetId 1, CdbLength 10, SenseInfoLength 24, DataIn, the transfer
    // length, 3000 seconds, data at 80, sense at 48, FF "VOLSK" 00 00 00 55; zeros up to
    // the data area at offset 80.
    auto header = [](const std::string& dataIn, const std::string& transfer) {
        Bytes bytes = FromHex("2C 00 00 00 01 00 0A 18 | " + dataIn + " 00 00 00 | " + transfer +
                              " | B8 0B 00 00 | 50 00 00 00 | 30 00 00 00 | FF 56 4F 4C 53 4B 00 00 00 55");
        // The fields above end after 38 bytes, 28 in front of the command block and 10 in it.
        // Filling up to 80 makes the unused sense area part of the comparison.
        bytes.resize(80, 0x00);
        return bytes;
    };
    Bytes write = header("00", "05 00 00 00");
    write.insert(write.end(), kSignatureCommand.begin(), kSignatureCommand.end());
    // Both phases carry the same command block; the direction byte and the transfer length tell
    // them apart. 40 10 00 00 is little-endian for 0x1040, or 4160, so the whole read request is
    // 80 + 4160 = 4240 bytes.
    Bytes read = header("01", "40 10 00 00");
    read.resize(4240, 0x00);

    const auto& requests = m_key.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(85u, requests[0].outSize);
    EXPECT_EQ(ToHex(write), ToHex(requests[0].bytes));
    EXPECT_EQ(4240u, requests[1].outSize);
    EXPECT_EQ(ToHex(read), ToHex(requests[1].bytes));
    ExpectWellFormed();
}

TEST_F(ScsiDeviceTest, TimeOutValueIsTheTimeOutInWholeSeconds)
{
    // The seconds are rounded down, not to the nearest: 1999 gives 1, and 999 gives 0.
    const struct {
        uint32_t timeoutMs;
        uint32_t seconds;
    } cases[] = {{3000000, 3000}, {999, 0}, {1000, 1}, {1999, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        CSimulatedKey key;
        CScsiDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, device.SendToCOS(kSignatureCommand.data(), 5, reply, &len, c.timeoutMs));
        // One value for the write phase and one for the read. The key is new for this case, so the
        // list holds nothing from earlier ones.
        EXPECT_EQ(std::vector<uint32_t>(2, c.seconds), key.TimeOutValues());
    }
}

// One row: the first attempts of one phase fail, as many as "failures" says, and the remaining
// fields state what must follow. Waits lie between attempts, so giving up after ten failed writes
// leaves nine of them, and after five failed reads four.
struct RetryCase {
    const char* name;
    CSimulatedKey::Phase phase;
    uint32_t failures;
    uint32_t result;
    std::vector<uint32_t> sleeps;
    size_t sendLines;
    // A failed read is logged at each attempt and once more when the phase gives up: four failures
    // give 4 lines, five give 5 + 1 = 6. Failed writes leave no line until the tenth ends the
    // phase.
    size_t recvLines;
    // True once the write phase got through, even if the reply could not be fetched. Five failed
    // reads therefore still count as one exchange at the key.
    bool reachedKey;
};

TEST(ScsiDeviceRetries, FailedAttemptsAreRepeatedAfterTheirWaitsUpToTheLimitOfEachPhase)
{
    using Phase = CSimulatedKey::Phase;
    const std::vector<uint32_t> none;
    const RetryCase cases[] = {
        {"one failed write", Phase::Write, 1, 0, {10000}, 0, 0, true},
        {"nine failed writes", Phase::Write, 9, 0, std::vector<uint32_t>(9, 10000), 0, 0, true},
        {"ten failed writes", Phase::Write, 10, CKR_DEVICE_ERROR, std::vector<uint32_t>(9, 10000), 1, 0,
         false},
        {"one failed read", Phase::Read, 1, 0, {10}, 0, 1, true},
        {"four failed reads", Phase::Read, 4, 0, std::vector<uint32_t>(4, 10), 0, 4, true},
        {"five failed reads", Phase::Read, 5, CKR_DEVICE_ERROR, std::vector<uint32_t>(4, 10), 0, 6, true},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture capture;
        CSimulatedKey key;
        key.SetApplet(Answer(FromHex("90 00")));
        key.FailAttempts(0, c.phase, c.failures, 0x1F);
        CScsiDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(c.result, device.SendToCOS(kSignatureCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
        EXPECT_EQ(c.sleeps, key.Sleeps());
        EXPECT_EQ(c.sendLines, CountWrites(capture, "Send: CKR_DEVICE_ERROR 1f"));
        EXPECT_EQ(c.recvLines, CountWrites(capture, "Recv: CKR_DEVICE_ERROR 1f"));
        EXPECT_EQ(c.reachedKey ? 1u : 0u, key.Exchanges().size());
        if (c.phase == Phase::Write && c.result != 0) {
            // Byte 8 of a request is its direction: 0 for the write phase, 1 for the read phase.
            for (const CSimulatedKey::Request& r : key.Requests())
                EXPECT_EQ(0u, r.bytes[8]) << "no read after the write phase failed";
        }
        if (c.result == 0) {
            EXPECT_EQ("90 00", ToHex(reply, len));
        }
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << v;
    }
}

TEST_F(ScsiDeviceTest, DebugLinesCarryThePrefixAndTheTraceSpansTheCall)
{
    CLogCapture capture;
    m_key.FailAttempts(0, CSimulatedKey::Phase::Read, 1, 0x45D);
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, Send(kSignatureCommand, reply, &len));
    const auto& writes = capture.Writes();
    // The three writes are the entry trace, one line for the single failed read, and the exit
    // trace. The error 0x45D must appear as 45d, in lower case and without a prefix.
    ASSERT_EQ(3u, writes.size());
    EXPECT_NE(std::string::npos, writes[0].find("FUNC -> SendToCOS()"));
    EXPECT_EQ(ThreadPrefix() + "Recv: CKR_DEVICE_ERROR 45d", writes[1]);
    EXPECT_NE(std::string::npos, writes[2].find("FUNC <- SendToCOS()"));
}

TEST_F(ScsiDeviceTest, NullReplyLengthStillDeliversTheCommandThenFails)
{
    CLogCapture capture;
    m_key.SetApplet(Answer(FromHex("90 00")));
    uint8_t reply[16];
    // The missing length is reported only after the exchange, so this CKR_ARGUMENTS_BAD does not
    // mean that the key was left alone: it has already carried out the command.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Send(kSignatureCommand, reply, nullptr));
    ASSERT_EQ(1u, m_key.Exchanges().size());
    EXPECT_EQ(kSignatureCommand, m_key.Exchanges()[0].apdu);
    EXPECT_EQ(2u, m_key.Requests().size()) << "both phases ran";
    EXPECT_EQ(1u, CountWrites(capture, "Recv: CKR_ARGUMENTS_BAD"));
}

TEST_F(ScsiDeviceTest, ShortCapacityWritesItsDebugLine)
{
    CLogCapture capture;
    m_key.SetApplet(Answer(FromHex("01 02 03 90 00")));
    uint8_t reply[4];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, Send(kSignatureCommand, reply, &len));
    // The length comes back as the size the reply needs, 5, and not as the capacity of 4 that was
    // passed in.
    EXPECT_EQ(5u, len);
    EXPECT_EQ(1u, CountWrites(capture, "Recv: CKR_BUFFER_TOO_SMALL"));
}

TEST_F(ScsiDeviceTest, CommandLongerThanTheDataAreaIsRefusedBeforeAnythingIsSent)
{
    m_key.SetApplet(Answer(FromHex("90 00")));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    // The longest command that fits is 16896 bytes. One byte more is refused before the first
    // request, and the length keeps its 16, which the second Send then uses as its capacity.
    const Bytes tooLong(16897, 0x5A);
    EXPECT_EQ(CKR_ARGUMENTS_BAD, Send(tooLong, reply, &len));
    EXPECT_TRUE(m_key.Requests().empty());
    EXPECT_EQ(sizeof(reply), len);

    const Bytes longest(16896, 0x5A);
    EXPECT_EQ(0u, Send(longest, reply, &len));
    ASSERT_EQ(1u, m_key.Exchanges().size());
    EXPECT_EQ(longest, m_key.Exchanges()[0].wire);
    ExpectWellFormed();
}

TEST(ScsiDeviceClosed, ExchangeOnADeviceThatIsNotOpenFailsAfterTheBoundedWriteAttempts)
{
    CSimulatedKey key;
    CScsiDevice device(key.Path().c_str(), key);
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(CKR_DEVICE_ERROR, device.SendToCOS(kSignatureCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
    // Without Open the write phase still makes its ten attempts, with nine waits between them. Ten
    // requests in all also means that no read was tried.
    EXPECT_EQ(std::vector<uint32_t>(9, 10000), key.Sleeps());
    EXPECT_EQ(10u, key.Requests().size());
}

TEST(ScsiDeviceContract, KeepsTheTransportContract)
{
    CSimulatedScsiHarness<CScsiDevice> harness;
    transport_contract::Run(harness);
}

} // namespace
