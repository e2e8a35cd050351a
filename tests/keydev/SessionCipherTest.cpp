// The four session ciphers against vectors computed independently of mbed TLS (with the
// OpenSSL command line: DES-ECB block by block for the key chain, DES-CBC for the MAC,
// DES-EDE3 for triple DES), their padding rules and the buffer convention.
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "keydev/SessionCipher.h"

using keydev::CDes3Cipher;
using keydev::CDes3CipherIsoPad;
using keydev::CDesBlockCipher;
using keydev::CDesSessionCipher;
using keydev::CSessionCipher;
using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// FromHex has to skip the spaces and bars in these strings. The DES kinds take this 8-byte key and
// the triple DES kinds take the 24-byte one below, and MakeCipher picks between them.
const char kDesKey[] = "01 23 45 67 89 AB CD EF";
const char kDes3Key[] = "01 23 45 67 89 AB CD EF | FE DC BA 98 76 54 32 10 | 89 AB CD EF 01 23 45 67";
const char kSixteen[] = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
const char kSixtyFour[] =
    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
    "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F";
// Eight blocks in and eight out, because CDesBlockCipher adds no padding to whole blocks. The
// first two blocks equal those of the 16-byte chained vector in kVectors, as a block's ciphertext
// does not depend on how much data follows it.
const char kSixtyFourChained[] =
    "32 60 26 6C 2C F2 02 E2 63 25 1C 2A 92 D2 31 23 B0 57 F1 0C 18 3E DD AE C6 3C 04 24 F2 EF 40 93 "
    "DF D7 90 DD 24 9E BA 0D 9A A8 06 6D 94 38 3C 47 48 08 AB E1 4D BB 14 BF FF B2 7D 70 28 BF 88 92";

enum class Kind { DesSession, DesBlock, Des3, Des3IsoPad };

// Builds one cipher per Kind and, unless keyed is false, loads the matching test key. A new Kind
// needs a case here and in KindName. Without one here c stays null and the SetKey call
// dereferences it.
std::unique_ptr<CSessionCipher> MakeCipher(Kind kind, bool keyed = true)
{
    std::unique_ptr<CSessionCipher> c;
    switch (kind) {
    case Kind::DesSession:
        c.reset(new CDesSessionCipher);
        break;
    case Kind::DesBlock:
        c.reset(new CDesBlockCipher);
        break;
    case Kind::Des3:
        c.reset(new CDes3Cipher);
        break;
    case Kind::Des3IsoPad:
        c.reset(new CDes3CipherIsoPad);
        break;
    }
    if (keyed) {
        const auto key = FromHex(kind == Kind::Des3 || kind == Kind::Des3IsoPad ? kDes3Key : kDesKey);
        // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and so
        // do not compile in a function that returns one.
        EXPECT_EQ(1, c->SetKey(key.data(), static_cast<uint32_t>(key.size())));
    }
    return c;
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::DesSession:
        return "CDesSessionCipher";
    case Kind::DesBlock:
        return "CDesBlockCipher";
    case Kind::Des3:
        return "CDes3Cipher";
    case Kind::Des3IsoPad:
        return "CDes3CipherIsoPad";
    }
    return "";
}

using Operation = std::function<int(CSessionCipher&, const uint8_t*, uint32_t, uint8_t*, uint32_t*)>;

// Gives Pad the same shape as the other operations, although it is reached through the two
// concrete families and not through CSessionCipher. CDesBlockCipher has to be caught by the first
// cast and CDes3CipherIsoPad by the second. The differing results expected of them in kPadCases
// depend on virtual dispatch behind these calls.
int Pad(CSessionCipher& c, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    if (auto* des = dynamic_cast<CDesSessionCipher*>(&c))
        return des->Pad(in, inLen, out, outLen);
    // A reference cast throws std::bad_cast on a cipher from neither family, so a wrong kind shows
    // up as a test failure instead of a null dereference.
    return dynamic_cast<CDes3Cipher&>(c).Pad(in, inLen, out, outLen);
}

// These wrappers give every operation one signature, so the tables can hold a pointer to one and a
// single loop can drive them all. The last argument carries the buffer capacity in and the result
// length out.
const Operation kEncrypt = [](CSessionCipher& c, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* len) {
    return c.Encrypt(in, n, out, len);
};
const Operation kDecrypt = [](CSessionCipher& c, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* len) {
    return c.Decrypt(in, n, out, len);
};
const Operation kEncryptEcb = [](CSessionCipher& c, const uint8_t* in, uint32_t n, uint8_t* out,
                                 uint32_t* len) { return c.EncryptEcb(in, n, out, len); };
const Operation kDecryptRaw = [](CSessionCipher& c, const uint8_t* in, uint32_t n, uint8_t* out,
                                 uint32_t* len) { return c.DecryptRaw(in, n, out, len); };
const Operation kPad = Pad;

// One known answer. The expected output is parsed and formatted again before the comparison, so
// spaces and bars in it are only for the reader.
struct Vector {
    const char* what;
    Kind kind;
    const Operation* op;
    const char* in;
    const char* out; // nullptr: the operation fails
};

// Rows with the same input show where the modes part. For kSixteen the chained and plain ECB
// results share their first block, 32 60 26 6C 2C F2 02 E2, and differ from the second on. The
// chained form also pads whole blocks, giving 24 bytes, where plain ECB stays at 16. Likewise 17
// A3 16 DB 8F C0 58 FA decrypts to 90 00 in CDesSessionCipher, but to all eight bytes in
// CDesBlockCipher, which leaves the 0x80 padding in place.
const Vector kVectors[] = {
    // Key-chained DES-ECB, 0x80 padding.
    {"chain encrypt 5 bytes", Kind::DesSession, &kEncrypt, "80 FC 02 00 04", "BD 16 C0 4D 71 60 91 5E"},
    {"chain encrypt 16 bytes into 3 blocks", Kind::DesSession, &kEncrypt, kSixteen,
     "32 60 26 6C 2C F2 02 E2 | 63 25 1C 2A 92 D2 31 23 | EC 4B DB FA 0E 39 60 47"},
    {"chain decrypt a reply", Kind::DesSession, &kDecrypt, "A3 5D 8B 2A E3 9B BB E1", "FE 00 00 91 90 00"},
    {"chain decrypt 3 blocks", Kind::DesSession, &kDecrypt,
     "32 60 26 6C 2C F2 02 E2 63 25 1C 2A 92 D2 31 23 EC 4B DB FA 0E 39 60 47", kSixteen},
    {"chain decrypt, plaintext without 0x80", Kind::DesSession, &kDecrypt, "B4 CC 3F D9 D8 D9 52 14",
     "11 22 33 44 55 66 77 88"},
    {"chain decrypt 90 00 80 00 00 00 00 00", Kind::DesSession, &kDecrypt, "17 A3 16 DB 8F C0 58 FA",
     "90 00"},
    {"chain decrypt leaves nothing before 0x80", Kind::DesSession, &kDecrypt, "CA EE 53 4C 52 3E 1E 79",
     nullptr},
    {"chain decrypt of 12 bytes", Kind::DesSession, &kDecrypt, "17 A3 16 DB 8F C0 58 FA 01 02 03 04",
     nullptr},
    {"plain ECB of 5 bytes pads", Kind::DesSession, &kEncryptEcb, "80 FC 02 00 04",
     "BD 16 C0 4D 71 60 91 5E"},
    {"plain ECB of 16 bytes does not pad", Kind::DesSession, &kEncryptEcb, kSixteen,
     "32 60 26 6C 2C F2 02 E2 83 25 79 06 54 A4 44 D9"},
    {"DES has no raw decrypt", Kind::DesSession, &kDecryptRaw, "BD 16 C0 4D 71 60 91 5E", nullptr},
    // The block variant: whole blocks in, whole blocks out.
    {"block encrypt of 64 bytes", Kind::DesBlock, &kEncrypt, kSixtyFour, kSixtyFourChained},
    {"block decrypt of 64 bytes", Kind::DesBlock, &kDecrypt, kSixtyFourChained, kSixtyFour},
    {"block decrypt keeps 0x80", Kind::DesBlock, &kDecrypt, "17 A3 16 DB 8F C0 58 FA",
     "90 00 80 00 00 00 00 00"},
    {"block encrypt of 5 bytes pads", Kind::DesBlock, &kEncrypt, "80 FC 02 00 04", "BD 16 C0 4D 71 60 91 5E"},
    // Triple DES, ECB.
    {"3DES encrypt, count padding", Kind::Des3, &kEncrypt, "80 FC 02 00 04", "6C F7 3B 61 26 F8 94 73"},
    {"3DES encrypt, 0x80 padding", Kind::Des3IsoPad, &kEncrypt, "80 FC 02 00 04", "66 7A 74 8C 1A 3F 22 EB"},
    {"3DES decrypt removes 03 03 03", Kind::Des3, &kDecrypt, "6C F7 3B 61 26 F8 94 73", "80 FC 02 00 04"},
    {"3DES raw decrypt removes nothing", Kind::Des3IsoPad, &kDecryptRaw, "66 7A 74 8C 1A 3F 22 EB",
     "80 FC 02 00 04 80 00 00"},
    {"3DES has no plain ECB", Kind::Des3, &kEncryptEcb, "80 FC 02 00 04", nullptr},
    {"3DES decrypt of 12 bytes", Kind::Des3, &kDecrypt, "6C F7 3B 61 26 F8 94 73 01 02 03 04", nullptr},
};

TEST(SessionCipher, KnownAnswers)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(::testing::Message() << KindName(v.kind) << ": " << v.what);
        auto cipher = MakeCipher(v.kind);
        const auto in = FromHex(v.in);
        // Sixteen spare bytes cover the largest growth in the table, from 16 to 24 bytes, so no
        // vector fails for lack of room. The 0xEE fill makes any write by a failing operation
        // visible.
        std::vector<uint8_t> out(in.size() + 16, 0xEE);
        uint32_t len = static_cast<uint32_t>(out.size());
        const int rc = (*v.op)(*cipher, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len);
        if (!v.out) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xEE), out) << "a failure writes nothing";
            continue;
        }
        // A fatal check, since len and out mean nothing after a failure. It ends the whole test,
        // so the vectors after a failing one are not run.
        ASSERT_EQ(1, rc);
        EXPECT_EQ(ToHex(FromHex(v.out)), ToHex(out.data(), len));
    }
}

TEST(SessionCipher, MacIsTheFirstFourBytesOfTheLastCbcBlock)
{
    auto cipher = MakeCipher(Kind::DesSession);
    const auto data = FromHex(kSixteen);
    const uint8_t iv[8] = {0};
    uint8_t mac[8] = {0};
    // Goes in as the capacity, 8, and must come back as 4, the number of MAC bytes produced.
    uint32_t macLen = sizeof(mac);
    ASSERT_EQ(1, cipher->Mac(iv, 8, data.data(), 16, mac, &macLen));
    EXPECT_EQ(4u, macLen);
    EXPECT_EQ("5E 49 9C 59", ToHex(mac, 4));

    // Three bytes is one less than the MAC needs, so the call must fail rather than hand out a
    // truncated MAC.
    macLen = 3;
    EXPECT_EQ(0, cipher->Mac(iv, 8, data.data(), 16, mac, &macLen));
    // Back to a sufficient capacity, so that each call below fails for its one bad argument and
    // not for a short buffer.
    macLen = 4;
    EXPECT_EQ(0, cipher->Mac(iv, 7, data.data(), 16, mac, &macLen));
    EXPECT_EQ(0, cipher->Mac(nullptr, 8, data.data(), 16, mac, &macLen));
    EXPECT_EQ(0, cipher->Mac(iv, 8, nullptr, 16, mac, &macLen));
    EXPECT_EQ(0, cipher->Mac(iv, 8, data.data(), 0, mac, &macLen));
    EXPECT_EQ(0, cipher->Mac(iv, 8, data.data(), 16, nullptr, &macLen));
    EXPECT_EQ(0, cipher->Mac(iv, 8, data.data(), 16, mac, nullptr));
    // The arguments are all valid here. The call fails because CDes3Cipher offers no MAC.
    EXPECT_EQ(0, MakeCipher(Kind::Des3)->Mac(iv, 8, data.data(), 16, mac, &macLen));
}

// One operation with the exact output length it must report. For Decrypt that is the length after
// unpadding: the reply A3 5D 8B 2A E3 9B BB E1 is 8 bytes in and needs only 6 out.
struct ConventionCase {
    Kind kind;
    const Operation* op;
    const char* opName;
    const char* in;
    uint32_t needed;
};

// The 8-byte inputs show when padding adds a block: CDesSessionCipher and CDes3Cipher need 16
// bytes for them, CDesBlockCipher only 8.
const ConventionCase kConventionCases[] = {
    {Kind::DesSession, &kEncrypt, "Encrypt", "80 FC 02 00 04", 8},
    {Kind::DesSession, &kEncrypt, "Encrypt", "01 02 03 04 05 06 07 08", 16},
    {Kind::DesSession, &kDecrypt, "Decrypt", "A3 5D 8B 2A E3 9B BB E1", 6},
    {Kind::DesSession, &kEncryptEcb, "EncryptEcb", "80 FC 02 00 04", 8},
    {Kind::DesSession, &kPad, "Pad", "80 FC 02 00 04", 8},
    {Kind::DesBlock, &kEncrypt, "Encrypt", kSixtyFour, 64},
    {Kind::DesBlock, &kPad, "Pad", "01 02 03 04 05 06 07 08", 8},
    {Kind::Des3, &kEncrypt, "Encrypt", "80 FC 02 00 04", 8},
    {Kind::Des3, &kDecrypt, "Decrypt", "6C F7 3B 61 26 F8 94 73", 5},
    {Kind::Des3, &kDecryptRaw, "DecryptRaw", "6C F7 3B 61 26 F8 94 73", 8},
    {Kind::Des3, &kPad, "Pad", "01 02 03 04 05 06 07 08", 16},
    {Kind::Des3IsoPad, &kEncrypt, "Encrypt", "80 FC 02 00 04", 8},
    {Kind::Des3IsoPad, &kPad, "Pad", "80 FC 02 00 04", 8},
};

TEST(SessionCipher, BufferConventionNullOutOneByteShortAndExact)
{
    for (const ConventionCase& c : kConventionCases) {
        SCOPED_TRACE(::testing::Message() << KindName(c.kind) << "::" << c.opName << " of " << c.in);
        auto cipher = MakeCipher(c.kind);
        const auto in = FromHex(c.in);
        const uint32_t inLen = static_cast<uint32_t>(in.size());

        // A capacity of zero must not matter while out is null. The call still succeeds and stores
        // the needed length.
        uint32_t len = 0;
        EXPECT_EQ(1, (*c.op)(*cipher, in.data(), inLen, nullptr, &len)) << "null out asks for the length";
        EXPECT_EQ(c.needed, len);

        std::vector<uint8_t> out(c.needed, 0xEE);
        // A short buffer is the one failure that updates the length. The caller gets 0 together
        // with the size to allocate, and can then retry.
        len = c.needed - 1;
        EXPECT_EQ(0, (*c.op)(*cipher, in.data(), inLen, out.data(), &len)) << "one byte short";
        EXPECT_EQ(c.needed, len);
        EXPECT_EQ(std::vector<uint8_t>(c.needed, 0xEE), out) << "nothing written to a short buffer";

        len = c.needed;
        EXPECT_EQ(1, (*c.op)(*cipher, in.data(), inLen, out.data(), &len)) << "exact";
        EXPECT_EQ(c.needed, len);

        // len still holds the exact size from the call above, so only the argument named in each
        // message can cause these failures.
        EXPECT_EQ(0, (*c.op)(*cipher, nullptr, inLen, out.data(), &len)) << "null in";
        EXPECT_EQ(0, (*c.op)(*cipher, in.data(), 0, out.data(), &len)) << "empty in";
        EXPECT_EQ(0, (*c.op)(*cipher, in.data(), inLen, out.data(), nullptr)) << "null length";
    }
}

struct PadCase {
    Kind kind;
    const char* in;
    const char* padded;
};

// Five bytes become 80 00 00 or 03 03 03 at the end, depending on the class. A full block still
// gains a whole block, of 80 and seven zeros or of eight 08 bytes, except in CDesBlockCipher,
// which pads only incomplete blocks.
const PadCase kPadCases[] = {
    {Kind::DesSession, "01 02 03 04 05", "01 02 03 04 05 80 00 00"},
    {Kind::DesSession, "01 02 03 04 05 06 07", "01 02 03 04 05 06 07 80"},
    {Kind::DesSession, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08 80 00 00 00 00 00 00 00"},
    {Kind::DesBlock, "01 02 03 04 05", "01 02 03 04 05 80 00 00"},
    {Kind::DesBlock, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08"},
    {Kind::Des3, "01 02 03 04 05", "01 02 03 04 05 03 03 03"},
    {Kind::Des3, "01 02 03 04 05 06 07", "01 02 03 04 05 06 07 01"},
    {Kind::Des3, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08 08 08 08 08 08 08 08 08"},
    {Kind::Des3IsoPad, "01 02 03 04 05", "01 02 03 04 05 80 00 00"},
    {Kind::Des3IsoPad, "01 02 03 04 05 06 07 08", "01 02 03 04 05 06 07 08 80 00 00 00 00 00 00 00"},
};

TEST(SessionCipher, PadRulePerClass)
{
    for (const PadCase& c : kPadCases) {
        SCOPED_TRACE(::testing::Message() << KindName(c.kind) << " pads " << c.in);
        auto cipher = MakeCipher(c.kind, false); // padding needs no key
        const auto in = FromHex(c.in);
        std::vector<uint8_t> out(32, 0xEE);
        uint32_t len = 32;
        ASSERT_EQ(1, Pad(*cipher, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len));
        EXPECT_EQ(ToHex(FromHex(c.padded)), ToHex(out.data(), len));
    }
}

// Triple-DES replies whose plaintexts end in the bytes under test.
struct UnpadCase {
    // Used only in the trace message. The test decrypts the cipher field and compares the result
    // with handedOut, so a change here must be matched by hand in the other two.
    const char* plain;
    const char* cipher;
    const char* handedOut;
};

// The last byte counts as padding only from 1 to 7. Bytes equal to it are then removed from the
// end, stopping at the first different byte or after that many. A final 07 preceded by 00
// therefore loses one byte, not seven. A block of eight 08 bytes stays, so an 8-byte message
// padded by CDes3Cipher comes back as 16 bytes.
const UnpadCase kDes3UnpadCases[] = {
    {"11 22 33 44 55 66 77 88 | 08 08 08 08 08 08 08 08", "97 1E DB 38 94 B2 86 63 45 5C F5 2F 36 7D 3B 35",
     "11 22 33 44 55 66 77 88 08 08 08 08 08 08 08 08"},
    {"AA BB CC DD 90 00 02 02", "6C 62 8B 77 EC 78 7B 3F", "AA BB CC DD 90 00"},
    {"90 00 80 00 00 00 00 00", "09 DD 2F 6F ED 21 4C B1", "90 00 80 00 00 00 00 00"},
    {"11 22 33 44 55 66 77 00", "3B 65 8D 46 80 B0 75 08", "11 22 33 44 55 66 77 00"},
    {"11 22 33 44 55 66 77 01", "AD B5 A5 03 35 14 50 53", "11 22 33 44 55 66 77"},
    // At most as many bytes as the pad value says, so a status word ending in it stays.
    {"AA BB CC 61 03 | 03 03 03", "4D 71 42 ED E8 A5 C0 B8", "AA BB CC 61 03"},
    {"03 03 03 03 03 | 03 03 03", "51 B5 F3 A6 F3 BA BA E7", "03 03 03 03 03"},
    {"00 01 02 03 04 05 06 03 03 03 03 03 03 | 03 03 03", "34 E6 98 F2 E9 76 5C 2A 51 B5 F3 A6 F3 BA BA E7",
     "00 01 02 03 04 05 06 03 03 03 03 03 03"},
    {"90 00 00 00 00 00 00 07", "22 AC 53 A1 EE 6F 50 62", "90 00 00 00 00 00 00"},
};

TEST(SessionCipher, TripleDesUnpadRemovesNoMoreThanThePadValue)
{
    // Both classes must give the same results: CDes3CipherIsoPad differs in the padding it adds,
    // not in what Decrypt removes. Its own 0x80 padding ends in 00 or 80, neither of which is from
    // 1 to 7, so it stays in the output.
    for (Kind kind : {Kind::Des3, Kind::Des3IsoPad}) {
        for (const UnpadCase& c : kDes3UnpadCases) {
            SCOPED_TRACE(::testing::Message() << KindName(kind) << " plaintext " << c.plain);
            auto cipher = MakeCipher(kind);
            const auto in = FromHex(c.cipher);
            // Unpadding can only shorten the data, so a buffer as long as the ciphertext is always
            // enough.
            std::vector<uint8_t> out(in.size());
            uint32_t len = static_cast<uint32_t>(out.size());
            ASSERT_EQ(1, cipher->Decrypt(in.data(), static_cast<uint32_t>(in.size()), out.data(), &len));
            EXPECT_EQ(ToHex(FromHex(c.handedOut)), ToHex(out.data(), len));
        }
    }
}

// Calls Unpad directly on plaintext, with no key set, to separate the padding rules from the
// decryption.
TEST(SessionCipher, UnpadRulesOnTheirOwn)
{
    CDesSessionCipher des;
    CDesBlockCipher block;
    CDes3Cipher des3;
    // The last 0x80 is at index 3, so CDesSessionCipher keeps 3 bytes even though 03 04 follow
    // instead of zeros. Six bytes is not a whole block, which the DES classes accept here and
    // CDes3Cipher would refuse.
    const auto lastPad = FromHex("01 80 02 80 03 04");
    // 99 matches no expected result, so a call that reports success without storing a length is
    // caught.
    uint32_t n = 99;
    ASSERT_EQ(1, des.Unpad(lastPad.data(), 6, &n));
    EXPECT_EQ(3u, n) << "cut at the last 0x80, whatever follows it";
    ASSERT_EQ(1, block.Unpad(lastPad.data(), 6, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ(0, des.Unpad(lastPad.data(), 0, &n));
    EXPECT_EQ(0, des.Unpad(nullptr, 6, &n));
    EXPECT_EQ(0, des.Unpad(lastPad.data(), 6, nullptr));

    // The final 05 allows up to five bytes to be removed, but only two bytes match, so 6 of the 8
    // remain.
    const auto twoFives = FromHex("01 02 03 04 05 06 05 05");
    ASSERT_EQ(1, des3.Unpad(twoFives.data(), 8, &n));
    EXPECT_EQ(6u, n);
    const auto eights = FromHex("08 08 08 08 08 08 08 08");
    // Unpad reports failure for a final 08, whereas Decrypt succeeds on such a plaintext in
    // kDes3UnpadCases and returns it whole. Both behaviours have to be kept.
    EXPECT_EQ(0, des3.Unpad(eights.data(), 8, &n)) << "only values 1 to 7 are padding";
    EXPECT_EQ(0, des3.Unpad(twoFives.data(), 7, &n)) << "not whole blocks";
}

TEST(SessionCipher, SetKeyAcceptsOnlyTheClassesKeyLengthAndKeepsTheOldKey)
{
    const auto plain = FromHex("80 FC 02 00 04");
    // 25 bytes long, so that even the longest size tried below reads inside the buffer.
    const std::vector<uint8_t> wrong(25, 0x5A);
    for (Kind kind : {Kind::DesSession, Kind::DesBlock, Kind::Des3, Kind::Des3IsoPad}) {
        SCOPED_TRACE(KindName(kind));
        // Stays without a valid key through all the rejected SetKey calls, while cipher below
        // starts with a good one. Together they show that a rejected key neither validates a new
        // object nor disturbs a working one.
        auto fresh = MakeCipher(kind, false);
        EXPECT_NE(0, fresh->IsKeyInvalid()) << "a new cipher has no key";
        uint8_t out[16];
        uint32_t len = sizeof(out);
        EXPECT_EQ(0, fresh->Encrypt(plain.data(), 5, out, &len));
        EXPECT_EQ(nullptr, fresh->GetKeyData(0));

        auto cipher = MakeCipher(kind);
        EXPECT_EQ(0, cipher->IsKeyInvalid());
        len = sizeof(out);
        ASSERT_EQ(1, cipher->Encrypt(plain.data(), 5, out, &len));
        // The ciphertext stands in for the key: the same input must give the same bytes for as
        // long as the key is unchanged.
        const std::string before = ToHex(out, len);
        // The sizes lie on either side of 8 and 24, and the last one is the length that the other
        // family accepts, so a DES class must refuse 24 bytes and a triple DES class 8.
        for (uint32_t size :
             {0u, 7u, 9u, 23u, 25u, (kind == Kind::DesSession || kind == Kind::DesBlock) ? 24u : 8u}) {
            EXPECT_EQ(0, cipher->SetKey(wrong.data(), size)) << size << " bytes";
            EXPECT_EQ(0, fresh->SetKey(wrong.data(), size)) << size << " bytes";
        }
        EXPECT_EQ(0, cipher->SetKey(nullptr, 8));
        EXPECT_NE(0, fresh->IsKeyInvalid());
        len = sizeof(out);
        ASSERT_EQ(1, cipher->Encrypt(plain.data(), 5, out, &len));
        EXPECT_EQ(before, ToHex(out, len)) << "the old key stays";

        const uint32_t size = (kind == Kind::DesSession || kind == Kind::DesBlock) ? 8 : 24;
        // 0x5A has four set bits, so this key lacks the odd parity of a conventional DES key and
        // is accepted all the same. For triple DES its three parts are also equal, which SetKey
        // must not reject either.
        EXPECT_EQ(1, cipher->SetKey(wrong.data(), size));
        EXPECT_EQ(0x5A, *cipher->GetKeyData(0));
        // The argument is a byte offset into the key. An offset equal to the key size is already
        // past the end and gives null.
        EXPECT_EQ(nullptr, cipher->GetKeyData(size));
        len = sizeof(out);
        ASSERT_EQ(1, cipher->Encrypt(plain.data(), 5, out, &len));
        EXPECT_NE(before, ToHex(out, len)) << "a key of the right length replaces it";
    }
}

TEST(SessionCipher, KeyChainMakesEqualBlocksDifferAndCallsIndependent)
{
    auto cipher = MakeCipher(Kind::DesSession);
    // Two identical blocks: plain ECB would encrypt them to identical ciphertext, so a difference
    // can come only from the chain. The output takes 24 bytes because whole blocks are padded as
    // well.
    const std::vector<uint8_t> twoBlocks(16, 0x42);
    uint8_t first[24];
    uint8_t second[24];
    uint32_t len1 = sizeof(first);
    uint32_t len2 = sizeof(second);
    ASSERT_EQ(1, cipher->Encrypt(twoBlocks.data(), 16, first, &len1));
    ASSERT_EQ(1, cipher->Encrypt(twoBlocks.data(), 16, second, &len2));
    EXPECT_NE(ToHex(first, 8), ToHex(first + 8, 8));
    // Each call must start the chain again from the session key. If state carried over from the
    // first call, the second ciphertext would differ and Decrypt below could not rely on a fixed
    // starting point.
    EXPECT_EQ(ToHex(first, len1), ToHex(second, len2));

    uint8_t back[24];
    uint32_t backLen = sizeof(back);
    ASSERT_EQ(1, cipher->Decrypt(first, len1, back, &backLen));
    EXPECT_EQ(ToHex(twoBlocks), ToHex(back, backLen));
}

TEST(SessionCipher, EncryptOfEmptyOrNullInputFails)
{
    for (Kind kind : {Kind::DesSession, Kind::DesBlock, Kind::Des3, Kind::Des3IsoPad}) {
        SCOPED_TRACE(KindName(kind));
        auto cipher = MakeCipher(kind);
        // A valid pointer to a whole block, so the zero length is the only reason for the calls to
        // fail.
        const uint8_t in[8] = {0};
        uint8_t out[16];
        uint32_t len = sizeof(out);
        EXPECT_EQ(0, cipher->Encrypt(in, 0, out, &len));
        EXPECT_EQ(0, cipher->Decrypt(in, 0, out, &len));
        // Unlike the short-buffer case, there is no needed size to report for empty input, so the
        // capacity of 16 must still be in place after both calls.
        EXPECT_EQ(sizeof(out), len) << "a failure leaves the length alone";
    }
}

} // namespace
