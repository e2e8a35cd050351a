// The key's CD-ROM channel against the simulated key: the wire bytes, the framing, the
// session set-up, GET RESPONSE, retries and the length checks. The simulated key
// records a fault for every request byte that is off the wire format; every test of
// the fixture ends by asking that there were none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "checks/key/KeyChannel.h"
#include "doubles/SimulatedQKey.h"
#include "support/Hex.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const char kKeyPath[] =
    "\\\\?\\usbstor#cdrom&ven_rovel&prod_nv_q-key&rev_1.00#1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
// The simulated key's session uses these same bytes: the framed-command test compares what goes
// over the wire with the answer computed for this key.
const uint8_t kTestSessionKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Four header bytes and the expected length, here 4 bytes of signature. In the command below the
// length is 0x80, a 128-byte answer.
const std::vector<uint8_t> kSignatureCommand = {0x80, 0xFC, 0x02, 0x00, 0x04};
const std::vector<uint8_t> kGetKeyCommand = {0x00, 0x47, 0x47, 0x4B, 0x80};

// The signature command framed under 01 23 45 67 89 AB CD EF, computed independently.
const char kFramedSignatureCommand[] = "BD16C04D7160915E D1E573079468FAAE F5FA942864EF1067 1FA1148744C77E2D"
                                       "1D9B03A4AEE71EC9 1F69C4DF52201C93 425BC2A3D36B7C72 52BAF94ECDEA673B";

// The first 44 bytes of a request (bytes 44-79 are zero): the header, then the vendor
// command block and six zeros.
std::string HeaderHex(int dataIn, const char* transferLength)
{
    // dataIn completes the "0" at the end of the first literal, so it has to be a single digit.
    // transferLength is four bytes, low byte first: "40 10 00 00" is 0x1040 = 4160.
    return std::string("2C 00 00 00 01 00 0A 18 0") + std::to_string(dataIn) + " 00 00 00 " + transferLength +
           " 0A 00 00 00 50 00 00 00 30 00 00 00 FF 56 4F 4C 53 4B 00 00 00 55 00 00 00 00 00 00";
}

// size counts the 80 header bytes and the data after them: 85 for a 5-byte command, 144 for a
// 64-byte frame, 4240 for a read that asks for 4160 bytes. The same size is expected for the input
// and the output buffer.
void ExpectRequest(const CSimulatedQKey::CRequest& r, bool bRead, const char* transferLength, DWORD size)
{
    EXPECT_EQ(bRead, r.bRead);
    // The expected text goes through FromHex and ToHex, so its spacing need not match ToHex's own.
    EXPECT_EQ(ToHex(FromHex(HeaderHex(bRead ? 1 : 0, transferLength))), ToHex(r.header.data(), 44));
    EXPECT_EQ(std::vector<uint8_t>(36, 0), std::vector<uint8_t>(r.header.begin() + 44, r.header.end()));
    EXPECT_EQ(size, r.nInSize);
    EXPECT_EQ(size, r.nOutSize);
}

// The simulated key's public key in force for one test.
class CSessionKeyScope {
  public:
    // Keeps the key that was in force and puts it back at the end, so scopes nest: an inner one in
    // a test hands back to the fixture's.
    explicit CSessionKeyScope(const CSessionPublicKey* pKey = &CSimulatedQKey::PublicKey())
        : m_previous(SetSessionPublicKey(pKey))
    {
    }
    ~CSessionKeyScope() { SetSessionPublicKey(m_previous); }

  private:
    const CSessionPublicKey* m_previous;
};

// TearDown asks only the fixture's own key for faults. A test that builds further simulated keys,
// as the table-driven ones do, has to check theirs itself.
class KeyChannelWire : public testing::Test {
  protected:
    void TearDown() override { EXPECT_THAT(key.Faults(), IsEmpty()); }

    // The writes' commands as they went on the wire.
    std::vector<std::vector<uint8_t>> Writes() const
    {
        // Under a session these are the encrypted frames, whereas key.Commands() gives the
        // commands as the simulated key understood them.
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : key.Requests()) {
            if (!r.bRead)
                out.push_back(r.data);
        }
        return out;
    }

    CSimulatedQKey key;
    CSessionKeyScope scope;
};

// Counts up from first and wraps after FF, so neighbouring bytes differ and a piece put in the
// wrong place shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

} // namespace

TEST(KeyApduEncoding, LengthsAreAbsentShortOrThreeBytes)
{
    // A length up to 255 takes one byte, a larger one three bytes, high byte first and with no
    // marker before them: 300 is 00 01 2C, 0x12345 is 01 23 45.
    const struct {
        uint32_t lc;
        uint32_t le;
        const char* expected;
    } cases[] = {
        {0, 0, "80 FC 02 00 00"}, // a bare header gets a fifth byte
        {0, 4, "80 FC 02 00 04"},         {0, 255, "80 FC 02 00 FF"},
        {0, 256, "80 FC 02 00 00 01 00"}, {0, 0x12345, "80 FC 02 00 01 23 45"},
        {2, 0, "80 FC 02 00 02 A0 A1"},   {2, 16, "80 FC 02 00 02 A0 A1 10"},
        {300, 0, "80 FC 02 00 00 01 2C"}, // data follow, checked below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        KeyApdu apdu(0x80, 0xFC, 0x02, 0x00, c.le);
        apdu.Lc = c.lc;
        apdu.data = Bytes(c.lc, 0xA0);
        uint8_t out[512];
        // Goes in as the buffer's capacity and comes back as the number of bytes written.
        uint32_t length = sizeof(out);
        ASSERT_EQ(0, EncodeApdu(apdu, out, &length));
        const auto expected = FromHex(c.expected);
        // For 300 data bytes the table holds only the first 7 bytes, four of header and three of
        // length; 7 + 300 = 307 is the whole command, and the data are compared from out + 7 on.
        ASSERT_EQ(expected.size() + (c.lc > 2 ? c.lc : 0), length);
        EXPECT_EQ(ToHex(expected), ToHex(out, expected.size()));
        if (c.lc > 2) {
            EXPECT_EQ(apdu.data, std::vector<uint8_t>(out + 7, out + 7 + c.lc));
        }
    }
    // Only the low byte of the header fields is sent.
    uint8_t out[8];
    uint32_t length = sizeof(out);
    ASSERT_EQ(0, EncodeApdu(KeyApdu(0x100, 0x247, 0x347, 0x44B, 0x80), out, &length));
    EXPECT_EQ("00 47 47 4B 80", ToHex(out, length));
}

TEST(KeyApduEncoding, WhatDoesNotFitIsRefusedAndTheBufferZeroed)
{
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    // The command needs 5 bytes. The array has 8, so the EE kept in the fifth byte shows that the
    // stated capacity counts.
    uint32_t length = 4;
    EXPECT_NE(0, EncodeApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), out, &length));
    EXPECT_EQ("00 00 00 00 EE", ToHex(out, 5)) << "zeroed up to the capacity only";

    // Lc promises three bytes but the vector holds two; encoding by Lc alone would read past the
    // vector's end.
    KeyApdu mismatched(0x80, 0xFC, 0x02, 0x00, 0);
    mismatched.Lc = 3;
    mismatched.data = {1, 2};
    length = sizeof(out);
    EXPECT_NE(0, EncodeApdu(mismatched, out, &length));
    length = sizeof(out);
    // 0x1000000 is the first value beyond three bytes. With four header bytes and three of length
    // the command would fit the 8-byte buffer, so it is the range that is refused and not the
    // space.
    EXPECT_NE(0, EncodeApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 0x1000000), out, &length)) << "24 bits at most";
}

TEST(KeyFraming, TheSignatureCommandFramesToTheKnownAnswer)
{
    CKeyChannel channel;
    channel.StartSession(kTestSessionKey);
    uint8_t out[kKeyFramingSize];
    uint32_t length = 0;
    // PadAndEncrypt returns 1 for success, unlike EncodeApdu, where 0 is success. The 5 command
    // bytes are filled up to 64.
    ASSERT_EQ(1, channel.PadAndEncrypt(kSignatureCommand.data(), 5, out, sizeof(out), &length));
    ASSERT_EQ(64u, length);
    EXPECT_EQ(ToHex(FromHex(kFramedSignatureCommand)), ToHex(out, length));

    // Back through the reply direction: the padding is 0x80 and 58 zeros.
    uint8_t plain[64];
    // DecryptFrames leaves the padding in place, which is why it can be looked at here;
    // DecryptAndUnpad would strip it.
    channel.DecryptFrames(out, plain, 64);
    EXPECT_EQ("80 FC 02 00 04 80", ToHex(plain, 6));
    EXPECT_EQ(std::vector<uint8_t>(58, 0), std::vector<uint8_t>(plain + 6, plain + 64));
}

TEST(KeyFraming, ACommandOfAWholeBlockGetsAWholePaddingBlock)
{
    CKeyChannel channel;
    channel.StartSession(kTestSessionKey);
    // At least the 0x80 byte has to follow the command, or the end of the data could not be found.
    // A command of exactly 64 bytes therefore grows to 128.
    const auto command = Bytes(64, 0x10);
    uint8_t out[kKeyFramingSize];
    uint32_t length = 0;
    ASSERT_EQ(1, channel.PadAndEncrypt(command.data(), 64, out, sizeof(out), &length));
    ASSERT_EQ(128u, length);
    uint8_t back[128];
    uint32_t backLength = 0;
    ASSERT_EQ(1, channel.DecryptAndUnpad(out, 128, back, &backLength));
    EXPECT_EQ(command, std::vector<uint8_t>(back, back + backLength));

    // Framing stops at the buffer's end.
    EXPECT_EQ(0, channel.PadAndEncrypt(command.data(), 64, out, 127, &length));
    channel.EndSession();
    EXPECT_EQ(0, channel.PadAndEncrypt(command.data(), 64, out, 63, &length));
    ASSERT_EQ(1, channel.PadAndEncrypt(command.data(), 64, out, 64, &length));
    EXPECT_EQ(64u, length) << "session off: the command as it is";
}

TEST(KeyFraming, TheKnownReplyDecryptsAndUnpads)
{
    CKeyChannel channel;
    channel.StartSession(kTestSessionKey);
    // One 8-byte block that decrypts to the four signature bytes, the status word 90 00 and the
    // padding 80 00. Replies are taken in units of 8 bytes, not in the 64 that commands are filled
    // up to.
    const auto reply = FromHex("A35D8B2AE39BBBE1");
    uint8_t out[8];
    uint32_t length = 0;
    ASSERT_EQ(1, channel.DecryptAndUnpad(reply.data(), 8, out, &length));
    EXPECT_EQ("FE 00 00 91 90 00", ToHex(out, length));
}

TEST(KeyFraming, Unpadding)
{
    // The padding is read from the end: zeros are passed over, and the first other byte has to be
    // 0x80. The fourth row has its 0x80 in the block before the last. The last three rows fail
    // because that byte is 05 or 88, or because there is none.
    const struct {
        const char* plain; // before encryption
        bool ok;
        const char* unpadded;
    } cases[] = {
        {"11 22 33 80 00 00 00 00", true, "11 22 33"},
        {"11 22 33 44 55 66 77 80", true, "11 22 33 44 55 66 77"},
        {"80 00 00 00 00 00 00 00", true, ""},
        {"11 22 33 44 55 66 77 80 | 00 00 00 00 00 00 00 00", true, "11 22 33 44 55 66 77"},
        {"11 22 05 00 00 00 00 00", false, ""},
        {"11 22 33 44 55 66 77 88", false, ""},
        {"00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00", false, ""},
    };
    CKeyChannel channel;
    channel.StartSession(kTestSessionKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const auto plain = FromHex(c.plain);
        std::vector<uint8_t> frame(plain.size());
        // EncryptFrames adds no padding, so the row's bytes, good or bad, reach DecryptAndUnpad
        // just as they stand.
        channel.EncryptFrames(plain.data(), frame.data(), static_cast<uint32_t>(frame.size()));
        std::vector<uint8_t> out(frame.size(), 0xEE);
        uint32_t length = 99;
        ASSERT_EQ(c.ok ? 1 : 0, channel.DecryptAndUnpad(frame.data(), static_cast<uint32_t>(frame.size()),
                                                        out.data(), &length));
        if (c.ok) {
            EXPECT_EQ(ToHex(FromHex(c.unpadded)), ToHex(out.data(), length));
        }
    }

    uint8_t out[16];
    uint32_t length = 99;
    EXPECT_EQ(0, channel.DecryptAndUnpad(out, 0, out, &length)) << "an empty reply under a session";

    // A count that is not a multiple of 8 is a plain reply, even under a session.
    const auto plain = FromHex("6A 82");
    ASSERT_EQ(1, channel.DecryptAndUnpad(plain.data(), 2, out, &length));
    EXPECT_EQ("6A 82", ToHex(out, length));
    channel.EndSession();
    // The same bytes were refused in the table above; without a session nothing is decrypted or
    // looked for in them.
    const auto block = FromHex("11 22 05 00 00 00 00 00");
    ASSERT_EQ(1, channel.DecryptAndUnpad(block.data(), 8, out, &length));
    EXPECT_EQ(ToHex(block), ToHex(out, length)) << "session off: copied";
}

TEST_F(KeyChannelWire, APlainCommandAndTheReadPhaseByteForByte)
{
    // A key that does not know GET KEY leaves the session off without an error, so the signature
    // command follows in plain.
    key.knowsGetKey = false;
    uint8_t signature[4];
    ASSERT_EQ(0, ReadKeySignatureViaCdrom(kKeyPath, signature));
    const auto requests = key.Requests();
    // Each command is one write and one read. The reads ask for 4160 bytes whatever the answer's
    // length.
    ASSERT_EQ(4u, requests.size());
    ExpectRequest(requests[0], false, "05 00 00 00", 85);
    EXPECT_EQ(kGetKeyCommand, requests[0].data);
    ExpectRequest(requests[1], true, "40 10 00 00", 4240);
    ExpectRequest(requests[2], false, "05 00 00 00", 85);
    EXPECT_EQ(kSignatureCommand, requests[2].data);
    ExpectRequest(requests[3], true, "40 10 00 00", 4240);
    EXPECT_EQ("FE 00 00 91", ToHex(signature, 4));
    EXPECT_THAT(key.Opened(), ElementsAre(kKeyPath));
    EXPECT_EQ(0, key.OpenHandles()) << "the device is closed after the read";
}

TEST_F(KeyChannelWire, AFramedCommandByteForByte)
{
    uint8_t signature[4];
    ASSERT_EQ(0, ReadKeySignatureViaCdrom(kKeyPath, signature));
    const auto requests = key.Requests();
    ASSERT_EQ(4u, requests.size());
    // The session key comes out of this command's answer, so there is nothing to encrypt it with
    // yet.
    EXPECT_EQ(kGetKeyCommand, requests[0].data) << "GET KEY goes in plain";
    // The 5 bytes have become a 64-byte frame, and 80 + 64 = 144.
    ExpectRequest(requests[2], false, "40 00 00 00", 144);
    EXPECT_EQ(ToHex(FromHex(kFramedSignatureCommand)), ToHex(requests[2].data));
    ExpectRequest(requests[3], true, "40 10 00 00", 4240);
    EXPECT_THAT(key.Commands(), ElementsAre(kGetKeyCommand, kSignatureCommand));
    EXPECT_EQ("FE 00 00 91", ToHex(signature, 4));
}

TEST_F(KeyChannelWire, SessionSetUpDecidesBetweenPlainAndFramed)
{
    // A key without GET KEY is a valid kind of key, so set-up returns 0 with the session off. A
    // short answer or another status is an error. In the three rows without a session the
    // signature is still read, in plain.
    const struct {
        const char* name;
        bool knowsGetKey;
        uint16_t status;
        uint32_t answerLength;
        uint32_t setUpResult;
        bool sessionOn;
    } cases[] = {
        {"key without GET KEY (6D00)", false, 0x9000, 128, 0, false},
        {"9000 with 127 bytes", true, 0x9000, 127, KEYCH_DEVICE_ERROR, false},
        {"9000 with 128 bytes", true, 0x9000, 128, 0, true},
        {"another status", true, 0x6A82, 128, KEYCH_DEVICE_ERROR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedQKey simulated;
        simulated.knowsGetKey = c.knowsGetKey;
        simulated.getKeyStatus = c.status;
        simulated.getKeyAnswerLength = c.answerLength;
        CKeyChannel channel;
        ASSERT_TRUE(channel.Open(kKeyPath));
        EXPECT_EQ(c.setUpResult, channel.OpenCdromSession());
        EXPECT_EQ(c.sessionOn, channel.IsSessionOn());

        uint8_t signature[4] = {};
        uint32_t length = 4;
        EXPECT_EQ(0x9000, channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), signature, &length));
        EXPECT_EQ("FE 00 00 91", ToHex(signature, 4));
        const auto requests = simulated.Requests();
        ASSERT_EQ(4u, requests.size());
        // Requests 0 and 1 are GET KEY's write and read, so number 2 is the signature command: 64
        // bytes framed, 5 in plain.
        EXPECT_EQ(c.sessionOn ? 64u : 5u, requests[2].nDataTransferLength);
        if (!c.sessionOn) {
            EXPECT_EQ(kSignatureCommand, requests[2].data);
        }
        EXPECT_THAT(simulated.Faults(), IsEmpty());
    }
}

TEST_F(KeyChannelWire, AWrongModulusInTheProgramFailsTheSignatureRead)
{
    // A larger modulus: the RSA operation works but yields a wrong session key, and the
    // key cannot decrypt the framed command.
    CSessionPublicKey larger = CSimulatedQKey::PublicKey();
    // Changing the byte by 2 keeps its parity; an RSA modulus, a product of odd primes, is odd.
    larger.modulus[127] += 2;
    {
        CSessionKeyScope wrong(&larger);
        CKeyChannel channel;
        ASSERT_TRUE(channel.Open(kKeyPath));
        // Set-up cannot notice the wrong modulus: it returns 0 and turns the session on. The
        // mismatch shows only with the first framed command.
        EXPECT_EQ(0u, channel.OpenCdromSession());
        EXPECT_TRUE(channel.IsSessionOn());
        uint8_t signature[4];
        uint32_t length = 4;
        EXPECT_EQ(CSimulatedQKey::kUndecryptableFrame,
                  channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), signature, &length));
        // ReadKeySignatureViaCdrom opens the path itself, so this channel is closed first.
        channel.Close();
        EXPECT_EQ(-1, ReadKeySignatureViaCdrom(kKeyPath, signature));
    }
    // One GET KEY comes from OpenCdromSession and one from ReadKeySignatureViaCdrom. The check has
    // to stand before the next part, which runs the set-up again and would add to the list.
    EXPECT_THAT(key.Commands(), ElementsAre(kGetKeyCommand, kGetKeyCommand))
        << "no signature command understood";

    // An all-zero modulus (an unusable edition value): the set-up fails, the command goes
    // in plain, and the key, whose session is on, refuses it.
    CSessionPublicKey zero = {};
    CSessionKeyScope none(&zero);
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    EXPECT_EQ(KEYCH_DEVICE_ERROR, channel.OpenCdromSession());
    EXPECT_FALSE(channel.IsSessionOn());
    uint8_t signature[4];
    uint32_t length = 4;
    EXPECT_EQ(CSimulatedQKey::kPlainDuringSession,
              channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), signature, &length));
}

TEST_F(KeyChannelWire, GetResponseContinuesAndAssemblesInOrder)
{
    // Status 61 xx says how many bytes are left, and the next command asks for that many. With 48
    // bytes in pieces of 16 the key reports 0x20 left, then 0x10. In the second row 100 bytes are
    // left but the key says 00, so 0x80 are asked for and 100 come.
    const struct {
        const char* name;
        size_t dataSize;
        size_t chunk;
        bool zeroSw2;
        std::vector<std::vector<uint8_t>> continuations;
    } cases[] = {
        {"61 10", 32, 16, false, {{0x00, 0xC0, 0x00, 0x00, 0x10}}},
        {"61 00 asks for 0x80", 200, 100, true, {{0x00, 0xC0, 0x00, 0x00, 0x80}}},
        {"two continuations",
         48,
         16,
         false,
         {{0x00, 0xC0, 0x00, 0x00, 0x20}, {0x00, 0xC0, 0x00, 0x00, 0x10}}},
    };
    for (bool bSession : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bSession ? ", framed" : ", plain"));
            CSimulatedQKey simulated;
            simulated.signature = Bytes(c.dataSize, 0x40);
            simulated.replyChunk = c.chunk;
            simulated.zeroLengthSw2 = c.zeroSw2;
            CKeyChannel channel;
            ASSERT_TRUE(channel.Open(kKeyPath));
            if (bSession) {
                ASSERT_EQ(0u, channel.OpenCdromSession());
            }
            ASSERT_EQ(bSession, channel.IsSessionOn()) << "GET KEY's answer is split the same way";
            // Under a session the list already holds GET KEY and its continuations; they are cut
            // off below, so that only the signature's commands are compared.
            const size_t before = simulated.Commands().size();

            std::vector<uint8_t> reply(kKeyRawReplySize);
            uint32_t length = static_cast<uint32_t>(reply.size());
            ASSERT_EQ(0u, channel.ScsiExchange(kSignatureCommand.data(), 5, reply.data(), &length,
                                               kKeyExchangeTimeoutMs));
            // ScsiExchange hands back the joined data and the last status word. The 61 xx words
            // between the pieces must not appear in it.
            auto expected = simulated.signature;
            expected.push_back(0x90);
            expected.push_back(0x00);
            reply.resize(length);
            EXPECT_EQ(ToHex(expected), ToHex(reply));

            auto commands = simulated.Commands();
            commands.erase(commands.begin(), commands.begin() + before);
            ASSERT_EQ(1 + c.continuations.size(), commands.size());
            EXPECT_EQ(kSignatureCommand, commands[0]);
            for (size_t i = 0; i < c.continuations.size(); ++i)
                EXPECT_EQ(c.continuations[i], commands[i + 1]);
            EXPECT_THAT(simulated.Faults(), IsEmpty());
        }
    }
}

TEST_F(KeyChannelWire, EndlessMoreDataEndsAfterSixteenContinuations)
{
    key.endless61 = true;
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    uint8_t reply[kKeyRawReplySize];
    uint32_t length = sizeof(reply);
    EXPECT_EQ(KEYCH_DEVICE_ERROR,
              channel.ScsiExchange(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
    // The first command and 16 continuations. The limit is what ends the exchange with a key that
    // keeps reporting more data.
    EXPECT_EQ(1u + 16u, Writes().size());
}

TEST_F(KeyChannelWire, AContinuationThatDoesNotFitIsADeviceError)
{
    // Two pieces of 16 bytes, each with its 2-byte status word. Only the second one is too much
    // for the buffer; a first reply that does not fit gives KEYCH_BUFFER_TOO_SMALL instead, as a
    // later test shows.
    key.signature = Bytes(32, 0x40);
    key.replyChunk = 16;
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    uint8_t reply[20];
    uint32_t length = sizeof(reply); // the first 18 bytes fit, the next 18 do not
    EXPECT_EQ(KEYCH_DEVICE_ERROR,
              channel.ScsiExchange(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
}

TEST_F(KeyChannelWire, FailedPhasesAreRetriedWithWaitsThenGiveTheirError)
{
    // Each phase gets five tries with a wait between them, so five failures mean four waits. A
    // failed read repeats only the read: one write, five reads. When every write fails, no read
    // follows. A last error of 0 becomes ERROR_GEN_FAILURE, since returning 0 would look like
    // success.
    const struct {
        const char* name;
        int failWrites;
        int failReads;
        DWORD error;
        uint32_t result;
        std::vector<DWORD> sleeps;
        size_t writes;
        size_t reads;
    } cases[] = {
        {"4 write failures", 4, 0, ERROR_IO_DEVICE, 0, {200, 200, 200, 200}, 5, 1},
        {"5 write failures", 5, 0, ERROR_SEM_TIMEOUT, ERROR_SEM_TIMEOUT, {200, 200, 200, 200}, 5, 0},
        {"4 read failures", 0, 4, ERROR_IO_DEVICE, 0, {10, 10, 10, 10}, 1, 5},
        {"5 read failures", 0, 5, ERROR_CRC, ERROR_CRC, {10, 10, 10, 10}, 1, 5},
        {"failures with last error 0", 5, 0, 0, ERROR_GEN_FAILURE, {200, 200, 200, 200}, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatedQKey simulated;
        simulated.failWrites = c.failWrites;
        simulated.writeError = c.error;
        simulated.failReads = c.failReads;
        simulated.readError = c.error;
        CKeyChannel channel;
        ASSERT_TRUE(channel.Open(kKeyPath));
        uint8_t reply[kKeyRawReplySize];
        uint32_t length = sizeof(reply);
        EXPECT_EQ(c.result,
                  channel.ScsiExchange(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
        EXPECT_EQ(c.sleeps, simulated.Sleeps());
        size_t writes = 0, reads = 0;
        for (const auto& r : simulated.Requests())
            (r.bRead ? reads : writes)++;
        EXPECT_EQ(c.writes, writes);
        EXPECT_EQ(c.reads, reads);
        EXPECT_THAT(simulated.Faults(), IsEmpty());
    }
}

TEST_F(KeyChannelWire, SignatureReadResults)
{
    // A signature shorter than 4 bytes is filled up with FF and still counts as read, even when it
    // is empty: AB CD becomes AB CD FF FF. Five bytes are too many and give -1. Rows with nullptr
    // leave the buffer's content unchecked.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint16_t status;
        int result;
        const char* signature;
    } cases[] = {
        {"4 bytes", {0xFE, 0x00, 0x00, 0x91}, 0x9000, 0, "FE 00 00 91"},
        {"2 bytes", {0xAB, 0xCD}, 0x9000, 0, "AB CD FF FF"},
        {"no bytes", {}, 0x9000, 0, "FF FF FF FF"},
        {"5 bytes", {1, 2, 3, 4, 5}, 0x9000, -1, nullptr},
        {"status 6A82", {}, 0x6A82, -1, nullptr},
    };
    for (bool bSession : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bSession ? ", framed" : ", plain"));
            CSimulatedQKey simulated;
            simulated.knowsGetKey = bSession;
            simulated.signature = c.data;
            simulated.signatureStatus = c.status;
            // Starts as zeros, so an FF in the result can only have been put there by the read.
            uint8_t signature[4] = {};
            EXPECT_EQ(c.result, ReadKeySignatureViaCdrom(kKeyPath, signature));
            if (c.signature) {
                EXPECT_EQ(c.signature, ToHex(signature, 4));
            }
            EXPECT_EQ(0, simulated.OpenHandles());
            EXPECT_THAT(simulated.Faults(), IsEmpty());
        }
    }
}

TEST_F(KeyChannelWire, APathThatCannotBeOpenedFailsWithoutAControlCall)
{
    // With the open refused, the read has to stop before any command goes out.
    key.unopenable.insert(kKeyPath);
    uint8_t signature[4];
    EXPECT_EQ(-1, ReadKeySignatureViaCdrom(kKeyPath, signature));
    EXPECT_EQ(0u, key.ControlCalls());
}

TEST_F(KeyChannelWire, ADriverLengthAboveWhatWasAskedCopiesNothing)
{
    // More than the 4160 bytes a read asks for, but less than the 8192 the caller offers. The
    // refusal therefore comes from the length asked for and not from the caller's capacity.
    key.reportedLength = 5000;
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    std::vector<uint8_t> reply(8192 + 64, 0xA5);
    uint32_t length = 8192;
    EXPECT_EQ(KEYCH_DEVICE_ERROR, channel.ScsiExchange(kSignatureCommand.data(), 5, reply.data(), &length,
                                                       kKeyExchangeTimeoutMs));
    EXPECT_EQ(std::vector<uint8_t>(reply.size(), 0xA5), reply) << "guard bytes intact";
    // Left as it was, unlike KEYCH_BUFFER_TOO_SMALL, which stores the needed length.
    EXPECT_EQ(8192u, length);
}

TEST_F(KeyChannelWire, ReplyLengthsAgainstTheCapacity)
{
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    // The raw reply (4 data bytes and the status word) against a capacity of 3.
    uint8_t reply[8];
    std::memset(reply, 0xA5, sizeof(reply));
    uint32_t length = 3;
    EXPECT_EQ(KEYCH_BUFFER_TOO_SMALL,
              channel.ScsiExchange(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
    EXPECT_EQ(6u, length) << "the needed length";
    EXPECT_EQ("A5 A5 A5 A5 A5 A5 A5 A5", ToHex(reply, 8));

    // No reply length, no reply buffer: refused before anything is sent.
    const size_t calls = key.ControlCalls();
    EXPECT_EQ(KEYCH_ARGUMENTS_BAD,
              channel.ScsiExchange(kSignatureCommand.data(), 5, reply, nullptr, kKeyExchangeTimeoutMs));
    length = 8;
    EXPECT_EQ(KEYCH_ARGUMENTS_BAD,
              channel.ScsiExchange(kSignatureCommand.data(), 5, nullptr, &length, kKeyExchangeTimeoutMs));
    EXPECT_EQ(calls, key.ControlCalls());

    // SendRawApdu: the data length only, too long, or the status word alone.
    length = 0;
    EXPECT_EQ(0x9000,
              channel.SendRawApdu(kSignatureCommand.data(), 5, nullptr, &length, kKeyExchangeTimeoutMs));
    EXPECT_EQ(4u, length);
    // Now there is a buffer but only room for 2 of the 4 bytes: the needed length comes back
    // again, with a status of its own.
    length = 2;
    EXPECT_EQ(SW_REPLY_TOO_LONG,
              channel.SendRawApdu(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(0x9000,
              channel.SendRawApdu(kSignatureCommand.data(), 5, reply, nullptr, kKeyExchangeTimeoutMs));
    EXPECT_EQ("A5 A5 A5 A5", ToHex(reply, 4)) << "nothing copied without a length";

    // A reply under 2 bytes has no status word.
    key.signature = {};
    key.signatureStatus = 0x9000;
    // The driver now reports a single byte, so even with a good status set in the key there is
    // none to read.
    key.reportedLength = 1;
    length = 4;
    EXPECT_EQ(SW_EXCHANGE_FAILED, channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), reply, &length));
}

TEST_F(KeyChannelWire, CommandsBeyondTheBuffersAreRefusedUnsent)
{
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    // The limit here is that of the encoding buffer, so the command is refused before framing or
    // the device come into play.
    KeyApdu large(0x80, 0xD6, 0x00, 0x00, 0);
    large.Lc = 4100; // 4 + 3 + 4100 bytes exceed the 4102-byte encoding buffer
    large.data.assign(4100, 0x11);
    uint8_t reply[8];
    uint32_t length = sizeof(reply);
    EXPECT_EQ(SW_APDU_TOO_LONG, channel.SendApdu(large, reply, &length));

    // Framed, 4096 bytes go out in one write; one byte more would need 4160.
    channel.StartSession(kTestSessionKey);
    // 4096 is a multiple of 64, so the padding would add a whole block. 4095 bytes and the single
    // 0x80 make exactly 4096 and pass.
    std::vector<uint8_t> command(4096, 0x22);
    length = sizeof(reply);
    EXPECT_EQ(KEYCH_DATA_LEN_RANGE,
              channel.ScsiExchange(command.data(), 4096, reply, &length, kKeyExchangeTimeoutMs));
    EXPECT_EQ(0u, key.ControlCalls());
    length = sizeof(reply);
    // The session was started on this side only and the key never agreed to it, so the result is
    // not looked at; what counts is the size of the write.
    channel.ScsiExchange(command.data(), 4095, reply, &length, kKeyExchangeTimeoutMs);
    ASSERT_FALSE(Writes().empty());
    EXPECT_EQ(4096u, Writes()[0].size());
}

TEST_F(KeyChannelWire, UnderASessionAPlainErrorReplyReadsAndAGarbageFrameFails)
{
    // The key answers with the bare status word. Two bytes are not a multiple of 8, so they are
    // taken as plain and the status gets through.
    key.plainStatusInSession = 0x6A82;
    CKeyChannel channel;
    ASSERT_TRUE(channel.Open(kKeyPath));
    ASSERT_EQ(0u, channel.OpenCdromSession());
    uint8_t reply[8];
    uint32_t length = sizeof(reply);
    EXPECT_EQ(0x6A82, channel.SendApdu(KeyApdu(0x80, 0xFC, 0x02, 0x00, 4), reply, &length));

    // The plain answer is switched off so that the frames are used. A garbage frame has a valid
    // length but no proper padding after decryption, which gives KEYCH_GENERAL_ERROR and not a
    // device error.
    key.plainStatusInSession = 0;
    key.garbageFrames = true;
    length = sizeof(reply);
    EXPECT_EQ(KEYCH_GENERAL_ERROR,
              channel.ScsiExchange(kSignatureCommand.data(), 5, reply, &length, kKeyExchangeTimeoutMs));
    uint8_t signature[4];
    EXPECT_EQ(-1, ReadKeySignatureViaCdrom(kKeyPath, signature));
}
