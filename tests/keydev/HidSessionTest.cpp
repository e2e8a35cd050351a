// The HID classes that run a session or answer for the key: the crypt device's reports
// under its block cipher (checked against the simulated key's own OpenSSL key chain),
// its plain mode, its filler bytes, what it keeps and its exclusive open; the secure
// device's set-up and secure messaging; the feature device's own GET RESPONSE.
#include "HidRig.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using keydev::APDU_E_SM;
using keydev::APDU_E_TRANSPORT;
using keydev::CKR_DEVICE_ERROR;
using keydev::HidAccess;
using keydev::HidShare;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const Bytes kOk = {0x90, 0x00};

// The step of 29 is odd, so the values repeat only after 256 bytes and a chunk placed at a wrong
// offset shows up in a comparison. Pattern(3, 0x11) gives 11 2E 4B.
Bytes Pattern(uint32_t n, uint8_t seed)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 29);
    return b;
}

// Takes its argument by value, so the caller's bytes stay as they are. A card puts its status word
// last, so n data bytes make a reply of n + 2.
Bytes WithOk(Bytes data)
{
    data.insert(data.end(), kOk.begin(), kOk.end());
    return data;
}

// High byte first: 00 82 gives 130. There is no bounds check, so the caller must have two bytes at
// that position.
uint32_t Be16(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 8 | b[at + 1];
}

// The 64 bytes after the report id.
Bytes Sealed(const Bytes& report)
{
    // The report must hold at least 65 bytes, or the end iterator runs past it.
    return Bytes(report.begin() + 1, report.begin() + 65);
}

// ---- the crypt device

TEST(HidCrypt, WithASessionKeyEveryReportIsOneBlockUnderTheKeyChain)
{
    // The rig has already set up the session key, run one exchange that allows the session and
    // forgotten the traffic. The writes counted below therefore belong to this command alone.
    CHidRig rig(HidKind::CryptSealed);
    ASSERT_EQ(0u, rig.Opened());
    // 100 data bytes and the status word make 102, which travel as chunks of 58 and 44. That is
    // why the kept reply further down is two blocks long.
    const Bytes answer = WithOk(Pattern(100, 0x11));
    rig.Key().SetApplet(AnswerWith(answer));
    // A report has room for 58 bytes after its 6-byte header, so 130 bytes go out as 58 + 58 + 14
    // at offsets 0, 58 and 116.
    const Bytes cmd = Pattern(130, 0x52);
    uint8_t reply[256];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, rig.Device().Transmit(cmd.data(), 130, reply, &len, 0, keydev::kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(reply, len));

    // Each report's bytes 1-64 open with the simulated key's chain to block B:
    // total, offset, filler below 100, chunk length, the chunk and zeros.
    const std::vector<Bytes>& writes = rig.Key().Writes();
    // This has to stop the test on a mismatch: the loop indexes two tables of three entries by
    // report number.
    ASSERT_EQ(3u, writes.size());
    const uint32_t offsets[] = {0, 58, 116};
    const uint32_t lengths[] = {58, 58, 14};
    Bytes sealedCommand;
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(0, writes[i][0]) << "report id";
        const Bytes block = SimChain(kHidSessionKey, Sealed(writes[i]), false);
        EXPECT_EQ(130u, Be16(block, 0));
        EXPECT_EQ(offsets[i], Be16(block, 2));
        // The filler is drawn at random, so its range is the one thing that can be checked here.
        EXPECT_LT(block[4], 100);
        EXPECT_EQ(lengths[i], block[5]);
        EXPECT_EQ(Bytes(cmd.begin() + offsets[i], cmd.begin() + offsets[i] + lengths[i]),
                  Bytes(block.begin() + 6, block.begin() + 6 + lengths[i]));
        // The last report carries 14 bytes, so 44 zeros must follow up to byte 64. For the two
        // full reports both sides are empty.
        EXPECT_EQ(Bytes(58 - lengths[i], 0), Bytes(block.begin() + 6 + lengths[i], block.end()));
        EXPECT_NE(block, Sealed(writes[i])) << "the block went in plain";
        const Bytes sealed = Sealed(writes[i]);
        // Gathered in sending order, 3 * 64 = 192 bytes, to compare with the copy the device
        // keeps.
        sealedCommand.insert(sealedCommand.end(), sealed.begin(), sealed.end());
    }
    // The key must have joined the three chunks into a single command.
    ASSERT_EQ(1u, rig.Key().Apdus().size());
    EXPECT_EQ(cmd, rig.Key().Apdus()[0]);

    // What went over the wire is kept: the command's ciphertext blocks, then those of
    // the reply's two reports.
    uint8_t keptCmd[512];
    // Both lengths go in as capacities and come back as the lengths of the kept copies.
    uint32_t keptCmdLen = sizeof(keptCmd);
    uint8_t keptReply[512];
    uint32_t keptReplyLen = sizeof(keptReply);
    ASSERT_EQ(0, rig.Device().GetLastApdu(keptCmd, &keptCmdLen, keptReply, &keptReplyLen));
    EXPECT_EQ(ToHex(sealedCommand.data(), sealedCommand.size()), ToHex(keptCmd, keptCmdLen));
    EXPECT_EQ(2u * 64, keptReplyLen);
    rig.ExpectWellFormed();
}

TEST(HidCrypt, EachReportDrawsAFillerOfItsOwnAndLeavesTheProcessGeneratorAlone)
{
    // Seeds, notes the first value and seeds again. If the device calls srand or rand during its
    // set-up or the exchange, the value drawn at the end no longer matches.
    std::srand(7);
    const int first = std::rand();
    std::srand(7);
    CHidRig rig(HidKind::CryptSealed);
    ASSERT_EQ(0u, rig.Opened());
    rig.Key().SetApplet(AnswerWith(kOk));
    const Bytes cmd = Pattern(20 * 58, 3); // twenty reports
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, rig.Device().Transmit(cmd.data(), static_cast<uint32_t>(cmd.size()), reply, &len, 0,
                                       keydev::kDeviceTimeoutMs));
    std::set<uint8_t> fillers;
    for (const CSimulatedHidKey::Block& block : rig.Key().Blocks()) {
        EXPECT_LT(block.plain[4], 100);
        fillers.insert(block.plain[4]);
    }
    EXPECT_EQ(20u, rig.Key().Blocks().size());
    // Twenty draws from a hundred values are likely to repeat some, so twenty different ones
    // cannot be demanded. More than four is enough to tell them from a constant filler or one that
    // is rarely redrawn.
    EXPECT_LT(4u, fillers.size()) << "a filler drawn once for many reports";
    EXPECT_EQ(first, std::rand()) << "the device seeded or drew from the process-wide generator";
    rig.ExpectWellFormed();
}

TEST(HidCrypt, APlainFlagSendsPlainReportsAndKeepsThePlainExchange)
{
    CHidRig rig(HidKind::CryptSealed);
    ASSERT_EQ(0u, rig.Opened());
    const Bytes answer = WithOk(Pattern(70, 0x21));
    rig.Key().SetApplet(AnswerWith(answer));
    // 70 bytes is 0x46 and needs two reports, 58 + 12.
    const Bytes cmd = Pattern(70, 0x05);
    uint8_t reply[128];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, rig.Device().Transmit(cmd.data(), 70, reply, &len, 1, keydev::kDeviceTimeoutMs));
    EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(reply, len));
    EXPECT_TRUE(rig.Key().Blocks().empty()) << "a report went encrypted";
    ASSERT_EQ(2u, rig.Key().Writes().size());
    // Report id, total 70, offset 0, a filler of zero and chunk length 58. A plain report has no
    // random filler, so these 7 bytes and the 58 of the chunk can be compared exactly.
    Bytes first = FromHex("00 | 00 46 | 00 00 | 00 3A");
    first.insert(first.end(), cmd.begin(), cmd.begin() + 58);
    EXPECT_EQ(ToHex(first.data(), first.size()), ToHex(rig.Key().Writes()[0].data(), first.size()));

    uint8_t keptCmd[128];
    uint32_t keptCmdLen = sizeof(keptCmd);
    uint8_t keptReply[128];
    uint32_t keptReplyLen = sizeof(keptReply);
    ASSERT_EQ(0, rig.Device().GetLastApdu(keptCmd, &keptCmdLen, keptReply, &keptReplyLen));
    // In plain mode the kept copies are the command and reply themselves, 70 and 72 bytes, and not
    // 64-byte report blocks as under the session key.
    EXPECT_EQ(ToHex(cmd.data(), cmd.size()), ToHex(keptCmd, keptCmdLen));
    EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(keptReply, keptReplyLen));

    // The flag holds for the exchange it came with only.
    len = sizeof(reply);
    ASSERT_EQ(0, rig.Device().Transmit(cmd.data(), 70, reply, &len, 0, keydev::kDeviceTimeoutMs));
    // The count was zero after the plain exchange, so these two blocks are the second command's
    // two reports. The session key was still there, merely unused.
    EXPECT_EQ(2u, rig.Key().Blocks().size());
    rig.ExpectWellFormed();
}

TEST(HidCrypt, TheSessionKeyIsSetUpInPlainAtOpenAndOutlivesCloseAndAFailedSetUp)
{
    CHidRig rig(HidKind::CryptSealed);
    ASSERT_EQ(0u, rig.Opened());
    // Opened again on a key that now refuses the set-up: the device stays open and keeps
    // its key.
    const Bytes getKey = FromHex("00 47 47 4B 80");
    // From here the set-up command gets the applet's refusal 6A 82, while other commands still get
    // 90 00.
    rig.Key().ForgetGetKey();
    rig.Key().SetApplet([getKey](const Bytes& apdu) { return apdu == getKey ? FromHex("6A 82") : kOk; });
    rig.Device().Close();
    // The card's status word comes back with a flag set, so the result is not zero although the
    // device is open and usable. A caller cannot take a nonzero result to mean a closed device.
    EXPECT_EQ(keydev::SESSION_SW_FLAG | 0x6A82u, rig.Device().Open());
    ASSERT_EQ(1u, rig.Key().Apdus().size());
    EXPECT_EQ(getKey, rig.Key().Apdus()[0]);
    EXPECT_TRUE(rig.Key().Blocks().empty()) << "the set-up went encrypted";
    EXPECT_EQ(std::vector<std::string>{"read-write exclusive overlapped 200 buffers"},
              rig.Key().HandleModes());
    // Drops the set-up's traffic, so that the block counted below can only come from the next
    // exchange.
    rig.Key().ForgetTraffic();
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    ASSERT_EQ(0, rig.Device().Transmit(kOk.data(), 2, reply, &len, 0, keydev::kDeviceTimeoutMs));
    // One encrypted report shows that the first session key survived both Close and the refused
    // set-up.
    EXPECT_EQ(1u, rig.Key().Blocks().size());
    rig.ExpectWellFormed();
}

TEST(HidCrypt, AnExclusiveOpenFailsWhileAnotherHandleHoldsTheDevice)
{
    // Built without CHidRig, because the rig opens its device in the constructor and this test
    // needs a foreign handle in place before that.
    CSimulatedHidKey key(SimHidWire::ReportA);
    CTestKeyMaterial material;
    keydev::CHidCryptDevice device(key.Path().c_str(), key, material);
    // This handle shares reading and writing, so the refusal that follows comes from the device's
    // own demand for exclusive access.
    const keydev::DeviceHandle other =
        key.OpenHid(key.Path().c_str(), HidAccess::ReadWrite, HidShare::ReadWrite, false);
    ASSERT_NE(keydev::NoDevice(), other);
    EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
    EXPECT_FALSE(device.IsOpen());
    key.CloseDevice(other);
    // Once it holds the device, no other handle opens it.
    EXPECT_EQ(0u, device.Open());
    // The same call succeeded at the start of the test. What differs now is that the device holds
    // the path.
    EXPECT_EQ(keydev::NoDevice(),
              key.OpenHid(key.Path().c_str(), HidAccess::ReadWrite, HidShare::ReadWrite, false));
    EXPECT_EQ(0u, device.Close());
    EXPECT_EQ(0u, key.OpenHandles());
}

// A block cipher with the session key whose one operation fails.
class CFailingCipher : public keydev::CDesBlockCipher {
  public:
    // The key is set here so that the operation which is not made to fail works under the session
    // key.
    explicit CFailingCipher(bool failEncrypt) : m_failEncrypt(failEncrypt)
    {
        SetKey(kHidSessionKey.data(), static_cast<uint32_t>(kHidSessionKey.size()));
    }
    int Encrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override
    {
        // 0 is the cipher's failure result. The output and its length stay untouched in that case.
        return m_failEncrypt ? 0 : CDesBlockCipher::Encrypt(in, inLen, out, outLen);
    }
    int Decrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override
    {
        // The mirror of Encrypt: for either value of the flag exactly one of the two operations
        // fails.
        return m_failEncrypt ? CDesBlockCipher::Decrypt(in, inLen, out, outLen) : 0;
    }

  private:
    bool m_failEncrypt;
};

// Puts a cipher of the test's choice in place of the device's own by overriding GetSM. It keeps a
// reference, so the cipher must outlive the device; the test declares the cipher first for that
// reason.
class CCryptDeviceWithCipher : public keydev::CHidCryptDevice {
  public:
    CCryptDeviceWithCipher(CSimulatedHidKey& key, CTestKeyMaterial& material, keydev::CSessionCipher& cipher)
        : CHidCryptDevice(key.Path().c_str(), key, material), m_cipher(cipher)
    {
    }
    keydev::CSessionCipher* GetSM() override { return &m_cipher; }

  private:
    keydev::CSessionCipher& m_cipher;
};

TEST(HidCrypt, ACipherThatFailsOnAReportGivesTheSessionError)
{
    for (bool failEncrypt : {true, false}) {
        SCOPED_TRACE(failEncrypt ? "encrypt" : "decrypt");
        CSimulatedHidKey key(SimHidWire::ReportA);
        // The key's side of the session is started directly, since the set-up at open cannot do it
        // in this test.
        key.StartSession(kHidSessionKey, SimHidSession::Reports);
        key.SetApplet(AnswerWith(kOk));
        CTestKeyMaterial material; // no modulus: the set-up at open fails
        CFailingCipher cipher(failEncrypt);
        CCryptDeviceWithCipher device(key, material, cipher);
        // The result is left unchecked because a failed set-up still leaves the handle open. What
        // the test needs is checked by IsOpen.
        device.Open();
        ASSERT_TRUE(device.IsOpen());
        key.ForgetTraffic();
        uint8_t reply[16] = {};
        uint32_t len = sizeof(reply);
        // Transmit asks for the session; the raw exchange after it keeps to that.
        EXPECT_EQ(APDU_E_TRANSPORT, device.Transmit(kOk.data(), 2, reply, &len, 0, keydev::kDeviceTimeoutMs));
        // A failing encryption stops the exchange before the first write. A failing decryption
        // comes to light after the command's single report has gone out.
        EXPECT_EQ(failEncrypt ? 0u : 1u, key.Writes().size());
        // The raw exchange reports the session error itself, where Transmit turns the same failure
        // into a transport error.
        EXPECT_EQ(APDU_E_SM, device.SendToCOS(kOk.data(), 2, reply, &len, keydev::kDeviceTimeoutMs));
        EXPECT_EQ(sizeof(reply), len);
        // The buffer started as zeros, so part of a reply written before the failure would show.
        EXPECT_EQ(Bytes(16, 0), Bytes(reply, reply + 16));
        for (const std::string& v : key.Violations())
            ADD_FAILURE() << v;
    }
}

TEST(HidCrypt, TransmitRefusesWhatItCannotSendAndAShortReply)
{
    CHidRig rig(HidKind::CryptPlain);
    uint8_t reply[16];
    uint32_t len = sizeof(reply);
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, rig.Device().Transmit(nullptr, 4, reply, &len, 1, 0));
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, rig.Device().Transmit(kOk.data(), 0, reply, &len, 1, 0));
    EXPECT_EQ(keydev::APDU_E_BUFFER_TOO_SMALL, rig.Device().Transmit(kOk.data(), 2, reply, nullptr, 1, 0));
    // The three refusals above, for a null command, an empty one and a null reply length, come
    // before any report is written.
    EXPECT_TRUE(rig.Key().Writes().empty());
    rig.Key().SetApplet(AnswerWith(FromHex("90")));
    // One byte cannot hold the two-byte status word, so it does not count as a reply.
    EXPECT_EQ(APDU_E_TRANSPORT, rig.Device().Transmit(kOk.data(), 2, reply, &len, 1, 0));
    rig.ExpectWellFormed();
}

// ---- the secure device

TEST(HidSecure, OpenSetsUpTheSessionAndTransmitWrapsWholeApdus)
{
    CSimulatedHidKey key(SimHidWire::ReportA);
    CTestKeyMaterial material;
    // The modulus must belong to the key pair the simulated key answers with, and it must be in
    // place before Open, which runs the set-up.
    material.SetModulus(keydev::SessionClass::HidSecure, CTestRsaKey::Pair(2).n);
    key.AnswerGetKey(CTestRsaKey::Pair(2), kHidSessionKey, SimHidSession::Apdu);
    const Bytes answer = WithOk(Pattern(90, 0x44));
    key.SetApplet(AnswerWith(answer));
    {
        // The inner scope ends the device's life before the handles are counted, so the destructor
        // has to release all three.
        keydev::CHidSecureDevice device(key.Path().c_str(), key, material);
        ASSERT_EQ(0u, device.Open());
        ASSERT_EQ(1u, key.Apdus().size()) << "only GET KEY: no reset is sent";
        EXPECT_EQ("00 47 47 4B 80", ToHex(key.Apdus()[0].data(), 5));
        EXPECT_EQ(3u, key.OpenHandles());
        key.ForgetTraffic();

        const Bytes cmd = FromHex("00 B0 00 00 5A");
        uint8_t reply[256];
        uint32_t len = sizeof(reply);
        ASSERT_EQ(0, device.TransmitApdu(cmd.data(), 5, reply, &len, 0, keydev::kDeviceTimeoutMs));
        EXPECT_EQ(ToHex(answer.data(), answer.size()), ToHex(reply, len));
        ASSERT_EQ(1u, key.Apdus().size());
        EXPECT_EQ(cmd, key.Apdus()[0]) << "the key unwraps what it was sent";
        // On the wire: the wrapped command, a whole number of blocks, in reports A.
        ASSERT_FALSE(key.Writes().empty());
        // The reports themselves are plain here, so the total can be read straight after the
        // report id. The secure messaging lies inside, around the whole command.
        const uint32_t total = Be16(key.Writes()[0], 1);
        EXPECT_EQ(0u, total % 8);
        // The payload begins at byte 7, after the report id and the 6-byte header.
        EXPECT_NE(ToHex(cmd.data(), 5), ToHex(&key.Writes()[0][7], 5));
    }
    EXPECT_EQ(0u, key.OpenHandles());
    for (const std::string& v : key.Violations())
        ADD_FAILURE() << v;
}

// ---- the feature device's GET RESPONSE

TEST(HidFeature, AnswersOf61xxAreFollowedWithGetResponseOfThatLe)
{
    // The strings are spaced the way ToHex prints, because getResponse is also compared as text.
    struct Case {
        const char* first;       // the key's first answer
        const char* getResponse; // the command the device must send
    };
    const Case cases[] = {
        {"61 10", "00 C0 00 00 10"},
        {"61 00", "00 C0 00 00 00"}, // Le 00 stays 00
        {"61 80", "00 C0 00 00 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        CHidRig rig(HidKind::Feature);
        const Bytes getResponse = FromHex(c.getResponse);
        // The reply has 202 bytes in each case, even where Le asks for 16. The device must take
        // the length from the reports and not from Le.
        const Bytes data = WithOk(Pattern(200, 0x61));
        const Bytes first = FromHex(c.first);
        // A command other than the expected GET RESPONSE gets 61 xx again, so a wrong Le can never
        // reach the data.
        rig.Key().SetApplet(
            [getResponse, data, first](const Bytes& apdu) { return apdu == getResponse ? data : first; });
        uint8_t reply[256];
        uint32_t len = sizeof(reply);
        // Send goes straight to SendToCOS, which shows that this device follows 61 xx below
        // TransmitApdu.
        ASSERT_EQ(0u, rig.Send(FromHex("00 B0 00 00 00"), reply, &len));
        EXPECT_EQ(ToHex(data.data(), data.size()), ToHex(reply, len));
        ASSERT_EQ(2u, rig.Key().Apdus().size());
        EXPECT_EQ(c.getResponse, ToHex(rig.Key().Apdus()[1].data(), rig.Key().Apdus()[1].size()));
        rig.ExpectWellFormed();
    }
}

} // namespace
