// The direct pass-through device against the simulated key: the 76-byte requests of the
// write and the two reads, the length header that decides whether a second read follows,
// the time-out that is always 300 seconds, the argument checks and short buffers, the
// failed calls that are not repeated, and the transport contract. Its requests carry
// 4-byte buffer addresses, which only a 32-bit process has: these tests run under Wine
// alone.
#include "../TransportContract.h"
#include "doubles/SimulatedKey.h"
#include "doubles/SimulatedKeyRack.h"
#include "doubles/TestKeyMaterial.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/ScsiDirectDevice.h"

using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DEVICE_ERROR;
using keydev::CKR_DEVICE_MEMORY;
using keydev::CScsiDirectDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Stops a 64-bit build here, where an address would not fit the four bytes that the requests
// reserve for it.
static_assert(sizeof(void*) == 4, "the direct requests carry 32-bit addresses");

const Bytes kCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};

// Gives the same reply to whatever command arrives; the bytes are captured by value.
CSimulatedKey::Applet Answer(const Bytes& reply)
{
    return [reply](const Bytes&) { return reply; };
}

// Reads four bytes, lowest first: 2C 01 00 00 gives 300. Each byte is widened before its shift so
// that a high top byte does not run into the sign bit of an int.
uint32_t Le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Writes an address as hex text in the byte order of the request, lowest byte first: 0x0012FF40
// becomes 40 FF 12 00.
std::string Address(const void* p)
{
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    char text[16];
    std::snprintf(text, sizeof(text), "%02X %02X %02X %02X", a & 0xFF, a >> 8 & 0xFF, a >> 16 & 0xFF,
                  a >> 24);
    return text;
}

// Length 44, TargetId 1, CdbLength 6, SenseInfoLength 24, the direction, the transfer
// length, 300 seconds, the buffer's address, sense at 44, the block, zeros to 76.
Bytes Request(const std::string& dataIn, uint32_t transfer, const void* buffer, uint8_t opcode)
{
    // Prints just two bytes of the transfer length and fixes the upper two at 00, so this helper
    // holds for transfers below 65536 bytes.
    char length[16];
    std::snprintf(length, sizeof(length), "%02X %02X 00 00", transfer & 0xFF, transfer >> 8);
    Bytes bytes = FromHex("2C 00 00 00 01 00 06 18 | " + dataIn + " 00 00 00 | " + length +
                          " | 2C 01 00 00 | " + Address(buffer) + " | 2C 00 00 00");
    // The fields above take 28 bytes, so the opcode lands at offset 28, where the tests look for
    // it. On the way the transfer length is at offset 12 and the buffer address at 20.
    bytes.push_back(opcode);
    bytes.resize(76, 0x00);
    return bytes;
}

// Turns each breach of the request format that the key noted into a test failure of its own.
void ExpectWellFormed(const CSimulatedKey& key)
{
    for (const std::string& v : key.Violations())
        ADD_FAILURE() << "simulated key: " << v;
}

// Opens a device on a key set to direct blocks before each test and checks the key's notes after
// it. m_device is built from m_key, so it has to be declared after it.
class ScsiDirectDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_key.UseBlocks(SimBlocks::Direct);
        ASSERT_EQ(0u, m_device.Open());
    }
    void TearDown() override { ExpectWellFormed(m_key); }

    CSimulatedKey m_key;
    CScsiDirectDevice m_device{m_key.Path().c_str(), m_key};
};

TEST_F(ScsiDirectDeviceTest, TheWriteTakesTheCommandFromTheCallersBufferAndTheReadsFillTheDevicesOwn)
{
    m_key.SetApplet(Answer(FromHex("11 22 33 90 00")));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0u, m_device.SendToCOS(kCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
    EXPECT_EQ("11 22 33 90 00", ToHex(reply, len));

    const auto& requests = m_key.Requests();
    ASSERT_EQ(3u, requests.size());
    for (const auto& r : requests)
        EXPECT_EQ(76u, r.outSize);
    EXPECT_EQ(ToHex(Request("00", 5, kCommand.data(), 0xF1)), ToHex(requests[0].bytes))
        << "the command goes straight from the caller's bytes";
    // The device's own buffer is not known to the test, so its address is taken from the first
    // read and then required in the second read as well.
    const uint32_t own = Le32(requests[1].bytes, 20);
    EXPECT_NE(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reply)), own);
    const void* buffer = reinterpret_cast<const void*>(static_cast<uintptr_t>(own));
    EXPECT_EQ(ToHex(Request("01", 4, buffer, 0xF2)), ToHex(requests[1].bytes));
    // The second read asks for 7 bytes: the 2-byte length header and the 5 bytes of reply. It
    // fetches the reply from the start, including what the first read already brought.
    EXPECT_EQ(ToHex(Request("01", 7, buffer, 0xF2)), ToHex(requests[2].bytes));
    EXPECT_EQ(kCommand, m_key.Exchanges()[0].wire);
}

// The first read takes 4 bytes, the header and up to two reply bytes. A length of 2 is complete
// with that; 3 needs a second read of 3 + 2 = 5 bytes and 255 one of 257. Lengths 0, 1 and 256 are
// refused right after the first read.
TEST(ScsiDirectDevice, TheLengthHeaderDecidesTheSecondReadAndIsRefusedOutsideTwoTo255)
{
    const struct {
        uint32_t length; // what the key's header says, with as many reply bytes
        uint32_t result;
        std::vector<uint32_t> transfers; // DataTransferLength asked for by each call
    } cases[] = {
        {0, CKR_DEVICE_MEMORY, {5, 4}}, {1, CKR_DEVICE_MEMORY, {5, 4}},   {2, 0, {5, 4}}, {3, 0, {5, 4, 5}},
        {255, 0, {5, 4, 257}},          {256, CKR_DEVICE_MEMORY, {5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Direct);
        const Bytes answer = transport_contract::Pattern(c.length);
        key.SetApplet(Answer(answer));
        CScsiDirectDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        // 300 bytes exceed the longest reply in the table, so a short buffer cannot be the cause
        // of a failure here.
        std::vector<uint8_t> reply(300, 0xA5);
        uint32_t len = 300;
        EXPECT_EQ(c.result, device.SendToCOS(kCommand.data(), 5, reply.data(), &len, kDeviceTimeoutMs));

        const auto& requests = key.Requests();
        ASSERT_EQ(c.transfers.size(), requests.size()) << "control calls";
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(i == 0 ? 0xF1 : 0xF2, requests[i].bytes[28]);
            EXPECT_EQ(c.transfers[i], Le32(requests[i].bytes, 12));
        }
        if (c.result == 0) {
            EXPECT_EQ(c.length, len);
            EXPECT_EQ(ToHex(answer), ToHex(reply.data(), len));
        } else {
            // A refused header leaves both the caller's length and the buffer as they were.
            EXPECT_EQ(300u, len);
            EXPECT_EQ(std::vector<uint8_t>(300, 0xA5), reply);
        }
        EXPECT_TRUE(key.Sleeps().empty());
        ExpectWellFormed(key);
    }
}

TEST(ScsiDirectDevice, EveryRequestCarriesThreeHundredSecondsWhateverTheTimeOut)
{
    for (uint32_t timeoutMs : {1u, 3000000u, 0u}) {
        SCOPED_TRACE(timeoutMs);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Direct);
        key.SetApplet(Answer(FromHex("11 22 90 00")));
        CScsiDirectDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0u, device.SendToCOS(kCommand.data(), 5, reply, &len, timeoutMs));
        // Four bytes of reply need the second read, so there are three requests, and each must
        // carry 300.
        EXPECT_EQ(std::vector<uint32_t>(3, 300), key.TimeOutValues());
    }
}

// One case after another runs on the same device, and the checks after the loop show that none of
// them sent a request or changed a length.
TEST_F(ScsiDirectDeviceTest, BadArgumentsSendNothing)
{
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    uint32_t none = 0;
    const struct {
        const char* name;
        const uint8_t* cmd;
        uint32_t cmdLen;
        uint8_t* resp;
        uint32_t* respLen;
    } cases[] = {
        {"null command", nullptr, 5, reply, &len},
        {"empty command", kCommand.data(), 0, reply, &len},
        {"null reply buffer", kCommand.data(), 5, nullptr, &len},
        {"null reply length", kCommand.data(), 5, reply, nullptr},
        {"capacity 0", kCommand.data(), 5, reply, &none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CKR_ARGUMENTS_BAD,
                  m_device.SendToCOS(c.cmd, c.cmdLen, c.resp, c.respLen, kDeviceTimeoutMs));
    }
    EXPECT_TRUE(m_key.Requests().empty());
    EXPECT_EQ(sizeof(reply), len);
    EXPECT_EQ(0u, none);
}

// The reply has 8 bytes: capacities 7 and 1 are too small and 8 fits exactly. The length becomes 8
// in all three cases, so a caller can try again with a buffer of the right size.
TEST(ScsiDirectDevice, AShortCapacityLearnsTheLengthAndKeepsItsBytes)
{
    const Bytes answer = FromHex("01 02 03 04 05 06 90 00");
    for (uint32_t capacity : {7u, 1u, 8u}) {
        SCOPED_TRACE(capacity);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Direct);
        key.SetApplet(Answer(answer));
        CScsiDirectDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        const uint32_t kGuard = 16;
        // The guard bytes behind the capacity reveal a copy that goes past it, and in the short
        // cases the whole buffer must keep its fill.
        std::vector<uint8_t> reply(capacity + kGuard, 0xA5);
        uint32_t len = capacity;
        const uint32_t r = device.SendToCOS(kCommand.data(), 5, reply.data(), &len, kDeviceTimeoutMs);
        EXPECT_EQ(8u, len);
        if (capacity < 8) {
            EXPECT_EQ(CKR_BUFFER_TOO_SMALL, r);
            EXPECT_EQ(std::vector<uint8_t>(capacity + kGuard, 0xA5), reply);
        } else {
            EXPECT_EQ(0u, r);
            EXPECT_EQ(ToHex(answer), ToHex(reply.data(), 8));
            EXPECT_EQ(std::vector<uint8_t>(kGuard, 0xA5),
                      std::vector<uint8_t>(reply.begin() + 8, reply.end()));
        }
        ExpectWellFormed(key);
    }
}

TEST(ScsiDirectDevice, AFailedControlCallIsTheResultAtOnce)
{
    using Phase = CSimulatedKey::Phase;
    // readsPassing lets that many reads succeed before the failure, so 1 moves it from the length
    // read to the reply read. calls includes the call that failed.
    const struct {
        const char* name;
        Phase phase;
        uint32_t readsPassing;
        size_t calls;
    } cases[] = {
        {"the write", Phase::Write, 0, 1},
        {"the length read", Phase::Read, 0, 2},
        {"the reply read", Phase::Read, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedKey key;
        key.UseBlocks(SimBlocks::Direct);
        // Four bytes of reply do not fit the first read beside the header, so the third call, the
        // reply read, takes place.
        key.SetApplet(Answer(transport_contract::Pattern(4)));
        key.FailAttempts(0, c.phase, 1, 0x1F, c.readsPassing);
        CScsiDirectDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        uint8_t reply[16];
        uint32_t len = sizeof(reply);
        EXPECT_EQ(CKR_DEVICE_ERROR, device.SendToCOS(kCommand.data(), 5, reply, &len, kDeviceTimeoutMs));
        EXPECT_EQ(sizeof(reply), len);
        EXPECT_EQ(c.calls, key.Requests().size()) << "no second attempt";
        EXPECT_TRUE(key.Sleeps().empty());
        ExpectWellFormed(key);
    }
}

// The transport contract: a reply of fewer than 2 bytes is a bad length header, and a
// null reply buffer is a bad argument.
class CDirectHarness : public CTransportHarness {
  public:
    // The device goes first, as it was built on the old key, which the next line replaces.
    void Reset() override
    {
        m_device.reset();
        m_key.reset(new CSimulatedKey);
        m_key->UseBlocks(SimBlocks::Direct);
        m_device.reset(new CScsiDirectDevice(m_key->Path().c_str(), *m_key));
        ASSERT_EQ(0u, m_device->Open());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override { m_key->SetApplet(Answer(reply)); }
    // The header says the length; no bytes follow it.
    void PeerClaims(uint32_t length) override
    {
        // The applet returns nothing while the header is made to state the given length.
        PeerAnswers(Bytes());
        m_key->AnnounceNextLength(length);
    }
    void PeerClaimsMoreThanItSends() override
    {
        // 37 bytes are there, but the header announces 50.
        PeerAnswers(transport_contract::Pattern(37));
        m_key->AnnounceNextLength(50);
    }
    void PeerIsSilent() override { m_key->GoSilent(); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        return m_device->SendToCOS(cmd, cmdLen, resp, respLen, kDeviceTimeoutMs);
    }
    // The largest length the header may state; 256 is already refused.
    uint32_t LargestReply() const override { return 255; }
    bool NullReplyAsksLength() const override { return false; }
    // An empty reply means a header of 0, which this device refuses.
    uint32_t EmptyReplyResult() const override { return CKR_DEVICE_MEMORY; }
    uint64_t WaitedMs() const override { return m_key->SleptMs(); }
    // The waiting is what the key recorded as sleep, not time on the clock, and a bound of 0 means
    // that the device may not sleep at all, not even when the key is silent.
    uint64_t WaitBoundMs() const override { return 0; }
    void CheckPeer() override { ExpectWellFormed(*m_key); }

  private:
    std::unique_ptr<CSimulatedKey> m_key;
    std::unique_ptr<CScsiDirectDevice> m_device;
};

TEST(ScsiDirectDeviceContract, KeepsTheTransportContract)
{
    CDirectHarness harness;
    transport_contract::Run(harness);
}

// No scan registers type 17: registered by hand, as a finder would leave it.
TEST(ScsiDirectDeviceInterface, ARegisteredTypeSeventeenKeyWorksThroughTheFourCalls)
{
    const std::wstring path = L"\\\\?\\usbstor#cdrom&ven_rovel&prod_placeholder_17&rev_1.00#1#{53f56308}";
    CSimulatedKey key(path);
    key.UseBlocks(SimBlocks::Direct);
    // Answers kCommand alone and gives 6D 00 to other commands, so the reply checked below proves
    // that the command arrived unchanged.
    key.SetApplet(
        [](const Bytes& apdu) { return apdu == kCommand ? FromHex("FE 00 00 91 90 00") : FromHex("6D 00"); });
    CSimulatedKeyRack rack;
    rack.Plug(key);
    CTestKeyMaterial material;
    // The rack, the key material and this struct are locals, so SetDeviceParts(nullptr) has to
    // come before the test ends.
    const keydev::DeviceParts parts = {&rack, &material};
    keydev::SetDeviceParts(&parts);
    // The path, the type 17 and the empty object slot share index 0, the index that the calls
    // below pass.
    keydev::ClearFoundDevices();
    keydev::AddFoundPath(path);
    keydev::g_foundTypes.push_back(17);
    keydev::g_deviceObjects.resize(1);

    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    ASSERT_NE(nullptr, keydev::GetDeviceAt(0));
    // typeid on the dereferenced pointer gives the type of the object itself, which shows what
    // type 17 was turned into. The null check has to come first, as typeid throws for a null
    // pointer.
    EXPECT_TRUE(typeid(*keydev::GetDeviceAt(0)) == typeid(CScsiDirectDevice));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(0u, keydev::TrasmitData(kCommand.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply, len));
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
    EXPECT_FALSE(key.IsOpen());

    // The device objects are cleared while the key and the rack still exist.
    keydev::g_deviceObjects.clear();
    keydev::ClearFoundDevices();
    keydev::SetDeviceParts(nullptr);
    ExpectWellFormed(key);
}

} // namespace
