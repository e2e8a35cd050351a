// The device base class over the SCSI device and the simulated key: the GET RESPONSE
// chain of TransmitApdu, plain and secure Transmit (the key's side written with
// OpenSSL), the kept copies of the last exchange, GET CHALLENGE, the reset command,
// opening and closing, and the dumps. Transports that break their contract are played
// by the scripted device.
#include "LogCapture.h"
#include "doubles/ScriptedKeyDevice.h"
#include "doubles/SimulatedKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keydev/ScsiDevice.h"
#include "keydev/SessionCipher.h"

using keydev::APDU_E_BUFFER_TOO_SMALL;
using keydev::APDU_E_LAST_TOO_SMALL;
using keydev::APDU_E_SM;
using keydev::APDU_E_TRANSPORT;
using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_DEVICE_ERROR;
using keydev::CScsiDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// Five bytes long; the tests pass that length as a literal 5, so a change here must be carried
// through them.
const Bytes kCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};
const Bytes kSessionKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const uint8_t kGuardByte = 0xA5;
// Passed as the reply length together with a null buffer, so that a length the device stored can
// be told from one it left alone.
const uint32_t kUntouchedLength = 0xDEADBEEF;

// The odd step makes the bytes repeat only after 256, so pieces joined in a wrong order or with a
// gap differ from the expected reply. Data(3) gives 10 1D 2A.
Bytes Data(uint32_t n, uint8_t seed = 0x10)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The first operand is a copy, so the shared constants and test data passed in are not changed.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kOk = {0x90, 0x00};

// An applet that answers command after command from a list; the last answer repeats.
CSimulatedKey::Applet Script(std::vector<Bytes> replies)
{
    // The applet is a copyable function object, so the position lives behind a shared pointer: its
    // copies advance the same counter, and the lambda can change it without being mutable.
    auto next = std::make_shared<size_t>(0);
    return [replies, next](const Bytes&) {
        // With two replies the third command and those after it get the second one again. The list
        // must not be empty, since size() - 1 would wrap around.
        const Bytes& r = replies[*next < replies.size() ? *next : replies.size() - 1];
        ++*next;
        return r;
    };
}

Bytes GetResponse(uint8_t le)
{
    return {0x00, 0xC0, 0x00, 0x00, le};
}

// A SCSI device with a session cipher, as the secure device classes hold one.
class CSecureScsiDevice : public CScsiDevice {
  public:
    using CScsiDevice::CScsiDevice;
    keydev::CSessionCipher* GetSM() override { return &m_cipher; }
    // Returns void because ASSERT_EQ needs that. A refused key ends this helper but not the
    // calling test, which goes on with the failure recorded. Until it is called the cipher has no
    // key and the device sends in plain.
    void Key(const Bytes& key)
    {
        ASSERT_EQ(1, m_cipher.SetKey(key.data(), static_cast<uint32_t>(key.size())));
    }

  private:
    keydev::CDesSessionCipher m_cipher;
};

class KeyDeviceTest : public ::testing::Test {
  protected:
    // A failed open here is fatal, so the test body is not run on a closed device.
    void SetUp() override { ASSERT_EQ(0u, m_device.Open()); }
    // Protocol violations noted by the simulated key fail whichever test caused them, so the tests
    // on the fixture need not check for them.
    void TearDown() override
    {
        for (const std::string& v : m_key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }

    // Must stay declared before the device: the device takes its path from the key when it is
    // built and closes its handle on the key when it is destroyed.
    CSimulatedKey m_key;
    CSecureScsiDevice m_device{m_key.Path().c_str(), m_key};
};

// One row of the chain table. The rows are aggregates without field names, so the order of the
// members must match them.
struct ChainCase {
    const char* name;
    // Runs on a fresh key before the device is opened.
    std::function<void(CSimulatedKey&)> setUp;
    uint32_t capacity;
    // Passes a null reply buffer and kUntouchedLength in place of the capacity.
    bool nullReply;
    // What TransmitApdu returns. An error status word from the card is not a failure here: the
    // result is 0 and the status word stands at the end of the reply.
    uint16_t result;
    Bytes reply;             // on success
    uint32_t length;         // stored on success and for APDU_E_BUFFER_TOO_SMALL
    std::vector<Bytes> sent; // the commands the card received; empty: not checked
};

TEST_F(KeyDeviceTest, TransmitApduFollowsTheGetResponseChainAndKeepsItsBounds)
{
    // The lambdas below capture these three by reference, so they must live as long as the table
    // is used.
    const Bytes twenty = Data(20);
    const Bytes threeHundred = Data(300);
    const Bytes longest = Data(8196);
    // The rows fix two limits, 8198 bytes for the joined reply and 2048 for one continuation, and
    // one stop rule: a continuation that brings a further 61 xx but no data ends the chain. The
    // endless 61 10 row therefore expects one GET RESPONSE and no second.
    const ChainCase cases[] = {
        {"9000 only", [](CSimulatedKey& k) { k.SetApplet(Script({kOk})); }, 64, false, 0, kOk, 2, {kCommand}},
        {"61 10 asks for 16 more bytes",
         [&](CSimulatedKey& k) {
             k.SetApplet(Script({Concat(twenty, kOk)}));
             // The card hands out 4 of the 20 data bytes and then 61 10 for the 16 left. Joined,
             // the reply is 20 + 2 = 22 bytes, without the 61 10 in between.
             k.SplitRepliesAfter(4);
         },
         64,
         false,
         0,
         Concat(twenty, kOk),
         22,
         {kCommand, GetResponse(0x10)}},
        {"61 00 alone asks for 0x80 bytes",
         [&](CSimulatedKey& k) {
             k.SetApplet(Script({Concat(threeHundred, kOk)}));
             // No data comes with the first answer, and 300 waiting bytes do not fit one length
             // byte, so it is 61 00. The device then asks for 0x80 = 128, which leaves 172 = 0xAC
             // for the second GET RESPONSE.
             k.SplitRepliesAfter(0);
         },
         400,
         false,
         0,
         Concat(threeHundred, kOk),
         302,
         {kCommand, GetResponse(0x80), GetResponse(0xAC)}},
        {"three continuations: data in order, only the last status word",
         [](CSimulatedKey& k) {
             // Data of 2 + 3 + 2 + 1 bytes and the final status word make 10. The three 61 xx in
             // between must not show up in the reply.
             k.SetApplet(Script({FromHex("D1 D2 61 03"), FromHex("E1 E2 E3 61 02"), FromHex("F1 F2 61 01"),
                                 FromHex("A1 90 00")}));
         },
         64,
         false,
         0,
         FromHex("D1 D2 E1 E2 E3 F1 F2 A1 90 00"),
         10,
         {kCommand, GetResponse(3), GetResponse(2), GetResponse(1)}},
        {"a continuation that ends in an error status ends the chain with it",
         [](CSimulatedKey& k) {
             // The byte already collected is kept and the error status is put behind it, so the
             // caller gets 3 bytes and a result of 0.
             k.SetApplet(Script({FromHex("D1 61 02"), FromHex("6A 82")}));
         },
         64,
         false,
         0,
         FromHex("D1 6A 82"),
         3,
         {kCommand, GetResponse(2)}},
        {"a failing continuation",
         [](CSimulatedKey& k) {
             k.SetApplet(Script({FromHex("D1 61 02"), FromHex("E1 E2 90 00")}));
             // The first command gets through and the GET RESPONSE does not reach the card, so the
             // expected list holds one command. The data byte received before is not handed out.
             k.FailAttempts(1, CSimulatedKey::Phase::Write, 10);
         },
         64,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {kCommand}},
        {"a 1-byte reply",
         [](CSimulatedKey& k) { k.SetApplet(Script({FromHex("90")})); },
         64,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {kCommand}},
        {"an empty reply",
         [](CSimulatedKey& k) { k.SetApplet(Script({Bytes()})); },
         64,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {kCommand}},
        {"endless 61 10 without data",
         [](CSimulatedKey& k) { k.SetApplet(Script({FromHex("61 10")})); },
         64,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {kCommand, GetResponse(0x10)}},
        {"a chain that fills 8198 bytes exactly",
         [&](CSimulatedKey& k) {
             // 8196 data bytes and the status word come to 8198, the largest joined reply that is
             // accepted.
             k.SetApplet(Script({Concat(longest, kOk)}));
             k.SplitRepliesAfter(100);
         },
         8198,
         false,
         0,
         Concat(longest, kOk),
         8198,
         {}},
        {"a chain past 8198 bytes",
         [](CSimulatedKey& k) {
             // One byte more, 8197 + 2 = 8199. The caller's buffer of 9000 would hold it, so the
             // failure can only come from the device's own limit.
             k.SetApplet(Script({Concat(Data(8197), kOk)}));
             k.SplitRepliesAfter(100);
         },
         9000,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {}},
        {"a continuation of 2046 data bytes fills its buffer",
         [](CSimulatedKey& k) {
             // 2046 + 2 = 2048 bytes fill the continuation buffer to the last byte. The card sends
             // more than the 0x80 asked for, and that alone is no error.
             k.SetApplet(Script({FromHex("61 00"), Concat(Data(2046), kOk)}));
         },
         4096,
         false,
         0,
         Concat(Data(2046), kOk),
         2048,
         {kCommand, GetResponse(0x80)}},
        {"a continuation of 2049 data bytes",
         [](CSimulatedKey& k) {
             // 2049 + 2 = 2051 bytes exceed the continuation's 2048, while the caller's 4096 would
             // be enough.
             k.SetApplet(Script({FromHex("61 00"), Concat(Data(2049), kOk)}));
         },
         4096,
         false,
         APDU_E_TRANSPORT,
         {},
         0,
         {kCommand, GetResponse(0x80)}},
        {"a null reply buffer learns the total",
         [&](CSimulatedKey& k) {
             // The chain is run to its end even without a buffer, because the total is not known
             // before. Asking for the length therefore sends real commands to the card.
             k.SetApplet(Script({Concat(twenty, kOk)}));
             k.SplitRepliesAfter(4);
         },
         0,
         true,
         APDU_E_BUFFER_TOO_SMALL,
         {},
         22,
         {kCommand, GetResponse(0x10)}},
        {"a reply buffer one byte short",
         [&](CSimulatedKey& k) {
             // The reply needs 22 bytes against a capacity of 21. The length needed is stored and
             // no part of the reply is copied.
             k.SetApplet(Script({Concat(twenty, kOk)}));
             k.SplitRepliesAfter(4);
         },
         21,
         false,
         APDU_E_BUFFER_TOO_SMALL,
         {},
         22,
         {kCommand, GetResponse(0x10)}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A key and a device of its own for each row, so that no applet, split or kept exchange
        // carries over. The fixture's device plays no part here.
        CSimulatedKey key;
        c.setUp(key);
        CScsiDevice device(key.Path().c_str(), key);
        ASSERT_EQ(0u, device.Open());
        // Eight guard bytes lie behind the capacity, so a write past it is seen and stays inside
        // the vector.
        std::vector<uint8_t> buffer(c.capacity + 8, kGuardByte);
        uint32_t len = c.nullReply ? kUntouchedLength : c.capacity;
        const uint16_t r = device.TransmitApdu(kCommand.data(), 5, c.nullReply ? nullptr : buffer.data(),
                                               &len, 0, kDeviceTimeoutMs);
        EXPECT_EQ(c.result, r);
        // Stays 0 on a failure, so the guard check below then covers the whole buffer and not just
        // its tail.
        const uint32_t copied = r == 0 ? c.length : 0;
        if (r == 0 || r == APDU_E_BUFFER_TOO_SMALL) {
            EXPECT_EQ(c.length, len);
        } else {
            EXPECT_EQ(c.nullReply ? kUntouchedLength : c.capacity, len)
                << "a failure leaves the length alone";
        }
        if (r == 0) {
            EXPECT_EQ(ToHex(c.reply), ToHex(buffer.data(), copied));
        }
        // For a 22-byte reply with capacity 64 the buffer has 72 bytes, and the last 50 must still
        // be guard bytes.
        EXPECT_EQ(std::vector<uint8_t>(buffer.size() - copied, kGuardByte),
                  std::vector<uint8_t>(buffer.begin() + copied, buffer.end()))
            << "nothing written that is not the reply";
        if (!c.sent.empty()) {
            // Compared as hex text, so that a mismatch prints readable commands.
            std::vector<std::string> sent;
            for (const Bytes& apdu : key.Apdus())
                sent.push_back(ToHex(apdu));
            std::vector<std::string> expected;
            for (const Bytes& apdu : c.sent)
                expected.push_back(ToHex(apdu));
            EXPECT_EQ(expected, sent);
        }
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }
}

TEST_F(KeyDeviceTest, TransmitApduWithoutAReplyLengthSendsAndStoresNothing)
{
    uint8_t buffer[16];
    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL,
              m_device.TransmitApdu(kCommand.data(), 5, buffer, nullptr, 0, kDeviceTimeoutMs));
    // The missing length is noticed before the card is addressed.
    EXPECT_TRUE(m_key.Requests().empty());
    // Starts at 99 so that the zeros below must have been stored by the call: a device without an
    // exchange behind it reports two empty copies.
    uint32_t cmdLen = 99, respLen = 99;
    EXPECT_EQ(0, m_device.GetLastApdu(nullptr, &cmdLen, nullptr, &respLen));
    EXPECT_EQ(0u, cmdLen);
    EXPECT_EQ(0u, respLen);
}

// A transport or Transmit of a device class that reports more than it handed over.
TEST(KeyDeviceCarelessTransport, ReportedLengthsBeyondTheBuffersEndTheExchange)
{
    struct Case {
        const char* name;
        bool passThrough; // the device's Transmit reports the transport's length unchecked
        std::function<void(CScriptedKeyDevice&)> script;
        uint16_t result;
    };
    // PushReported queues bytes together with a length to claim for them, which need not agree.
    // The lengths lie on both sides of the limits: 8198 and 8199 for a first reply, 2049 for a
    // continuation, and 1 byte, which has no room for a status word.
    const Case cases[] = {
        {"a transport reports more than Transmit's buffer", false,
         [](CScriptedKeyDevice& d) { d.PushReported(kOk, 8199); }, APDU_E_TRANSPORT},
        {"a transport reply of 8198 bytes is taken whole", false,
         [](CScriptedKeyDevice& d) { d.PushReported(Concat(Data(8196), kOk), 8198); },
         APDU_E_BUFFER_TOO_SMALL},
        {"a Transmit reports a first reply beyond 8198", true,
         [](CScriptedKeyDevice& d) { d.PushReported(kOk, 8199); }, APDU_E_TRANSPORT},
        {"a Transmit reports a first reply of 1 byte", true,
         [](CScriptedKeyDevice& d) { d.PushReported(kOk, 1); }, APDU_E_TRANSPORT},
        {"a Transmit reports a continuation beyond 2048", true,
         [](CScriptedKeyDevice& d) {
             // 61 00 makes TransmitApdu ask for a continuation, so the next queued reply lands in
             // the smaller continuation buffer.
             d.Push(FromHex("61 00"));
             // 2047 + 2 = 2049 bytes, one more than that buffer holds.
             d.PushReported(Concat(Data(2047), kOk), 2049);
         },
         APDU_E_TRANSPORT},
        {"a Transmit reports a continuation of 1 byte", true,
         [](CScriptedKeyDevice& d) {
             d.Push(FromHex("61 00"));
             d.PushReported(kOk, 1);
         },
         APDU_E_TRANSPORT},
        {"a transport result of its own becomes a transport failure", false,
         [](CScriptedKeyDevice& d) { d.PushFailure(CKR_DEVICE_ERROR); }, APDU_E_TRANSPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedKeyDevice device;
        device.PassThroughTransmit(c.passThrough);
        c.script(device);
        std::vector<uint8_t> buffer(64, kGuardByte);
        uint32_t len = 64;
        EXPECT_EQ(c.result,
                  device.TransmitApdu(kCommand.data(), 5, buffer.data(), &len, 0, kDeviceTimeoutMs));
        // The reply of 8198 bytes passes the device's own limit and fails on the caller's 64
        // bytes, so this row gets the needed length back. The others leave the length at 64.
        if (c.result == APDU_E_BUFFER_TOO_SMALL) {
            EXPECT_EQ(8198u, len);
        } else {
            EXPECT_EQ(64u, len);
        }
        // None of the rows ends in success, so none may write a byte.
        EXPECT_EQ(std::vector<uint8_t>(64, kGuardByte), buffer);
    }
}

TEST_F(KeyDeviceTest, TransmitKeepsTheReplyLengthForAShortBufferAndCopiesNothing)
{
    m_key.SetApplet(Script({Concat(Data(4), kOk)}));
    uint8_t buffer[8];
    std::fill(buffer, buffer + 8, kGuardByte);
    uint32_t len = 5;
    // Transmit returns 0 even though 6 bytes do not fit into 5. A caller that checks the result
    // alone would take the untouched buffer for a reply; TransmitApdu reports the same case as an
    // error.
    EXPECT_EQ(0, m_device.Transmit(kCommand.data(), 5, buffer, &len, 1, kDeviceTimeoutMs));
    EXPECT_EQ(6u, len) << "the caller compares the length with its capacity";
    EXPECT_EQ(std::vector<uint8_t>(8, kGuardByte), std::vector<uint8_t>(buffer, buffer + 8));

    // Here a null reply length is accepted and the command still goes out, which the count below
    // confirms. TransmitApdu refuses it, and so does the Transmit of the HID crypt device.
    EXPECT_EQ(0, m_device.Transmit(kCommand.data(), 5, buffer, nullptr, 1, kDeviceTimeoutMs));
    EXPECT_EQ(2u, m_key.Exchanges().size());
}

// Secure messaging agrees byte for byte with the key's own OpenSSL chain.
TEST_F(KeyDeviceTest, SecureTransmissionMatchesTheKeysKeyChainAndTheKnownAnswer)
{
    // Both sides must hold the same key before the first secure exchange, as no key is negotiated
    // in this fixture.
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    const Bytes signature = FromHex("5A 17 C3 08");
    m_key.SetApplet(Script({Concat(signature, kOk)}));

    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(Concat(signature, kOk)), ToHex(reply, len));

    ASSERT_EQ(1u, m_key.Exchanges().size());
    // Refers into the key's list, which the next exchange extends, so it must not be used after
    // that.
    const CSimulatedKey::Exchange& e = m_key.Exchanges()[0];
    EXPECT_TRUE(e.secure);
    // DES-ECB under 01 23 45 67 89 AB CD EF of 80 FC 02 00 04 80 00 00.
    EXPECT_EQ("BD 16 C0 4D 71 60 91 5E", ToHex(e.wire));
    EXPECT_EQ(kCommand, e.apdu);
    EXPECT_EQ(ToHex(SimWrap(kSessionKey, Concat(signature, kOk))), ToHex(e.replyWire));
    // The 4 + 2 bytes of the reply are padded to one block of 8.
    EXPECT_EQ(8u, e.replyWire.size());

    // Several blocks: the key chain must agree from the second block on as well.
    const Bytes longCommand = Concat(FromHex("00 D6 00 00 1C"), Data(28, 0x40));
    m_key.SetApplet(Script({Concat(Data(37, 0x77), kOk)}));
    uint8_t longReply[64];
    // The call before left the length of its reply here, 6, which would now be taken as the
    // capacity.
    len = sizeof(longReply);
    ASSERT_EQ(0, m_device.TransmitApdu(longCommand.data(), static_cast<uint32_t>(longCommand.size()),
                                       longReply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(Concat(Data(37, 0x77), kOk)), ToHex(longReply, len));
    const CSimulatedKey::Exchange& e2 = m_key.Exchanges()[1];
    EXPECT_EQ(ToHex(SimWrap(kSessionKey, longCommand)), ToHex(e2.wire));
    EXPECT_EQ(40u, e2.wire.size());
}

TEST_F(KeyDeviceTest, GetResponseTravelsUnderTheSameMessagingAsTheFirstCommand)
{
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    const Bytes data = Data(40);
    m_key.SetApplet(Script({Concat(data, kOk)}));
    // 10 of the 40 data bytes come with the first answer, so the GET RESPONSE must ask for 30.
    m_key.SplitRepliesAfter(10);
    uint8_t reply[64];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(Concat(data, kOk)), ToHex(reply, len));
    ASSERT_EQ(2u, m_key.Exchanges().size());
    EXPECT_TRUE(m_key.Exchanges()[0].secure);
    // The caller's flag has to be passed on to the continuation, or the rest of the reply would
    // travel in plain.
    EXPECT_TRUE(m_key.Exchanges()[1].secure);
    EXPECT_EQ(GetResponse(30), m_key.Exchanges()[1].apdu);
}

TEST_F(KeyDeviceTest, PlainFlagOrAnUnkeyedCipherSendsInPlain)
{
    // The key is ready for a session from the start, so whether an exchange is secure depends on
    // the device alone.
    m_key.StartSession(kSessionKey);
    m_key.SetApplet(Script({kOk}));
    uint8_t reply[8];
    uint32_t len = sizeof(reply);

    // The cipher has no key yet.
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    m_device.Key(kSessionKey);
    len = sizeof(reply);
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 1, kDeviceTimeoutMs));
    len = sizeof(reply);
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));

    ASSERT_EQ(3u, m_key.Exchanges().size());
    // A cipher without a key counts as no secure messaging and is not an error, so the caller gets
    // a plain exchange with a result of 0.
    EXPECT_FALSE(m_key.Exchanges()[0].secure) << "unkeyed cipher";
    EXPECT_EQ(kCommand, m_key.Exchanges()[0].wire);
    EXPECT_FALSE(m_key.Exchanges()[1].secure) << "plain flag";
    EXPECT_EQ(kCommand, m_key.Exchanges()[1].wire);
    // Same device, same cipher and the flag back at 0: the plain flag of the second call has left
    // nothing behind.
    EXPECT_TRUE(m_key.Exchanges()[2].secure);
}

TEST_F(KeyDeviceTest, ReplyThatDoesNotUnwrapFailsWithLengthZeroAndKeepsTheWrappedCopies)
{
    // Must exist before the exchange, since it can only collect lines written during its life.
    CLogCapture capture;
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    m_key.SetApplet(Script({FromHex("6D 00")}));
    // Holds for one exchange, so it is asked for again before the second attempt. The plain two
    // bytes are not a whole block and cannot be unwrapped.
    m_key.AnswerNextInPlain();
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(APDU_E_SM, m_device.Transmit(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    // Transmit sets the length to 0 on this failure, unlike a transport failure, which leaves it
    // alone.
    EXPECT_EQ(0u, len);

    uint8_t lastCmd[32], lastReply[32];
    uint32_t lastCmdLen = sizeof(lastCmd), lastReplyLen = sizeof(lastReply);
    ASSERT_EQ(0, m_device.GetLastApdu(lastCmd, &lastCmdLen, lastReply, &lastReplyLen));
    // The wire bytes are kept although the exchange failed, so the reply that did not unwrap can
    // still be looked at.
    EXPECT_EQ("BD 16 C0 4D 71 60 91 5E", ToHex(lastCmd, lastCmdLen));
    EXPECT_EQ("6D 00", ToHex(lastReply, lastReplyLen));
    bool logged = false;
    for (const std::string& w : capture.Writes())
        logged = logged || w == ThreadPrefix() + "EncAPDU_ERROR";
    EXPECT_TRUE(logged);

    // Through TransmitApdu the caller's buffer and length stay as they were.
    m_key.AnswerNextInPlain();
    len = sizeof(reply);
    std::fill(reply, reply + sizeof(reply), kGuardByte);
    // TransmitApdu works on a buffer of its own and touches the caller's length only on success or
    // when the buffer is too small, so the zero stored by Transmit does not come through.
    EXPECT_EQ(APDU_E_SM, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(sizeof(reply), len);
    EXPECT_EQ(std::vector<uint8_t>(sizeof(reply), kGuardByte),
              std::vector<uint8_t>(reply, reply + sizeof(reply)));
}

TEST_F(KeyDeviceTest, SecurePathFailuresWriteTheirLinesAndKeepThePreviousCopies)
{
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    m_key.SetApplet(Script({kOk}));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    // Leaves a good exchange in the kept copies, which the two failures below must not replace.
    ASSERT_EQ(0, m_device.Transmit(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));

    // Started after the good exchange, so that the lines found belong to the failures.
    CLogCapture capture;
    len = sizeof(reply);
    // Nothing to wrap.
    EXPECT_EQ(APDU_E_SM, m_device.Transmit(kCommand.data(), 0, reply, &len, 0, kDeviceTimeoutMs));
    // The transport gives up.
    m_key.FailAttempts(1, CSimulatedKey::Phase::Write, 10, 0x1F);
    EXPECT_EQ(APDU_E_TRANSPORT, m_device.Transmit(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
    EXPECT_EQ(sizeof(reply), len);

    std::vector<std::string> lines;
    for (const std::string& w : capture.Writes()) {
        if (w.find("EncAPDU_ERROR") != std::string::npos)
            lines.push_back(w);
    }
    // In order: the wrapping failure writes the bare line, the transport failure adds a code to
    // it.
    EXPECT_EQ(
        (std::vector<std::string>{ThreadPrefix() + "EncAPDU_ERROR", ThreadPrefix() + "EncAPDU_ERROR 48 "}),
        lines);

    uint8_t lastCmd[32], lastReply[32];
    uint32_t lastCmdLen = sizeof(lastCmd), lastReplyLen = sizeof(lastReply);
    ASSERT_EQ(0, m_device.GetLastApdu(lastCmd, &lastCmdLen, lastReply, &lastReplyLen));
    // The copies are still those of the first exchange, in the wrapped form that went over the
    // wire.
    EXPECT_EQ(ToHex(m_key.Exchanges()[0].wire), ToHex(lastCmd, lastCmdLen));
    EXPECT_EQ(ToHex(m_key.Exchanges()[0].replyWire), ToHex(lastReply, lastReplyLen));
}

TEST_F(KeyDeviceTest, GetLastApduHandsOutTheKeptCopiesByTheBufferConvention)
{
    m_key.SetApplet(Script({Concat(Data(6), kOk)}));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    // Sent with the plain flag, so the kept copies are the readable 5-byte command and the 8-byte
    // reply.
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 1, kDeviceTimeoutMs));

    uint8_t cmd[16], resp[16];
    uint32_t cmdLen = 0, respLen = 0;
    EXPECT_EQ(0, m_device.GetLastApdu(nullptr, &cmdLen, nullptr, &respLen))
        << "null buffers ask for the lengths";
    EXPECT_EQ(5u, cmdLen);
    EXPECT_EQ(8u, respLen);

    // One byte too few for the command. The call stores the 5 it needs and stops there, which the
    // 77 left in the other length proves.
    cmdLen = 4;
    respLen = 77;
    EXPECT_EQ(APDU_E_LAST_TOO_SMALL, m_device.GetLastApdu(cmd, &cmdLen, resp, &respLen));
    EXPECT_EQ(5u, cmdLen);
    EXPECT_EQ(77u, respLen) << "the reply is not looked at";

    // Now the command fits and the reply is one byte short. The command has been copied by the
    // time the call fails, so a failed call may leave one buffer filled.
    cmdLen = 5;
    respLen = 7;
    EXPECT_EQ(APDU_E_LAST_TOO_SMALL, m_device.GetLastApdu(cmd, &cmdLen, resp, &respLen));
    EXPECT_EQ(ToHex(kCommand), ToHex(cmd, cmdLen));
    EXPECT_EQ(8u, respLen);

    cmdLen = sizeof(cmd);
    respLen = sizeof(resp);
    EXPECT_EQ(0, m_device.GetLastApdu(cmd, &cmdLen, resp, &respLen));
    EXPECT_EQ(ToHex(Concat(Data(6), kOk)), ToHex(resp, respLen));

    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL, m_device.GetLastApdu(cmd, nullptr, resp, &respLen));
    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL, m_device.GetLastApdu(cmd, &cmdLen, resp, nullptr));
}

TEST_F(KeyDeviceTest, AfterAChainTheKeptCopiesHoldTheLastGetResponse)
{
    m_key.SetApplet(Script({FromHex("D1 61 02"), FromHex("E1 E2 90 00")}));
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    // The caller gets the joined reply D1 E1 E2 90 00, but each exchange of a chain replaces the
    // kept copies. Afterwards neither the first command nor the joined reply can be read back from
    // them.
    ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 1, kDeviceTimeoutMs));
    uint8_t cmd[16], resp[16];
    uint32_t cmdLen = sizeof(cmd), respLen = sizeof(resp);
    ASSERT_EQ(0, m_device.GetLastApdu(cmd, &cmdLen, resp, &respLen));
    EXPECT_EQ("00 C0 00 00 02", ToHex(cmd, cmdLen));
    EXPECT_EQ("E1 E2 90 00", ToHex(resp, respLen));
}

TEST_F(KeyDeviceTest, GetChallengeAsksForLengthBytesAndTheWholeReplyMustFit)
{
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    // A card that always hands out 8 bytes.
    m_key.SetApplet(Script({Concat(Data(8), kOk)}));
    uint8_t buffer[16];
    // The card answers with 8 bytes and the status word, 10 in all, which do not fit into the 8
    // given.
    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL, m_device.GetChallenge(buffer, 8));
    // The length serves both as buffer size and as Le. To receive 8 random bytes from this card a
    // caller must pass 10, and the last two bytes of the buffer are then the status word.
    EXPECT_EQ(0, m_device.GetChallenge(buffer, 10));
    EXPECT_EQ(ToHex(Concat(Data(8), kOk)), ToHex(buffer, 10));
    ASSERT_EQ(2u, m_key.Exchanges().size());
    EXPECT_EQ((Bytes{0x00, 0x84, 0x00, 0x00, 0x08}), m_key.Exchanges()[0].apdu);
    EXPECT_EQ((Bytes{0x00, 0x84, 0x00, 0x00, 0x0A}), m_key.Exchanges()[1].apdu);
    EXPECT_TRUE(m_key.Exchanges()[1].secure) << "GET CHALLENGE allows secure messaging";

    EXPECT_EQ(CKR_ARGUMENTS_BAD, m_device.GetChallenge(nullptr, 8));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, m_device.GetChallenge(buffer, 0));
    // Still two exchanges: a null buffer and a zero length are refused before anything is sent.
    EXPECT_EQ(2u, m_key.Exchanges().size());
}

TEST_F(KeyDeviceTest, ResetSendsWrstInPlainAndIgnoresTheStatus)
{
    m_device.Key(kSessionKey);
    m_key.StartSession(kSessionKey);
    EXPECT_EQ(0, m_device.Reset());
    m_key.SetApplet(Script({FromHex("6D 00")}));
    EXPECT_EQ(0, m_device.Reset());
    m_key.SetApplet(Script({Concat(Data(31), kOk)}));
    // 31 + 2 = 33 bytes, one too many. A status word such as 6D 00 is ignored, but a reply that
    // does not fit is still an error.
    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL, m_device.Reset()) << "the reply buffer holds 32 bytes";
    ASSERT_EQ(3u, m_key.Exchanges().size());
    for (const CSimulatedKey::Exchange& e : m_key.Exchanges()) {
        // Both sides hold the session key, so a plain exchange here means that Reset asks for one
        // itself.
        EXPECT_FALSE(e.secure);
        EXPECT_EQ("57 52 53 54 00", ToHex(e.wire));
    }
    EXPECT_EQ((Bytes{0x90, 0x00}), m_key.Exchanges()[0].reply);
}

TEST(KeyDeviceOpen, OpenClosesFirstAFailedOpenLeavesItClosedAndTheDestructorCloses)
{
    CSimulatedKey key;
    {
        CScsiDevice device(key.Path().c_str(), key);
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(0u, device.Close()) << "closing a closed device does nothing";
        EXPECT_EQ(0u, key.Closes());
        ASSERT_EQ(0u, device.Open());
        // Opening an open device is allowed and swaps the handle: two opens and one close so far.
        ASSERT_EQ(0u, device.Open());
        EXPECT_EQ(2u, key.Opens());
        EXPECT_EQ(1u, key.Closes()) << "the second Open closed the first handle";
        EXPECT_EQ(0u, device.Close());
        EXPECT_EQ(0u, device.Close());
        EXPECT_EQ(2u, key.Closes());
        // Left open on purpose, so that the third close can come from the destructor alone.
        ASSERT_EQ(0u, device.Open());
    }
    EXPECT_EQ(3u, key.Closes()) << "the destructor closed it";

    CScsiDevice elsewhere(L"\\\\?\\usbstor#cdrom&ven_none#0#{53f56308}", key);
    EXPECT_EQ(CKR_DEVICE_ERROR, elsewhere.Open());
    EXPECT_FALSE(elsewhere.IsOpen());
    EXPECT_EQ(0u, elsewhere.Close());
    // The failed open got no handle, so neither the Close after it nor anything else adds to the
    // count of 3.
    EXPECT_EQ(3u, key.Closes());
    EXPECT_TRUE(key.Violations().empty());
}

TEST_F(KeyDeviceTest, DumpsShowTheCommandAndTheReplyOrOnlyTheReplysLength)
{
    const Bytes answer = Concat(FromHex("31 32 33"), kOk);
    m_key.SetApplet(Script({answer}));
    uint8_t reply[16];
    for (keydev::ReplyDump dump : {keydev::ReplyDump::Bytes, keydev::ReplyDump::LengthOnly}) {
        // A new capture for each round, so the lines of the first dump cannot satisfy or spoil the
        // checks on the second.
        CLogCapture capture;
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 1, kDeviceTimeoutMs, dump));
        const std::vector<std::string>& w = capture.Writes();
        // Fatal, because the checks below index the first two lines and the last two.
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ("Send:", w[0]);
        EXPECT_EQ(keydev::HexDumpLines(kCommand.data(), 5), w[1]);
        // Counted from the end, since the device may write further lines between the two dumps.
        EXPECT_EQ("Recv:", w[w.size() - 2]);
        if (dump == keydev::ReplyDump::Bytes) {
            EXPECT_EQ(keydev::HexDumpLines(answer.data(), 5), w.back());
        } else {
            EXPECT_EQ(std::string::npos, capture.Text().find("31 32 33")) << "the reply's bytes stay out";
            EXPECT_NE(std::string::npos, w.back().find("5 bytes"));
        }
    }

    CLogCapture capture;
    // Two bytes short of the 5-byte reply. The exchange itself succeeds and only the hand-over
    // fails, and then the reply must stay out of the log as well.
    uint32_t len = 3;
    EXPECT_EQ(APDU_E_BUFFER_TOO_SMALL,
              m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 1, kDeviceTimeoutMs));
    for (const std::string& w : capture.Writes())
        EXPECT_NE("Recv:", w) << "no reply dump when it does not fit";
}

} // namespace
