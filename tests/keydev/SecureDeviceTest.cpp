// The GET KEY set-up family over the simulated key: every class's command, modulus,
// key slice and cipher; the results of the set-up; the order open, reset, GET KEY; a
// reused object that keeps its last key; and the type-22 triple-DES session. The key's
// side (the private halves, the key chain, triple DES) is OpenSSL's, apart from the
// library's mbed TLS.
#include "LogCapture.h"
#include "doubles/SimulatedKey.h"
#include "doubles/TestKeyMaterial.h"
#include "doubles/TestRsaKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "keydev/DeviceResults.h"
#include "keydev/ScsiDes3Device.h"
#include "keydev/ScsiSecureDevice.h"
#include "keydev/SessionSetup.h"

using keydev::APDU_E_BUFFER_TOO_SMALL;
using keydev::APDU_E_TRANSPORT;
using keydev::CKeyDevice;
using keydev::CKR_ARGUMENTS_BAD;
using keydev::CKR_DEVICE_ERROR;
using keydev::IDeviceIo;
using keydev::IKeyMaterial;
using keydev::kDeviceTimeoutMs;
using keydev::SessionClass;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

const Bytes kWrst = {0x57, 0x52, 0x53, 0x54, 0x00};
// Type 6 and the ExNN classes send this command. The next one differs only in its first byte, so a
// class that sent the wrong one of the two would get no session from the bench.
const Bytes kGetKey = FromHex("00 47 47 4B 80");
const Bytes kGetKey80 = FromHex("80 47 47 4B 80");
const Bytes kGetKeyDes3 = FromHex("80 FE 00 00 02 3F 00 80");
const Bytes kCommand = FromHex("80 FC 02 00 04");
const Bytes kAnswer = FromHex("5A 17 C3 08 90 00");
const Bytes kOk = {0x90, 0x00};

// Makes bytes that are easy to tell apart and the same on each run. The step is odd, so no value
// repeats within 256 bytes: Pattern(8, 0x31) is 31 4E 6B 88 A5 C2 DF FC.
Bytes Pattern(uint32_t n, uint8_t seed)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 29);
    return b;
}

// The first argument is taken by value, so the append works on a copy and the caller's bytes stay
// as they are.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a device on a path, an I/O object and key material. The device is handed over by
// unique_ptr, but the two references must outlive it.
typedef std::function<std::unique_ptr<CKeyDevice>(const std::wstring&, IDeviceIo&, IKeyMaterial&)> Maker;

template <class T> Maker Make()
{
    return [](const std::wstring& path, IDeviceIo& io, IKeyMaterial& material) {
        return std::unique_ptr<CKeyDevice>(new T(path.c_str(), io, material));
    };
}

// One row of the table that drives these tests: what a class sends, which modulus it asks for, and
// how the simulated card must build its answer and its session. A new class needs a row in
// Members() to be covered by the loops.
struct Member {
    const char* name;
    SessionClass owner;
    Maker make;
    Bytes command;
    bool reset; // opened with a reset first
    SimSession session;
    // Where the session key lies in the recovered block: the DES classes take 8 bytes from offset
    // 0, type 22 takes 24 from offset 80, which are bytes 80 to 103 of 128.
    uint32_t keyOffset;
    uint32_t keyLen;
    bool secondCipher; // an ExNN class
};

// This row and the next two copy the command constants while the program starts. Within one file
// such objects are initialised in the order they are written, so the constants have to stay above
// them.
const Member kScsi6 = {
    "type 6", SessionClass::Scsi6, Make<keydev::CScsiSecureDevice>(), kGetKey, true, SimSession::Des, 0, 8,
    false};
const Member kScsi23 = {"types 23, 24",
                        SessionClass::Scsi23,
                        Make<keydev::CScsiSecureDevice23>(),
                        kGetKey80,
                        true,
                        SimSession::Des,
                        0,
                        8,
                        false};
const Member kDes3 = {"type 22",
                      SessionClass::ScsiDes3,
                      Make<keydev::CScsiDes3Device>(),
                      kGetKeyDes3,
                      false,
                      SimSession::Des3IsoPad,
                      80,
                      24,
                      false};

// Fills in what the ExNN classes have in common, so that a row names only the class and the owner
// of its modulus. The last value marks them as having a second cipher.
Member Ex(const char* name, SessionClass owner, Maker make)
{
    return Member{name, owner, make, kGetKey, true, SimSession::Des, 0, 8, true};
}

const std::vector<Member>& Members()
{
    // Built on the first call and then kept until the program ends, so the references and pointers
    // the tests take from it stay valid.
    static const std::vector<Member> members = {
        kScsi6,
        kScsi23,
        Ex("Ex13", SessionClass::ScsiEx13, Make<keydev::CScsiSecureDeviceEx13>()),
        Ex("Ex14", SessionClass::ScsiEx14, Make<keydev::CScsiSecureDeviceEx14>()),
        Ex("Ex20", SessionClass::ScsiEx20, Make<keydev::CScsiSecureDeviceEx20>()),
        Ex("Ex27", SessionClass::ScsiEx27, Make<keydev::CScsiSecureDeviceEx27>()),
        Ex("Ex40", SessionClass::ScsiEx40, Make<keydev::CScsiSecureDeviceEx40>()),
        Ex("Ex43", SessionClass::ScsiEx43, Make<keydev::CScsiSecureDeviceEx43>()),
        Ex("Ex45", SessionClass::ScsiEx45, Make<keydev::CScsiSecureDeviceEx45>()),
        kDes3,
    };
    return members;
}

const Member& Named(const std::string& name)
{
    for (const Member& m : Members()) {
        if (name == m.name)
            return m;
    }
    // A misspelt name ends the test with an exception instead of quietly testing some other class.
    throw std::invalid_argument(name);
}

// Must list every owner a device could ask for: GiveModuli puts the wrong modulus only on those
// named here. The last three have no row in Members() and serve only as wrong choices.
const SessionClass kAllOwners[] = {
    SessionClass::Scsi6,     SessionClass::Scsi23,   SessionClass::ScsiEx13,   SessionClass::ScsiEx14,
    SessionClass::ScsiEx20,  SessionClass::ScsiEx27, SessionClass::ScsiEx40,   SessionClass::ScsiEx43,
    SessionClass::ScsiEx45,  SessionClass::ScsiDes3, SessionClass::PcscSecure, SessionClass::HidCrypt,
    SessionClass::HidSecure,
};

// The class's keys are paired with pair 0; every other class's modulus is pair 1's, so a
// set-up that took another class's modulus would not agree with the key.
const CTestRsaKey& CardPair()
{
    return CTestRsaKey::Pair(0);
}

void GiveModuli(CTestKeyMaterial& material, SessionClass owner)
{
    // All owners get pair 1 first, and only then does the class under test get the card's modulus.
    // In the other order the loop would overwrite the right one.
    for (SessionClass other : kAllOwners)
        material.SetModulus(other, CTestRsaKey::Pair(1).n);
    // Type 43's modulus is stored least-significant byte first.
    material.SetModulus(owner, owner == SessionClass::ScsiEx43 ? CardPair().ReversedModulus() : CardPair().n);
}

// Lists are compared as hex text so that a failed comparison prints readable commands.
std::vector<std::string> Hexes(const std::vector<Bytes>& list)
{
    std::vector<std::string> out;
    for (const Bytes& b : list)
        out.push_back(ToHex(b));
    return out;
}

// One member's device over a simulated key. The card answers the reset with 90 00, its
// set-up command as the test says (6D 00 until then) and every other command with kAnswer.
class CBench {
  public:
    // Keeps a reference to the member, which has to outlive the bench. The applet holds a pointer
    // to this object, so a bench must not be moved or copied once it is built.
    explicit CBench(const Member& member) : m_member(member)
    {
        GiveModuli(m_material, member.owner);
        m_key.SetApplet([this](const Bytes& apdu) {
            // The answers are looked up when a command arrives, not when the applet is installed,
            // so a test may change them between two openings of the same bench.
            if (apdu == kWrst)
                return m_resetAnswer;
            if (apdu == m_member.command)
                return m_setUpAnswer;
            return kAnswer;
        });
        m_device = member.make(m_key.Path(), m_key, m_material);
    }
    ~CBench()
    {
        // Runs at the end of each bench's scope, so violations are reported under the trace of the
        // case that caused them.
        for (const std::string& v : m_key.Violations())
            ADD_FAILURE() << "simulated key: " << v;
    }

    // The length follows the class: 8 bytes for the DES session, 24 for triple DES. Different
    // seeds give keys that cannot be mistaken for each other.
    Bytes SessionKey(uint8_t seed) const { return Pattern(m_member.keyLen, seed); }
    // The card hands out this key on the next set-up.
    void KeyHandsOut(const Bytes& sessionKey)
    {
        m_key.AnswerGetKey(m_member.command, CardPair(), sessionKey, m_member.keyOffset, m_member.session);
    }
    // The card answers the set-up command with these bytes.
    void KeyAnswers(const Bytes& answer)
    {
        // A key handed out earlier takes precedence over the applet's answer, so it has to be
        // withdrawn before the fixed answer can be seen.
        m_key.ForgetSetUp();
        m_setUpAnswer = answer;
    }
    void ResetAnswer(const Bytes& answer) { m_resetAnswer = answer; }

    // Computes the expected wire bytes with the simulator's own routines and not with the
    // library's cipher, so an error in the library cannot cancel itself out.
    Bytes Wrap(const Bytes& sessionKey, const Bytes& cmd) const
    {
        return m_member.session == SimSession::Des ? SimWrap(sessionKey, cmd)
                                                   : SimDes3Wrap(sessionKey, cmd, SimPadding::Iso);
    }

    // kCommand goes out under sessionKey (empty: in plain) and kAnswer comes back.
    void ExpectNextCommandUnder(const Bytes& sessionKey)
    {
        uint8_t reply[32];
        uint32_t len = sizeof(reply);
        // Notes the position before sending, because the exchange to examine is the first one this
        // command causes, not simply the last one in the list.
        const size_t before = m_key.Exchanges().size();
        ASSERT_EQ(0, m_device->TransmitApdu(kCommand.data(), 5, reply, &len, 0, kDeviceTimeoutMs));
        EXPECT_EQ(ToHex(kAnswer), ToHex(reply, len));
        // Guards the index below. A fatal failure here leaves only this helper; the calling test
        // goes on with its next statement.
        ASSERT_LT(before, m_key.Exchanges().size());
        const CSimulatedKey::Exchange& e = m_key.Exchanges()[before];
        EXPECT_EQ(!sessionKey.empty(), e.secure);
        EXPECT_EQ(ToHex(sessionKey.empty() ? kCommand : Wrap(sessionKey, kCommand)), ToHex(e.wire));
    }

    CKeyDevice& Device() { return *m_device; }
    CSimulatedKey& Key() { return m_key; }
    CTestKeyMaterial& Material() { return m_material; }
    const Member& Of() const { return m_member; }

  private:
    const Member& m_member;
    CSimulatedKey m_key;
    CTestKeyMaterial m_material;
    Bytes m_resetAnswer = kOk;
    Bytes m_setUpAnswer = {0x6D, 0x00};
    // Declared last and so destroyed first, while the key and the material it refers to still
    // exist.
    std::unique_ptr<CKeyDevice> m_device;
};

TEST(SecureDevices, EveryClassSetsUpWithItsCommandModulusAndSliceAndWrapsTheNextCommand)
{
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        CBench bench(m);
        const Bytes sessionKey = bench.SessionKey(0x31);
        bench.KeyHandsOut(sessionKey);
        ASSERT_EQ(0u, bench.Device().Open());

        // The expected order is reset, then set-up, with no reset for type 22. Nothing else may be
        // sent during Open.
        std::vector<Bytes> expected;
        if (m.reset)
            expected.push_back(kWrst);
        expected.push_back(m.command);
        EXPECT_EQ(Hexes(expected), Hexes(bench.Key().Apdus())) << "open, reset, set-up";
        for (const CSimulatedKey::Exchange& e : bench.Key().Exchanges())
            EXPECT_FALSE(e.secure) << "the reset and the set-up go in plain";

        bench.ExpectNextCommandUnder(sessionKey);
        keydev::CSessionCipher* used = bench.Device().GetSM();
        ASSERT_NE(nullptr, used);
        // Zero means that the cipher holds a key.
        EXPECT_EQ(0, used->IsKeyInvalid());
        if (m.secondCipher) {
            auto* secure = dynamic_cast<keydev::CScsiSecureDevice*>(&bench.Device());
            ASSERT_NE(nullptr, secure);
            // The qualified name switches off virtual dispatch and so reaches the base class's own
            // cipher, while GetSM through the device returned the one in use.
            keydev::CSessionCipher* inherited = secure->CScsiSecureDevice::GetSM();
            EXPECT_NE(inherited, used) << "the ExNN classes work with their second cipher";
            EXPECT_NE(0, inherited->IsKeyInvalid()) << "the inherited cipher is never keyed";
        }
        uint8_t extra[32];
        uint32_t extraLen = sizeof(extra);
        EXPECT_EQ(0, bench.Device().GetExtraKey(extra, &extraLen));
    }
}

TEST(SecureDevices, TypeFortyThreeNeedsItsModulusLeastSignificantByteFirst)
{
    const Member ex43 = Ex("Ex43", SessionClass::ScsiEx43, Make<keydev::CScsiSecureDeviceEx43>());
    const Member ex45 = Ex("Ex45", SessionClass::ScsiEx45, Make<keydev::CScsiSecureDeviceEx45>());
    // Both classes given the modulus in big-endian order: type 45 works, type 43 cannot
    // recover the key.
    for (const Member* m : {&ex43, &ex45}) {
        SCOPED_TRACE(m->name);
        CBench bench(*m);
        // Replaces the modulus after the bench has built its device, which works because the
        // material is read during Open. For type 43 this undoes the reversed byte order that
        // GiveModuli had set.
        bench.Material().SetModulus(m->owner, CardPair().n);
        bench.KeyHandsOut(bench.SessionKey(0x52));
        const uint32_t r = bench.Device().Open();
        if (m == &ex45) {
            EXPECT_EQ(0u, r);
            bench.ExpectNextCommandUnder(bench.SessionKey(0x52));
            continue;
        }
        // Read the other way round it is another number: the key check fails, the
        // operation fails, or the key recovered is not the card's.
        if (r == 0) {
            // With a zero result the set-up believed it had succeeded, so the only sign left is
            // the key itself, which must differ from the one the card handed out.
            const uint8_t* held = bench.Device().GetSM()->GetKeyData(0);
            ASSERT_NE(nullptr, held);
            EXPECT_NE(ToHex(bench.SessionKey(0x52)), ToHex(held, 8));
        }
    }
}

struct StatusCase {
    const char* name;
    std::function<void(CBench&)> setUp;
    // A card status comes back in the low 16 bits under 0x80000000, so 6A 82 becomes 0x80006A82.
    // 6D 00 is the exception and gives 0 without a session.
    uint32_t result;
    bool keyed;
};

TEST(SecureDevices, SetUpResultsAndTheCipherAfterThem)
{
    // 128 bytes of FF are the largest number of that length, so no 128-byte modulus can lie above
    // it. The 90 00 behind them gets the answer past the status and length checks.
    const Bytes overModulus = Concat(Bytes(128, 0xFF), kOk);
    // A good status is not enough: 90 00 with other than 128 data bytes is reported as 0x80009000.
    // With 129 data bytes the answer is 131 bytes long and already fails on the 130-byte buffer.
    const StatusCase cases[] = {
        {"6D00: no session, plain afterwards", [](CBench& b) { b.KeyAnswers(FromHex("6D 00")); }, 0, false},
        {"6A82", [](CBench& b) { b.KeyAnswers(FromHex("6A 82")); }, 0x80006A82u, false},
        {"63 C1 with data", [](CBench& b) { b.KeyAnswers(Concat(Pattern(128, 1), FromHex("63 C1"))); },
         0x800063C1u, false},
        {"9000 with 127 data bytes", [](CBench& b) { b.KeyAnswers(Concat(Pattern(127, 2), kOk)); },
         0x80009000u, false},
        {"9000 alone", [](CBench& b) { b.KeyAnswers(kOk); }, 0x80009000u, false},
        {"9000 with 129 data bytes overflows the 130-byte buffer",
         [](CBench& b) { b.KeyAnswers(Concat(Pattern(129, 3), kOk)); }, APDU_E_BUFFER_TOO_SMALL, false},
        {"61 80, then GET RESPONSE brings 128 bytes and 9000",
         [](CBench& b) {
             b.KeyHandsOut(b.SessionKey(0x44));
             // Splitting after 0 bytes makes the first answer a bare 61 80, and all 128 bytes
             // (0x80) come with the GET RESPONSE.
             b.Key().SplitRepliesAfter(0);
         },
         0, true},
        {"an answer not below the modulus", [&](CBench& b) { b.KeyAnswers(overModulus); }, CKR_DEVICE_ERROR,
         false},
        {"a broken (even) modulus",
         [](CBench& b) {
             Bytes even = CardPair().n;
             // Clears the lowest bit of the last byte. A product of two odd primes is odd, so this
             // cannot be an RSA modulus. The card still answers correctly, and the error comes
             // from the library's side alone.
             even[127] &= 0xFE;
             b.Material().SetModulus(b.Of().owner, even);
             b.KeyHandsOut(b.SessionKey(0x44));
         },
         CKR_ARGUMENTS_BAD, false},
        {"a modulus of 127 bytes",
         [](CBench& b) {
             // Drops the first byte, leaving 127 of 128.
             b.Material().SetModulus(b.Of().owner, Bytes(CardPair().n.begin() + 1, CardPair().n.end()));
             b.KeyHandsOut(b.SessionKey(0x44));
         },
         CKR_ARGUMENTS_BAD, false},
        {"the GET KEY exchange fails",
         [](CBench& b) {
             b.KeyHandsOut(b.SessionKey(0x44));
             // Exchanges count from 0, so GET KEY is number 1 after a reset and number 0 for type
             // 22, which sends none. Ten failures use up all write attempts of that one exchange.
             b.Key().FailAttempts(b.Of().reset ? 1 : 0, CSimulatedKey::Phase::Write, 10);
         },
         APDU_E_TRANSPORT, false},
    };
    for (const Member* m : {&kScsi6, &kScsi23, &kDes3}) {
        for (const StatusCase& c : cases) {
            SCOPED_TRACE(std::string(m->name) + ": " + c.name);
            CBench bench(*m);
            c.setUp(bench);
            EXPECT_EQ(c.result, bench.Device().Open());
            EXPECT_TRUE(bench.Device().IsOpen()) << "a failed set-up leaves the device open";
            // A result of 0 does not by itself mean a session: after 6D 00 the cipher must still
            // be without a key, and the next command goes out in plain.
            EXPECT_EQ(c.keyed, bench.Device().GetSM()->IsKeyInvalid() == 0);
            if (c.keyed)
                bench.ExpectNextCommandUnder(bench.SessionKey(0x44));
            else if (c.result != APDU_E_TRANSPORT)
                bench.ExpectNextCommandUnder(Bytes());
        }
    }
}

TEST(SecureDevices, ChainedAnswerIsAssembledFromItsGetResponse)
{
    CBench bench(kScsi6);
    bench.KeyHandsOut(bench.SessionKey(0x61));
    bench.Key().SplitRepliesAfter(0);
    ASSERT_EQ(0u, bench.Device().Open());
    // The length in the GET RESPONSE is the 80 from the card's 61 80. It is the third exchange,
    // hence index 2 below.
    EXPECT_EQ(Hexes({kWrst, kGetKey, FromHex("00 C0 00 00 80")}), Hexes(bench.Key().Apdus()));
    EXPECT_FALSE(bench.Key().Exchanges()[2].secure) << "GET RESPONSE follows the plain set-up";
    bench.ExpectNextCommandUnder(bench.SessionKey(0x61));
}

TEST(SecureDevices, NothingIsSentPastAFailedOpenOrReset)
{
    struct Case {
        const char* name;
        const Member* member;
        std::function<void(CBench&)> setUp;
        uint32_t result;
        // What the key received, in order. The row whose reset fails in transport expects nothing,
        // since none of its write attempts got through.
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"reset answered beyond its 32 bytes",
         &kScsi6,
         [](CBench& b) { b.ResetAnswer(Pattern(33, 7)); },
         APDU_E_BUFFER_TOO_SMALL,
         {kWrst}},
        {"reset that fails in transport",
         &kScsi6,
         [](CBench& b) { b.Key().FailAttempts(0, CSimulatedKey::Phase::Write, 10); },
         APDU_E_TRANSPORT,
         {}},
        {"Ex13's reset answered beyond its 32 bytes",
         &Named("Ex13"),
         [](CBench& b) { b.ResetAnswer(Pattern(40, 7)); },
         APDU_E_BUFFER_TOO_SMALL,
         {kWrst}},
        {"type 22 opens without a reset",
         &kDes3,
         [](CBench& b) { b.ResetAnswer(Pattern(40, 7)); },
         0,
         {kGetKeyDes3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench bench(*c.member);
        // The card is ready to hand out a key in all rows, so a GET KEY sent in spite of a failed
        // reset would show up in the list below.
        bench.KeyHandsOut(bench.SessionKey(0x70));
        c.setUp(bench);
        EXPECT_EQ(c.result, bench.Device().Open());
        EXPECT_EQ(Hexes(c.sent), Hexes(bench.Key().Apdus()));
        EXPECT_TRUE(bench.Device().IsOpen());
    }

    for (const Member& m : Members()) {
        SCOPED_TRACE(std::string(m.name) + ": no device at the path");
        CSimulatedKey key;
        CTestKeyMaterial material;
        GiveModuli(material, m.owner);
        // The path names no simulated device, so Open itself must fail: no request is made and the
        // device is not open, unlike the failed resets above, which leave it open.
        std::unique_ptr<CKeyDevice> device =
            m.make(L"\\\\?\\usbstor#cdrom&ven_none#0#{53f56308}", key, material);
        EXPECT_EQ(CKR_DEVICE_ERROR, device->Open());
        EXPECT_FALSE(device->IsOpen());
        EXPECT_TRUE(key.Requests().empty());
    }
}

// An object the library opens again for the same path keeps the key of its last
// successful set-up when a later one fails or finds no session; a successful one
// replaces it. Close leaves the key in the cipher.
TEST(SecureDevices, ReusedObjectKeepsTheKeyOfItsLastSuccessfulSetUp)
{
    for (const Member* m : {&kScsi6, &Named("Ex20"), &kDes3}) {
        SCOPED_TRACE(m->name);
        CBench bench(*m);
        // The two seeds, 0x11 here and 0x22 further down, give different keys, so the wire bytes
        // show which one the cipher is using after each step.
        const Bytes first = bench.SessionKey(0x11);
        bench.KeyHandsOut(first);
        ASSERT_EQ(0u, bench.Device().Open());
        bench.ExpectNextCommandUnder(first);
        EXPECT_EQ(0u, bench.Device().Close());
        EXPECT_EQ(0, bench.Device().GetSM()->IsKeyInvalid()) << "Close leaves the key";

        // The card now offers no session and Open returns 0, yet the next command still goes out
        // under the first key. The same holds after the error 6A 82.
        bench.KeyAnswers(FromHex("6D 00"));
        EXPECT_EQ(0u, bench.Device().Open());
        bench.ExpectNextCommandUnder(first);

        bench.KeyAnswers(FromHex("6A 82"));
        EXPECT_EQ(0x80006A82u, bench.Device().Open());
        bench.ExpectNextCommandUnder(first);

        const Bytes second = bench.SessionKey(0x22);
        bench.KeyHandsOut(second);
        EXPECT_EQ(0u, bench.Device().Open());
        bench.ExpectNextCommandUnder(second);
        // One opening each for the first key, for 6D 00, for 6A 82 and for the second key.
        EXPECT_EQ(4u, bench.Key().Opens());
    }
}

TEST(SecureDevices, SetUpAnswersNeverReachTheTrace)
{
    for (const Member* m : {&kScsi6, &kDes3}) {
        SCOPED_TRACE(m->name);
        CBench bench(*m);
        bench.KeyHandsOut(bench.SessionKey(0x05));
        // Starts after the bench is built and before Open, so the whole set-up is inside the
        // captured text.
        CLogCapture capture;
        ASSERT_EQ(0u, bench.Device().Open());
        const Bytes& answer = bench.Key().Exchanges().back().reply;
        ASSERT_EQ(130u, answer.size());
        const std::string text = capture.Text();
        // Looks for two samples of four bytes, one at the start of the answer and one at offset
        // 64, so a dump that shows only part of it is noticed too.
        EXPECT_EQ(std::string::npos, text.find(ToHex(Bytes(answer.begin(), answer.begin() + 4))));
        EXPECT_EQ(std::string::npos, text.find(ToHex(Bytes(answer.begin() + 64, answer.begin() + 68))));
        EXPECT_NE(std::string::npos, text.find("(130 bytes not shown)"));
        EXPECT_NE(std::string::npos, text.find(ToHex(m->command))) << "the command itself is shown";
    }
}

// Type 22's replies under the session: the key pads a reply with n bytes of value n up to
// a multiple of 8, and not at all when it is one; the cipher removes at most v trailing
// bytes of a last byte v from 1 to 7. A reply of a multiple of 8 bytes that ends in 01 to
// 07 therefore loses its trailing run: the library cannot tell it from padding.
TEST(TripleDesDevice, RepliesUnderTheSessionAndTheOneReplyThatLosesBytes)
{
    struct Case {
        const char* name;
        Bytes reply;    // as the card answers
        Bytes received; // as the caller gets it
    };
    // In the first two rows the padding completes 8 bytes and is removed exactly: 6 + 2 and 7 + 1.
    // The third ends in 00, which is no padding value, and stays whole. In the last, the final 01
    // is taken for one byte of padding and 15 of 16 bytes remain.
    const Case cases[] = {
        {"6 bytes, padded with 02 02", FromHex("11 22 33 44 90 00"), FromHex("11 22 33 44 90 00")},
        {"7 bytes ending in 01, padded with one 01", FromHex("11 22 33 44 55 64 01"),
         FromHex("11 22 33 44 55 64 01")},
        {"8 bytes ending in 90 00, no padding", FromHex("11 22 33 44 55 66 90 00"),
         FromHex("11 22 33 44 55 66 90 00")},
        {"16 bytes ending in 64 01 lose the 01", FromHex("11 22 33 44 55 66 77 88 11 22 33 44 55 66 64 01"),
         FromHex("11 22 33 44 55 66 77 88 11 22 33 44 55 66 64")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBench bench(kDes3);
        const Bytes key = bench.SessionKey(0x3C);
        bench.KeyHandsOut(key);
        ASSERT_EQ(0u, bench.Device().Open());
        const Bytes reply = c.reply;
        // Replaces the bench's applet only after Open, so the set-up still ran with the bench's
        // answers and this reply is the first one under the session.
        bench.Key().SetApplet([reply](const Bytes&) { return reply; });
        uint8_t got[32];
        uint32_t len = sizeof(got);
        ASSERT_EQ(0, bench.Device().Transmit(kCommand.data(), 5, got, &len, 0, kDeviceTimeoutMs));
        EXPECT_EQ(ToHex(c.received), ToHex(got, len));
        // Compares the wire with the card's full reply, which shows that a shortened reply lost
        // its byte when the library unwrapped it and not on the key's side.
        EXPECT_EQ(ToHex(SimDes3Wrap(key, c.reply, SimPadding::Reply)),
                  ToHex(bench.Key().Exchanges().back().replyWire));
    }
}

} // namespace
