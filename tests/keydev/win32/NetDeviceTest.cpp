// The networked key over real Winsock against a scripted peer on 127.0.0.1: the request
// text on the wire, the reply checks, the time-outs, the stale bytes of a late reply, the
// connection's life, the transport contract of both classes, and the type-29 scan from
// "SetURL.ini" through the four calls. The built-in addresses are never connected to.
#include "../TransportContract.h"
#include "NetPeer.h"
#include "SetUrlFile.h"
#include "support/Hex.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "keydev/DeviceApi.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/NetDevice.h"

using keydev::CKR_BUFFER_TOO_SMALL;
using keydev::CKR_DATA_INVALID;
using keydev::CKR_DEVICE_ERROR;
using keydev::CNetDevice;
using keydev::CNetRawDevice;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// The byte string in which the tests hold commands and replies; the scripted peer works with their
// hex text instead.
typedef std::vector<uint8_t> Bytes;

// Five bytes, so 10 characters bare and 22 characters framed; the Read steps below count on these
// sizes.
const Bytes kChallenge = {0x00, 0x84, 0x00, 0x00, 0x04};
// The frame of kChallenge: F5, then the length 5 + 3 = 8 as 54 08, then 13 00, the five command
// bytes and the check byte. The check is the XOR from 13 on: 13 ^ 84 ^ 04 = 93.
const char kChallengeFrameText[] = "F554081300008400000493";
// A test with a silent peer waits this long for each unanswered exchange, so it stays small, yet
// it must leave a loopback reply time to arrive.
const uint32_t kShortWaitMs = 300;

// A bound on the time an exchange may take, far above what it needs.
uint64_t ElapsedMs(ULONGLONG since)
{
    return GetTickCount64() - since;
}

// The peer's steps run on its own thread, which just collects their failures; this reports them on
// the test's thread. It sees the steps finished so far, so a test that depends on the last step
// calls WaitDone first.
void ExpectPeerWell(CNetPeer& peer)
{
    for (const std::string& f : peer.Failures())
        ADD_FAILURE() << "peer: " << f;
}

// The outcome of one SendToCOS call: its result code and, on success, just the bytes it reported
// as the reply.
struct Exchange {
    uint32_t result;
    Bytes reply;
};

// Runs one exchange with an in/out length: capacity goes in, the reply's length comes out. On any
// non-zero result the reply is emptied, so a test can compare with "" and needs no look at what a
// failed call left in the buffer.
Exchange Send(CNetDevice& device, const Bytes& cmd, uint32_t timeoutMs = kShortWaitMs, uint32_t capacity = 64)
{
    Exchange e;
    // The filler makes bytes that were counted in the length but not written show up as EE in a
    // comparison.
    e.reply.assign(capacity, 0xEE);
    uint32_t len = capacity;
    e.result =
        device.SendToCOS(cmd.data(), static_cast<uint32_t>(cmd.size()), e.reply.data(), &len, timeoutMs);
    e.reply.resize(e.result == 0 ? len : 0);
    return e;
}

TEST(NetDevice, TheFramedKeyReceivesTheFrameAsTextAndItsReplyPartComesBack)
{
    CNetPeer peer;
    peer.Accept();
    // 22 characters are the 11 bytes of the framed challenge. A shorter request would leave this
    // step waiting and a longer one would be recorded cut off, so the text is compared as well.
    peer.Read(22);
    peer.Send(FramedReplyText(FromHex("11 22 33 44 90 00")));
    CNetDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    EXPECT_TRUE(device.IsConnected());
    const Exchange e = Send(device, kChallenge);
    EXPECT_EQ(0u, e.result);
    EXPECT_EQ("11 22 33 44 90 00", ToHex(e.reply));
    // Accept, Read and Send are the three steps; waiting for them makes sure the request has been
    // recorded before it is compared.
    ASSERT_TRUE(peer.WaitDone(3));
    EXPECT_EQ(std::vector<std::string>{kChallengeFrameText}, peer.Requests());
    ExpectPeerWell(peer);
}

TEST(NetDevice, TheRawKeyReceivesTheBareCommandAsText)
{
    CNetPeer peer;
    peer.Accept();
    // Ten characters, the five command bytes with no header and no check byte around them.
    peer.Read(10);
    peer.Send("9000");
    CNetRawDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    const Exchange e = Send(device, kChallenge);
    EXPECT_EQ(0u, e.result);
    EXPECT_EQ("90 00", ToHex(e.reply));
    ASSERT_TRUE(peer.WaitDone(3));
    EXPECT_EQ(std::vector<std::string>{"0084000004"}, peer.Requests());
    ExpectPeerWell(peer);
}

// The smallest accepted reply is 16 characters: five header bytes, a two-byte status word and one
// check byte. The accepted rows carry 77 where the XOR from the fourth byte on would be 03 ^ 04 ^
// 6A ^ 82 = EF, so they also pin that the reply is taken without comparing that byte. Upper case
// is required of the leading 5F, while the later digits may be in either case.
TEST(NetDevice, TheReplyTextMustBeAnF5ReplyOfWholeHexBytes)
{
    const struct {
        const char* name;
        std::string text;
        uint32_t framed; // the framed key's result
        const char* reply;
    } cases[] = {
        {"16 characters",
         "5F01020304"
         "6A82"
         "77",
         0, "6A 82"},
        {"lower-case digits",
         "5F01020304"
         "6a82"
         "77",
         0, "6A 82"},
        {"14 characters",
         "5F01020304"
         "90"
         "00",
         CKR_DEVICE_ERROR, ""},
        {"lower-case header",
         "5f01020304"
         "6A82"
         "77",
         CKR_DEVICE_ERROR, ""},
        {"a character that is not hex",
         "5F01020304"
         "6AG2"
         "77",
         CKR_DEVICE_ERROR, ""},
        {"a blank inside",
         "5F01020304"
         "6A 2"
         "77",
         CKR_DEVICE_ERROR, ""},
        {"cut inside a byte",
         "5F01020304"
         "6A8"
         "77",
         CKR_DEVICE_ERROR, ""},
    };
    CNetPeer peer;
    peer.Accept();
    CNetDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    // All the rows share one connection, so each row also shows that the bad reply before it did
    // not disturb the next exchange. The peer takes new steps while it runs, which lets every row
    // script its own read and answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.Read(22);
        peer.Send(c.text);
        const Exchange e = Send(device, kChallenge);
        EXPECT_EQ(c.framed, e.result);
        EXPECT_EQ(c.reply, ToHex(e.reply));
        EXPECT_TRUE(device.IsConnected()) << "a bad reply leaves the connection";
    }
    ExpectPeerWell(peer);
}

// The raw reply has no header, so its text is simply decoded: an odd number of characters or a
// character that is not hex is a device error. The closing row has to stay last, because no
// connection is left for a row after it.
TEST(NetDevice, TheRawKeysReplyMustBeWholeHexBytesAndAClosedConnectionIsAnEmptyReply)
{
    const struct {
        const char* name;
        std::string text; // empty: the peer closes the connection
        uint32_t result;
        const char* reply;
    } cases[] = {
        {"9000", "9000", 0, "90 00"},
        {"lower case", "6a82", 0, "6A 82"},
        {"not hex", "90X0", CKR_DEVICE_ERROR, ""},
        {"cut inside a byte", "900", CKR_DEVICE_ERROR, ""},
        {"the key closed the connection", "", 0, ""},
    };
    CNetPeer peer;
    peer.Accept();
    CNetRawDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request is read before the close as well: closing a socket with unread data resets
        // the connection, and the device would then see an error instead of an orderly end.
        peer.Read(10);
        if (c.text.empty())
            peer.Close();
        else
            peer.Send(c.text);
        const Exchange e = Send(device, kChallenge);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.reply, ToHex(e.reply));
    }
    ExpectPeerWell(peer);
}

// Both classes share one limit on the wire, 511 bytes or 1022 characters. The framed key spends
// six of them on header and check byte, so its longest command is 511 - 6 = 505 bytes, while the
// raw key can use all 511.
TEST(NetDevice, CommandsLongerThanTheTextBufferAreRefusedBeforeAnythingIsSent)
{
    const struct {
        bool raw;
        uint32_t longest;
        uint32_t tooLong;
        size_t text; // characters of the longest command's request
    } cases[] = {{false, 505, 506, 2 * 511}, {false, 505, 16383, 2 * 511}, {true, 511, 512, 2 * 511}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw ? "raw" : "framed");
        SCOPED_TRACE(c.tooLong);
        // A new peer for each row, because the script holds a single Read, and the comparison
        // needs to start at the first character of a connection.
        CNetPeer peer;
        peer.Accept();
        peer.Read(c.text);
        peer.Send(c.raw ? "9000" : FramedReplyText({0x90, 0x00}));
        std::unique_ptr<CNetDevice> device(c.raw ? new CNetRawDevice(peer.Address().c_str())
                                                 : new CNetDevice(peer.Address().c_str()));
        ASSERT_EQ(0u, device->Open());
        // The refused command goes first. Had any of it been sent, the peer's one Read would have
        // picked it up at the front of the recorded request.
        EXPECT_EQ(CKR_DATA_INVALID, Send(*device, Bytes(c.tooLong, 0x5A)).result);
        EXPECT_EQ(0u, Send(*device, Bytes(c.longest, 0x5A)).result);
        ASSERT_TRUE(peer.WaitDone(3));
        ASSERT_EQ(1u, peer.Requests().size());
        std::string expected;
        for (uint32_t i = 0; i < c.longest; ++i)
            expected += "5A";
        if (!c.raw) // L + 3 = 508; the XOR of 13, 00 and an odd number of 5A
            expected = "F555FC1300" + expected + "49";
        EXPECT_EQ(expected, peer.Requests()[0])
            << "the longest command's request, with nothing of the refused one before it";
        ExpectPeerWell(peer);
    }
}

// The peer reads the request and keeps the connection open without answering, so the wait ends by
// time alone. The result is 0xFFFF, unlike the CKR_DEVICE_ERROR of a malformed reply, and the
// connection survives it.
TEST(NetDevice, ASilentKeyEndsTheExchangeAtTheCallersTimeOutWhenItIsBelowTheCap)
{
    CNetPeer peer;
    peer.Accept();
    peer.Read(22);
    CNetDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(0xFFFFu, Send(device, kChallenge, kShortWaitMs).result);
    EXPECT_LT(ElapsedMs(start), 5000u) << "the caller's time-out, below the cap";
    EXPECT_TRUE(device.IsConnected());
    ExpectPeerWell(peer);
}

TEST(NetDevice, ALateReplyNeverBecomesTheNextExchangesReply)
{
    CNetPeer peer;
    peer.Accept();
    peer.Read(22);
    // Keeps the first reply back until the test has seen the time-out, so the order of events does
    // not depend on how fast the threads run.
    peer.Hold();
    peer.Send(FramedReplyText(FromHex("6A 82")));
    peer.Read(22);
    peer.Send(FramedReplyText(FromHex("01 02 90 00")));
    CNetDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());
    EXPECT_EQ(0xFFFFu, Send(device, kChallenge).result) << "the reply comes after the time-out";
    peer.Release();
    // Step 4 is the late Send. The second exchange starts after it, so the old text is already on
    // the connection when the next request is made and has to be discarded there.
    ASSERT_TRUE(peer.WaitDone(4)) << "the late reply is on its way";
    const Exchange e = Send(device, kChallenge);
    EXPECT_EQ(0u, e.result);
    EXPECT_EQ("01 02 90 00", ToHex(e.reply));
    ExpectPeerWell(peer);
}

TEST(NetDevice, AReplyIsWhatOneReceiveBringsAndTheRestIsDroppedBeforeTheNextRequest)
{
    const std::string whole = FramedReplyText(FromHex("6A 82"));
    // A reply longer than one receive takes: 149 bytes, 310 characters.
    Bytes long149(149, 0x41);
    const std::string tooLong = FramedReplyText(long149);
    ASSERT_EQ(310u, tooLong.size());

    CNetPeer peer;
    peer.Accept();
    peer.Read(22);
    // The first ten characters are the header 5F 54 05 13 00 alone, with neither status word nor
    // check byte, so this piece cannot pass as a reply.
    peer.Send(whole.substr(0, 10)); // the first piece of a reply sent in two
    peer.Hold();
    peer.Send(whole.substr(10));
    peer.Read(22);
    peer.Send(tooLong);
    peer.Read(22);
    peer.Send(FramedReplyText(FromHex("90 00")));
    CNetDevice device(peer.Address().c_str());
    ASSERT_EQ(0u, device.Open());

    EXPECT_EQ(CKR_DEVICE_ERROR, Send(device, kChallenge).result) << "the first piece alone";
    peer.Release();
    // Step 5 sends the rest of the split reply. Waiting for it puts the stale text on the
    // connection before the next exchange begins.
    ASSERT_TRUE(peer.WaitDone(5));
    // The rest of the split reply is dropped; then a reply cut at 300 characters.
    const Exchange cut = Send(device, kChallenge, kShortWaitMs, 256);
    EXPECT_EQ(0u, cut.result);
    EXPECT_EQ(144u, cut.reply.size()) << "300 characters less header and check byte";
    const Exchange next = Send(device, kChallenge);
    EXPECT_EQ(0u, next.result);
    EXPECT_EQ("90 00", ToHex(next.reply)) << "the cut reply's last ten characters are dropped";
    EXPECT_EQ(3u, peer.Requests().size());
    ExpectPeerWell(peer);
}

TEST(NetDevice, OpenConnectsCloseEndsAndASecondOpenEndsTheFirstConnection)
{
    CNetPeer peer;
    peer.Accept();
    peer.Accept();
    // Both accepts stand before this step, so the peer looks for the end of connection 0 once the
    // second Open has connected.
    peer.ExpectEnd(0);
    peer.ExpectEnd(1);
    CNetDevice device(peer.Address().c_str());
    EXPECT_EQ(0xFFFFu, device.Close()) << "not connected yet";
    ASSERT_EQ(0u, device.Open());
    ASSERT_EQ(0u, device.Open());
    // Waiting here, before Close is called, proves that the second Open ended the first
    // connection. After Close the two causes could not be told apart.
    ASSERT_TRUE(peer.WaitDone(3)) << "the first connection ended when the second was made";
    EXPECT_EQ(0u, device.Close());
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(0xFFFFu, device.Close());
    ASSERT_TRUE(peer.WaitDone(4));
    ExpectPeerWell(peer);
}

// The inner scope destroys the device without a Close call while the peer is still there to see
// the connection end.
TEST(NetDevice, TheDeviceEndsItsConnectionWhenItGoes)
{
    CNetPeer peer;
    peer.Accept();
    peer.ExpectEnd(0);
    {
        CNetRawDevice device(peer.Address().c_str());
        ASSERT_EQ(0u, device.Open());
    }
    ASSERT_TRUE(peer.WaitDone(2));
    ExpectPeerWell(peer);
}

TEST(NetDevice, ARefusedConnectionFailsOpenAndLeavesTheDeviceClosed)
{
    CRefusedNetPort refused;
    // One refused port serves both classes, since neither connects to it. Close and SendToCOS on
    // the unconnected device give the same 0xFFFF as the failed Open.
    for (bool raw : {false, true}) {
        std::unique_ptr<CNetDevice> device(raw ? new CNetRawDevice(refused.Address().c_str())
                                               : new CNetDevice(refused.Address().c_str()));
        EXPECT_EQ(0xFFFFu, device->Open());
        EXPECT_FALSE(device->IsConnected());
        EXPECT_EQ(0xFFFFu, device->Close());
        EXPECT_EQ(0xFFFFu, Send(*device, kChallenge).result);
    }
    CNetDevice noAddress(L"localhost:1:x");
    EXPECT_EQ(0xFFFFu, noAddress.Open()) << "a host name is not looked up";
}

// The transport contract, played by the scripted peer over a real connection.
class CNetHarness : public CTransportHarness {
  public:
    explicit CNetHarness(bool raw) : m_raw(raw) {}

    void Reset() override
    {
        // The old device goes first, so its connection is closed before the peer that holds the
        // other end is replaced.
        m_device.reset();
        m_peer.reset(new CNetPeer);
        m_peer->Accept();
        m_device.reset(m_raw ? new CNetRawDevice(m_peer->Address().c_str())
                             : new CNetDevice(m_peer->Address().c_str()));
        ASSERT_EQ(0u, m_device->Open());
    }
    void PeerAnswers(const std::vector<uint8_t>& reply) override
    {
        // The step needs the exact request length: 10 characters raw, 22 framed. It therefore
        // relies on the contract sending the command that RequestText spells out.
        m_peer->Read(RequestText().size());
        if (m_raw && reply.empty())
            m_peer->Close(); // the raw key's empty reply: no text at all
        else
            m_peer->Send(m_raw ? HexText(reply) : FramedReplyText(reply));
    }
    // One receive carries the whole reply; only the caller's capacity can be short.
    void PeerClaims(uint32_t length) override { PeerAnswers(transport_contract::Pattern(length)); }
    // The reply text ends inside a byte.
    void PeerClaimsMoreThanItSends() override
    {
        // 37 bytes make 74 characters raw or 86 framed; without the last one the text has 73 or
        // 85, an odd number.
        const std::vector<uint8_t> reply = transport_contract::Pattern(37);
        const std::string text = m_raw ? HexText(reply) : FramedReplyText(reply);
        m_peer->Read(RequestText().size());
        m_peer->Send(text.substr(0, text.size() - 1));
    }
    // The request is read and no answer follows. The connection stays open, because a closed one
    // would count as an empty reply for the raw key.
    void PeerIsSilent() override { m_peer->Read(RequestText().size()); }
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen) override
    {
        const ULONGLONG start = GetTickCount64();
        const uint32_t r = m_device->SendToCOS(cmd, cmdLen, resp, respLen, kShortWaitMs);
        // Kept so that WaitedMs can report the last call's duration against the bound from
        // WaitBoundMs.
        m_waited = ElapsedMs(start);
        return r;
    }
    // 300 characters: less header and check byte when framed.
    uint32_t LargestReply() const override { return m_raw ? 150 : 144; }
    // The framed key's reply always carries a status word: an empty one is no F5 reply.
    uint32_t EmptyReplyResult() const override { return m_raw ? 0 : keydev::CKR_DEVICE_ERROR; }
    uint64_t WaitedMs() const override { return m_waited; }
    uint64_t WaitBoundMs() const override { return keydev::kNetReplyTimeoutCapMs; }
    void CheckPeer() override
    {
        // Compares all requests of this connection, so a repeated or altered request fails even
        // when the replies looked right.
        for (const std::string& request : m_peer->Requests())
            EXPECT_EQ(RequestText(), request);
        ExpectPeerWell(*m_peer);
    }

  private:
    // 80 FC 02 00 04, framed or bare.
    std::string RequestText() const { return m_raw ? "80FC020004" : "F55408130080FC02000469"; }

    bool m_raw;
    std::unique_ptr<CNetPeer> m_peer;
    // Declared after the peer and so destroyed before it: the device closes its side while the
    // peer still exists.
    std::unique_ptr<CNetDevice> m_device;
    uint64_t m_waited = 0;
};

TEST(NetDeviceContract, TheFramedKeyKeepsTheTransportContract)
{
    CNetHarness harness(false);
    transport_contract::Run(harness);
}

TEST(NetDeviceContract, TheRawKeyKeepsTheTransportContract)
{
    CNetHarness harness(true);
    transport_contract::Run(harness);
}

// The type-29 scan reads its address from "SetURL.ini"; the four calls drive the device.
class NetKeyScan : public testing::Test {
  protected:
    void SetUp() override { Empty(); }
    void TearDown() override { Empty(); }
    static void Empty()
    {
        keydev::g_deviceObjects.clear();
        keydev::ClearFoundDevices();
    }
    static uint32_t ScanNetKey()
    {
        const int types[] = {29};
        return keydev::ScanDeviceTypes(types, 1);
    }

    CSetUrlFile m_file;
};

TEST_F(NetKeyScan, TheConfiguredKeyIsConnectedUsedAndDisconnectedThroughTheFourCalls)
{
    CNetPeer peer;
    peer.Accept();
    peer.Read(22);
    peer.Send(FramedReplyText(FromHex("FE 00 00 91 90 00")));
    peer.ExpectEnd(0);
    m_file.WriteAddress(peer.Address());

    // The scan just registers the address; ConnectDevice makes the connection that the peer's
    // Accept step is waiting for.
    ASSERT_EQ(1u, ScanNetKey());
    EXPECT_EQ(std::vector<std::wstring>{peer.Address()}, keydev::g_foundPaths);
    EXPECT_EQ(std::vector<keydev::DeviceType>{29}, keydev::g_foundTypes);
    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    uint8_t reply[16] = {};
    uint32_t len = sizeof(reply);
    EXPECT_EQ(0u, keydev::TrasmitData(kChallenge.data(), 5, 0, reply, &len, 0));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(reply, len));
    EXPECT_EQ(0u, keydev::DisconnectDev(0));
    // The fourth step is ExpectEnd, so this shows that DisconnectDev closed the socket and did not
    // merely mark the device as closed.
    ASSERT_TRUE(peer.WaitDone(4)) << "the peer saw the connection end";
    EXPECT_EQ(std::vector<std::string>{kChallengeFrameText}, peer.Requests());
    EXPECT_EQ(0xFFFFu, keydev::DisconnectDev(0)) << "no longer connected";
    ExpectPeerWell(peer);
}

// TrasmitData takes no time-out from its caller here, so the device's cap is what ends the wait,
// and the failure surfaces as APDU_E_TRANSPORT. The extra ten seconds allow for a slow machine.
TEST_F(NetKeyScan, AKeyThatDoesNotAnswerFailsTheCallAtTheCapNotTheLibrarysTimeOut)
{
    CNetPeer peer;
    peer.Accept();
    peer.Read(22);
    m_file.WriteAddress(peer.Address());
    ASSERT_EQ(1u, ScanNetKey());
    ASSERT_EQ(0u, keydev::ConnectDevice(0));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(static_cast<uint32_t>(keydev::APDU_E_TRANSPORT),
              keydev::TrasmitData(kChallenge.data(), 5, 0, reply, &len, 0));
    EXPECT_LT(ElapsedMs(start), keydev::kNetReplyTimeoutCapMs + 10000u);
    ExpectPeerWell(peer);
}

TEST_F(NetKeyScan, ARefusedConnectionIsConnectDevicesResult)
{
    CRefusedNetPort refused;
    m_file.WriteAddress(refused.Address());
    // The refusing address still counts as one found key, because the scan does not try it; the
    // refusal appears at ConnectDevice.
    ASSERT_EQ(1u, ScanNetKey());
    EXPECT_EQ(0xFFFFu, keydev::ConnectDevice(0));
    EXPECT_EQ(0xFFFFu, keydev::DisconnectDev(0));
}

// A type-29 scan registers type 38 when the configured address equals the raw key's address
// exactly. The second row adds one character, so a comparison by prefix would register the wrong
// class.
TEST_F(NetKeyScan, TheRawKeysAddressRegistersARawKeyAndOneCharacterMoreAFramedOne)
{
    const std::wstring raw = keydev::kRawKeyAddress;
    const struct {
        std::wstring address;
        keydev::DeviceType type;
        // A reference, because type_info objects cannot be copied.
        const std::type_info& cls;
    } cases[] = {
        {raw, 38, typeid(CNetRawDevice)},
        {raw + L"0", 29, typeid(CNetDevice)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.address));
        m_file.WriteAddress(c.address);
        // Each scan is expected to leave exactly one entry, so a result kept from the row before
        // would fail the comparisons below.
        ASSERT_EQ(1u, ScanNetKey());
        EXPECT_EQ(std::vector<std::wstring>{c.address}, keydev::g_foundPaths);
        EXPECT_EQ(std::vector<keydev::DeviceType>{c.type}, keydev::g_foundTypes);
        keydev::CKeyDevice* device = keydev::AcquireDevice(0);
        ASSERT_NE(nullptr, device);
        // typeid of the dereferenced pointer gives the object's own class, not the CKeyDevice it
        // is reached through.
        EXPECT_EQ(c.cls, typeid(*device));
        EXPECT_FALSE(static_cast<CNetDevice*>(device)->IsConnected()) << "the scan contacts nobody";
    }
}

TEST_F(NetKeyScan, WithoutSetUrlTheBuiltInAddressIsRegistered)
{
    // The address is a global that outlives a single test; setting it here keeps the result
    // independent of the tests run before.
    keydev::g_serverAddress = keydev::kDefaultServerAddress;
    ASSERT_EQ(1u, ScanNetKey());
    EXPECT_EQ(std::vector<std::wstring>{keydev::kDefaultServerAddress}, keydev::g_foundPaths);
    EXPECT_EQ(std::vector<keydev::DeviceType>{29}, keydev::g_foundTypes);
    // Asked for directly, type 38 uses its own built-in address, and its entry replaces the one
    // from the first scan.
    const int rawScan[] = {38};
    ASSERT_EQ(1u, keydev::ScanDeviceTypes(rawScan, 1));
    EXPECT_EQ(std::vector<std::wstring>{keydev::kRawKeyAddress}, keydev::g_foundPaths);
    EXPECT_EQ(std::vector<keydev::DeviceType>{38}, keydev::g_foundTypes);
}

} // namespace
