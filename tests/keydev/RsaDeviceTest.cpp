// The RSA device over the simulated key: the SELECT set-up opened with the library's own
// private key, the payload's two keys, the SELECT that always goes in plain, the extra
// key, and what a missing or bad private key does. The key encrypts with OpenSSL to a
// pair the test made.
#include "LogCapture.h"
#include "doubles/SimulatedKey.h"
#include "doubles/TestKeyMaterial.h"
#include "doubles/TestRsaKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keydev/DeviceResults.h"
#include "keydev/ScsiRsaDevice.h"

using keydev::APDU_E_BUFFER_TOO_SMALL;
using keydev::APDU_E_TRANSPORT;
using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_DEVICE_ERROR;
using keydev::CKR_GENERAL_ERROR;
using keydev::CScsiRsaDevice;
using keydev::kDeviceTimeoutMs;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// The length is in the extended form, 00 00 02, followed by the two-byte file identifier 3F 00.
// That makes nine bytes, and the device compares all of them when it decides whether to force
// plain.
const Bytes kSelect = FromHex("00 A4 00 00 00 00 02 3F 00");
const Bytes kCommand = FromHex("80 FC 02 00 04");
const Bytes kAnswer = FromHex("5A 17 C3 08 90 00");
const Bytes kOk = {0x90, 0x00};

// Repeatable filler: Pattern(3, 0x10) is 11 36 5B. The step is odd, so a byte value returns only
// after 256 positions, and two different seeds differ at every position. Mixed-up or shifted keys
// therefore show.
Bytes Pattern(uint32_t n, uint8_t seed)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 37 + 1);
    return b;
}

// The range is not checked, so from + n must not exceed the size of b.
Bytes Slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + from, b.begin() + from + n);
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The library's pair: the card encrypts to it, the device holds its private half.
const CTestRsaKey& LibraryPair()
{
    return CTestRsaKey::Pair(2);
}

// A device with its private key over a card that answers the SELECT as the test says
// (6D 00 until then) and every other command with kAnswer.
class CRsaBench {
  public:
    CRsaBench()
    {
        m_material.SetPrivateKey(LibraryPair());
        // The applet reads m_selectAnswer when a command arrives, so a test can change the answer
        // later without installing a new applet.
        m_key.SetApplet([this](const Bytes& apdu) { return apdu == kSelect ? m_selectAnswer : kAnswer; });
    }
    ~CRsaBench()
    {
        // Checked on destruction, so each bench made inside a table loop reports its own
        // violations under that case's trace.
        for (const std::string& v : m_key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }
    // The applet holds a pointer to this bench, so a copy would carry an applet that still refers
    // to the original.
    CRsaBench(const CRsaBench&) = delete;
    CRsaBench& operator=(const CRsaBench&) = delete;

    // The card answers the SELECT with this payload in its block.
    void KeyHandsOut(const Bytes& payload) { m_key.AnswerSelect(LibraryPair(), payload); }
    void KeyAnswers(const Bytes& answer)
    {
        // An answer arranged earlier by KeyHandsOut would otherwise take the SELECT. Once it is
        // forgotten, the command goes to the applet, which returns the answer stored here. The
        // keys the device holds are not touched.
        m_key.ForgetSetUp();
        m_selectAnswer = answer;
    }

    // kCommand goes out under sessionKey (empty: in plain) and kAnswer comes back.
    void ExpectNextCommandUnder(const Bytes& sessionKey)
    {
        uint8_t reply[32];
        uint32_t len = sizeof(reply);
        // Remembers where this command's exchange will be recorded, so the checks do not depend on
        // how many came before it.
        const size_t before = m_key.Exchanges().size();
        // The flag 0 leaves secure messaging on. Whether the command is really wrapped depends on
        // the device holding a key, which is what the checks below find out.
        ASSERT_EQ(0, m_device.TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
        EXPECT_EQ(ToHex(kAnswer), ToHex(reply, len));
        ASSERT_LT(before, m_key.Exchanges().size());
        const CSimulatedKey::Exchange& e = m_key.Exchanges()[before];
        EXPECT_EQ(!sessionKey.empty(), e.secure);
        // The wire bytes are compared with a wrap made by the test's own code, so the right key
        // and the right padding both have to be in use.
        EXPECT_EQ(
            ToHex(sessionKey.empty() ? kCommand : SimDes3Wrap(sessionKey, kCommand, SimPadding::Counted)),
            ToHex(e.wire));
    }

    // An empty result means that the device holds no extra key. GetExtraKey still returns 1 then,
    // with length 0.
    Bytes ExtraKey()
    {
        uint8_t buffer[64];
        uint32_t len = sizeof(buffer);
        EXPECT_EQ(1, m_device.GetExtraKey(buffer, &len));
        return Bytes(buffer, buffer + len);
    }

    CSimulatedKey m_key;
    CTestKeyMaterial m_material;
    Bytes m_selectAnswer = {0x6D, 0x00};
    // Declared last because it is built from the key and the material above. It is also destroyed
    // first, while both still exist.
    CScsiRsaDevice m_device{m_key.Path().c_str(), m_key, m_material};
};

class RsaDeviceTest : public ::testing::Test, public CRsaBench {};

TEST(RsaDevice, PayloadOfTwoKeysKeysTheSessionAndTheExtraKey)
{
    struct Case {
        const char* name;
        Bytes payload;
        uint32_t result;
    };
    // A decryption that treats the payload as a number could lose a leading zero and shift both
    // keys by one byte.
    Bytes leadingZero = Pattern(60, 0x40);
    leadingZero[0] = 0x00;
    // Two keys take 24 + 24 = 48 bytes, so 47 is refused and 48 is enough. The upper end is 117,
    // because PKCS#1 v1.5 padding takes 11 of the 128 bytes in a block. Bytes beyond the first 48
    // are ignored.
    const Case cases[] = {
        {"47 bytes hold no two keys", Pattern(47, 0x10), CKR_GENERAL_ERROR},
        {"exactly 48 bytes", Pattern(48, 0x20), 0},
        {"60 bytes starting with 00", leadingZero, 0},
        {"the longest payload a block holds", Pattern(117, 0x30), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRsaBench b;
        b.KeyHandsOut(c.payload);
        EXPECT_EQ(c.result, b.m_device.Open());
        EXPECT_EQ(std::vector<Bytes>{kSelect}, b.m_key.Apdus()) << "no reset before the SELECT";
        EXPECT_FALSE(b.m_key.Exchanges()[0].secure);
        const Bytes extra = b.ExtraKey();
        if (c.result != 0) {
            // A payload that is too short must not leave half of the pair behind, so both keys are
            // checked.
            EXPECT_NE(0, b.m_device.GetSM()->IsKeyInvalid());
            EXPECT_EQ(0u, extra.size());
            continue;
        }
        const uint8_t* held = b.m_device.GetSM()->GetKeyData(0);
        ASSERT_NE(nullptr, held);
        // Bytes 0 to 23 become the session key and bytes 24 to 47 the extra key.
        EXPECT_EQ(ToHex(Slice(c.payload, 0, 24)), ToHex(held, 24));
        EXPECT_EQ(ToHex(Slice(c.payload, 24, 24)), ToHex(extra));
        b.ExpectNextCommandUnder(Slice(c.payload, 0, 24));
    }
}

TEST(RsaDevice, SetUpResultsAndTheKeysAfterThem)
{
    // A block that is not PKCS#1 v1.5: block type 5.
    Bytes notPkcs1 = Concat(FromHex("00 05"), Pattern(126, 0x50));
    struct Case {
        const char* name;
        std::function<void(CRsaBench&)> setUp;
        uint32_t result;
        // Whether the card sees the SELECT. It separates settings refused before anything is sent
        // from those refused only when the answer is opened.
        bool selectSent;
    };
    // A card that answers 6D 00 counts as success without a session, while another status word
    // comes back with 80000000 added. With 90 00 the data must be exactly 128 bytes: 127 gives
    // 80009000, and 129 make a reply of 131 bytes, which is too large for the buffer.
    const Case cases[] = {
        {"6D00: no session", [](CRsaBench& t) { t.KeyAnswers(FromHex("6D 00")); }, 0, true},
        {"6A82", [](CRsaBench& t) { t.KeyAnswers(FromHex("6A 82")); }, 0x80006A82u, true},
        {"9000 with 127 data bytes", [](CRsaBench& t) { t.KeyAnswers(Concat(Pattern(127, 1), kOk)); },
         0x80009000u, true},
        {"9000 with 129 data bytes", [](CRsaBench& t) { t.KeyAnswers(Concat(Pattern(129, 1), kOk)); },
         APDU_E_BUFFER_TOO_SMALL, true},
        {"an answer not below the modulus", [](CRsaBench& t) { t.KeyAnswers(Concat(Bytes(128, 0xFF), kOk)); },
         CKR_DEVICE_ERROR, true},
        {"a block of another type",
         [&](CRsaBench& t) { t.KeyAnswers(Concat(LibraryPair().PublicRaw(notPkcs1), kOk)); },
         CKR_GENERAL_ERROR, true},
        {"a private key that fails its check",
         [](CRsaBench& t) {
             Bytes stored = LibraryPair().Stored();
             // The setting keeps its full length, so it passes the first look and the SELECT goes
             // out. The key is refused only when it is checked for use.
             stored[255] ^= 0x02; // the private exponent's last byte
             t.m_material.SetStoredPrivateKey(stored);
             t.KeyHandsOut(Pattern(48, 0x60));
         },
         CKR_ARGUMENTS_BAD, true},
        {"no private key setting",
         [](CRsaBench& t) {
             t.m_material.RemovePrivateKey();
             t.KeyHandsOut(Pattern(48, 0x60));
         },
         CKR_ARGUMENTS_BAD, false},
        {"a setting one byte short",
         [](CRsaBench& t) {
             const Bytes stored = LibraryPair().Stored();
             // The wrong length is noticed before sending, unlike the damaged key above, so no
             // SELECT is expected.
             t.m_material.SetStoredPrivateKey(Bytes(stored.begin(), stored.end() - 1));
             t.KeyHandsOut(Pattern(48, 0x60));
         },
         CKR_ARGUMENTS_BAD, false},
        {"the SELECT fails in transport",
         [](CRsaBench& t) {
             t.KeyHandsOut(Pattern(48, 0x60));
             // The failures outlast the device's attempts to send, so the card records no command
             // at all.
             t.m_key.FailAttempts(0, CSimulatedKey::Phase::Write, 10);
         },
         APDU_E_TRANSPORT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRsaBench t;
        c.setUp(t);
        EXPECT_EQ(c.result, t.m_device.Open());
        EXPECT_TRUE(t.m_device.IsOpen()) << "a failed set-up leaves the device open";
        EXPECT_EQ(c.selectSent ? std::vector<Bytes>{kSelect} : std::vector<Bytes>(), t.m_key.Apdus());
        // Success with 6D 00 is included here: a result of 0 does not promise that a session key
        // exists.
        EXPECT_NE(0, t.m_device.GetSM()->IsKeyInvalid()) << "no session key";
        EXPECT_EQ(0u, t.ExtraKey().size()) << "no extra key";
        // After the transport case the simulated key may still have failures waiting, so no
        // further command is tried there.
        if (c.result != APDU_E_TRANSPORT)
            t.ExpectNextCommandUnder(Bytes());
    }
}

// The exact SELECT of the master file goes in plain even with a keyed cipher and the
// caller asking for secure messaging; any other command follows the caller's flag.
TEST_F(RsaDeviceTest, OnlyTheExactSelectOfTheMasterFileIsForcedIntoPlain)
{
    const Bytes sessionKey = Pattern(24, 0x70);
    KeyHandsOut(Concat(sessionKey, Pattern(24, 0x80)));
    ASSERT_EQ(0u, m_device.Open());
    // From here on the SELECT is an ordinary command. Without this, sending it again would bring
    // back the key block instead of the 90 00 expected below.
    m_key.ForgetSetUp();
    m_key.SetApplet([](const Bytes&) { return kOk; });

    Bytes otherFile = kSelect;
    otherFile[8] = 0x01;
    struct Case {
        const char* name;
        Bytes cmd;
    };
    // The neighbours of the exact SELECT differ from it by one byte less, one more and one
    // changed. A compare by prefix, or by the first bytes alone, would send one of them in plain.
    const Case cases[] = {
        {"the 9-byte SELECT", kSelect},
        {"its first 8 bytes", Slice(kSelect, 0, 8)},
        {"10 bytes: the SELECT and a Le", Concat(kSelect, {0x00})},
        {"one byte changed (3F 01)", otherFile},
    };
    for (const Case& c : cases) {
        for (int plainFlag : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (plainFlag ? ", plain asked for" : ", secure asked for"));
            // Only the flag 0 together with a different command is wrapped. With the flag 1
            // everything goes in plain, so the rule for the SELECT makes a difference only in the
            // first pass.
            const bool secure = plainFlag == 0 && c.cmd != kSelect;
            if (!secure)
                m_key.TakeNextInPlain(); // the key cannot tell an 8-byte plain command by its length
            uint8_t reply[16];
            uint32_t len = sizeof(reply);
            ASSERT_EQ(0, m_device.Transmit(c.cmd.data(), static_cast<uint32_t>(c.cmd.size()), reply, &len,
                                           plainFlag, kDeviceTimeoutMs));
            EXPECT_EQ("90 00", ToHex(reply, len));
            const CSimulatedKey::Exchange& e = m_key.Exchanges().back();
            EXPECT_EQ(secure, e.secure);
            EXPECT_EQ(ToHex(secure ? SimDes3Wrap(sessionKey, c.cmd, SimPadding::Counted) : c.cmd),
                      ToHex(e.wire));
        }
    }
}

// The SELECT's 61xx is completed by GET RESPONSE commands that follow the requested
// secure messaging: in plain on a new object, wrapped with the old key on one whose
// cipher still holds it.
TEST_F(RsaDeviceTest, GetResponseAfterTheSelectTravelsUnderTheKeyTheObjectHolds)
{
    const Bytes first = Concat(Pattern(24, 0x11), Pattern(24, 0x12));
    KeyHandsOut(first);
    // The reply holds 128 data bytes. With 100 delivered first, 28 remain, which is the 1C in the
    // GET RESPONSE checked below.
    m_key.SplitRepliesAfter(100);
    ASSERT_EQ(0u, m_device.Open());
    ASSERT_EQ(2u, m_key.Exchanges().size());
    EXPECT_EQ(ToHex(FromHex("00 C0 00 00 1C")), ToHex(m_key.Exchanges()[1].apdu));
    EXPECT_FALSE(m_key.Exchanges()[1].secure) << "no key yet";
    ExpectNextCommandUnder(Slice(first, 0, 24));

    const Bytes second = Concat(Pattern(24, 0x21), Pattern(24, 0x22));
    // The device still holds the first session key here, and Open does not drop it before the new
    // block has been read.
    KeyHandsOut(second);
    ASSERT_EQ(0u, m_device.Open());
    const std::vector<CSimulatedKey::Exchange>& e = m_key.Exchanges();
    // Two exchanges for the first set-up, one for the command after it and two for the second
    // set-up. Indexes 3 and 4 are therefore the new SELECT and its GET RESPONSE.
    ASSERT_EQ(5u, e.size());
    EXPECT_FALSE(e[3].secure) << "the SELECT itself in plain";
    EXPECT_EQ(kSelect, e[3].wire);
    EXPECT_TRUE(e[4].secure) << "its GET RESPONSE under the old key";
    EXPECT_EQ(ToHex(SimDes3Wrap(Slice(first, 0, 24), FromHex("00 C0 00 00 1C"), SimPadding::Counted)),
              ToHex(e[4].wire));
    // The new key takes over only once the whole block has been fetched and opened.
    ExpectNextCommandUnder(Slice(second, 0, 24));
    EXPECT_EQ(ToHex(Slice(second, 24, 24)), ToHex(ExtraKey())) << "both keys replaced";
}

TEST_F(RsaDeviceTest, LaterSetUpsReplaceBothKeysAndFailedOnesKeepThem)
{
    const Bytes first = Concat(Pattern(24, 0x31), Pattern(24, 0x32));
    KeyHandsOut(first);
    ASSERT_EQ(0u, m_device.Open());
    EXPECT_EQ(ToHex(Slice(first, 24, 24)), ToHex(ExtraKey()));

    KeyAnswers(FromHex("6D 00"));
    // The result is 0 although no new key was agreed, and the command that follows still travels
    // under the first key.
    EXPECT_EQ(0u, m_device.Open());
    ExpectNextCommandUnder(Slice(first, 0, 24));
    KeyAnswers(Concat(Pattern(127, 3), kOk));
    EXPECT_EQ(0x80009000u, m_device.Open());
    ExpectNextCommandUnder(Slice(first, 0, 24));
    EXPECT_EQ(ToHex(Slice(first, 24, 24)), ToHex(ExtraKey()));
    m_material.RemovePrivateKey();
    // The private key is fetched from the material at each set-up, so removing it affects a device
    // that has already opened successfully.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, m_device.Open());
    ExpectNextCommandUnder(Slice(first, 0, 24));
    EXPECT_EQ(ToHex(Slice(first, 24, 24)), ToHex(ExtraKey()));

    // With the setting restored, the same object can set up again, so the failures before it leave
    // no lasting state.
    m_material.SetPrivateKey(LibraryPair());
    const Bytes second = Concat(Pattern(24, 0x41), Pattern(24, 0x42));
    KeyHandsOut(second);
    ASSERT_EQ(0u, m_device.Open());
    ExpectNextCommandUnder(Slice(second, 0, 24));
    EXPECT_EQ(ToHex(Slice(second, 24, 24)), ToHex(ExtraKey()));
    EXPECT_EQ(0u, m_device.Close());
    EXPECT_EQ(ToHex(Slice(second, 24, 24)), ToHex(ExtraKey())) << "Close leaves the keys";
    // Zero means that the cipher still holds a valid key, so closing the device does not end the
    // session key's life.
    EXPECT_EQ(0, m_device.GetSM()->IsKeyInvalid());
}

TEST_F(RsaDeviceTest, GetExtraKeyHandsOutTheKeyOnlyWhenItFits)
{
    const uint8_t kGuard = 0xA5;
    {
        uint8_t buffer[24];
        uint32_t len = sizeof(buffer);
        // Having no key is not an error: the call returns 1 and reports it through the length.
        EXPECT_EQ(1, m_device.GetExtraKey(buffer, &len)) << "before any set-up";
        EXPECT_EQ(0u, len);
    }
    const Bytes payload = Concat(Pattern(24, 0x51), Pattern(24, 0x52));
    KeyHandsOut(payload);
    ASSERT_EQ(0u, m_device.Open());

    struct Case {
        const char* name;
        bool nullBuffer;
        bool nullLength;
        uint32_t capacity;
        int result;
    };
    // The key needs 24 bytes, so 23 is refused and 24 accepted. The 40-byte case shows that the
    // length comes back as 24, the size of the key, and not as the capacity.
    const Case cases[] = {
        {"null buffer", true, false, 24, 0},      {"null length", false, true, 24, 0},
        {"23 bytes", false, false, 23, 0},        {"exactly 24 bytes", false, false, 24, 1},
        {"a larger buffer", false, false, 40, 1}, {"no room at all", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is larger than any capacity passed in, so a write beyond the stated room
        // lands on guard bytes and is seen by the compare.
        std::vector<uint8_t> buffer(48, kGuard);
        uint32_t len = c.capacity;
        EXPECT_EQ(c.result, m_device.GetExtraKey(c.nullBuffer ? nullptr : buffer.data(),
                                                 c.nullLength ? nullptr : &len));
        if (c.result) {
            EXPECT_EQ(24u, len);
            EXPECT_EQ(ToHex(Slice(payload, 24, 24)), ToHex(buffer.data(), 24));
            EXPECT_EQ(std::vector<uint8_t>(24, kGuard), Slice(buffer, 24, 24));
        } else {
            if (!c.nullLength) {
                // The caller cannot learn the needed size from a refused call, because the length
                // keeps the value that was passed in.
                EXPECT_EQ(c.capacity, len) << "no length reported";
            }
            EXPECT_EQ(std::vector<uint8_t>(48, kGuard), buffer) << "nothing written";
        }
    }
}

TEST_F(RsaDeviceTest, TheSelectAnswerNeverReachesTheTrace)
{
    KeyHandsOut(Concat(Pattern(24, 0x61), Pattern(24, 0x62)));
    // The capture has to begin before Open, since the SELECT and its answer are traced during the
    // set-up.
    CLogCapture capture;
    ASSERT_EQ(0u, m_device.Open());
    const Bytes& answer = m_key.Exchanges()[0].reply;
    // 128 bytes of encrypted block and the two-byte status word.
    ASSERT_EQ(130u, answer.size());
    const std::string text = capture.Text();
    // Samples from the start and from offset 100 are searched for, so a trace that shows only a
    // first part or only a later part of the block would be caught too.
    EXPECT_EQ(std::string::npos, text.find(ToHex(Slice(answer, 0, 4))));
    EXPECT_EQ(std::string::npos, text.find(ToHex(Slice(answer, 100, 4))));
    // Shows that the exchange was traced with its length. Without this, an empty log would also
    // satisfy the two checks above.
    EXPECT_NE(std::string::npos, text.find("(130 bytes not shown)"));
}

} // namespace
