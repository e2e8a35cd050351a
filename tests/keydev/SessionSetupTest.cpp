// The pieces under the session-key set-ups: the byte reversal, the raw RSA operations of
// mbed TLS against OpenSSL's, the edition's moduli and the private key's stored layout.
#include "doubles/TestRsaKey.h"
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keydev/KeyMaterial.h"
#include "keydev/RsaRaw.h"
#include "keydev/SessionSetup.h"

using keydev::CRsaKeyParts;
using keydev::RsaOutcome;
using keydev::SessionClass;
using testing_support::ToHex;

namespace {

// Byte i is first + i cut to eight bits, so the pattern wraps every 256 bytes. From 0x11, index
// 239 gives 0x00 again, and neighbouring key fields start differently: offset 320 holds 0x51,
// offset 384 holds 0x91.
Bytes Counting(uint32_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// A number below every test modulus: its top byte is zero.
Bytes BelowModulus(uint8_t seed)
{
    Bytes b(128);
    for (uint32_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    // Overwrites what the loop put there. With the most significant byte zero, the value stays
    // under 2^1016 whatever the seed gives for the other 127 bytes.
    b[0] = 0x00;
    return b;
}

// ASSERT_TRUE needs a function that returns void, so the parts come back through a pointer.
void LoadParts(const Bytes& stored, CRsaKeyParts* parts)
{
    ASSERT_TRUE(parts->FromStored(stored.data(), static_cast<uint32_t>(stored.size())));
}

TEST(ReverseBytes, ExchangesHalfTheLengthAndLeavesAnOddMiddle)
{
    struct Case {
        uint32_t len;
        uint32_t exchanges;
    };
    // The exchange count is the length halved and rounded down: 128 gives 64, while 3 gives 1
    // because the middle byte has no partner. Lengths 1 and 0 exchange nothing.
    for (const Case& c : {Case{128, 64}, Case{3, 1}, Case{2, 1}, Case{1, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.len);
        Bytes data = Counting(c.len);
        // Taken before the call, since ReverseBytes works in place and the original order is gone
        // afterwards.
        const Bytes expected(data.rbegin(), data.rend());
        EXPECT_EQ(c.exchanges, keydev::ReverseBytes(data.data(), c.len));
        EXPECT_EQ(ToHex(expected), ToHex(data));
    }
    Bytes three = {0xA1, 0xB2, 0xC3};
    keydev::ReverseBytes(three.data(), 3);
    EXPECT_EQ("C3 B2 A1", ToHex(three)) << "the outer pair changes places, the middle stays";
    // A null pointer counts as nothing to exchange, even with a length of 8.
    EXPECT_EQ(0u, keydev::ReverseBytes(nullptr, 8));
}

TEST(RsaRaw, AgreesWithOpenSslBothWays)
{
    const CTestRsaKey& pair = CTestRsaKey::Pair(0);
    CRsaKeyParts parts;
    LoadParts(pair.Stored(), &parts);
    // Three checks for each seed: the public result equals OpenSSL's, the private operation turns
    // it back into m, and the private operation on m itself equals OpenSSL's. The round trip alone
    // would not notice an error that both directions share.
    for (uint8_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        const Bytes m = BelowModulus(seed);
        Bytes out(128);
        ASSERT_EQ(RsaOutcome::Done, keydev::RsaPublicRaw(pair.n.data(), m.data(), out.data()));
        EXPECT_EQ(ToHex(pair.PublicRaw(m)), ToHex(out));
        Bytes back(128);
        // Takes the public result still held in out, so this step depends on the one before it.
        ASSERT_EQ(RsaOutcome::Done, keydev::RsaPrivateRaw(parts, out.data(), back.data()));
        EXPECT_EQ(ToHex(m), ToHex(back));
        ASSERT_EQ(RsaOutcome::Done, keydev::RsaPrivateRaw(parts, m.data(), out.data()));
        EXPECT_EQ(ToHex(pair.PrivateRaw(m)), ToHex(out));
    }
    // A small result comes back zero-filled at the front, 128 bytes in all.
    Bytes one(128, 0x00);
    // The number 1, most significant byte first. Any power of 1 is 1, so the expected output is
    // known without the public exponent.
    one[127] = 0x01;
    // Prefilled with 0xEE so that the 127 leading zeros must come from the call and not from a
    // fresh buffer.
    Bytes out(128, 0xEE);
    ASSERT_EQ(RsaOutcome::Done, keydev::RsaPublicRaw(pair.n.data(), one.data(), out.data()));
    EXPECT_EQ(ToHex(one), ToHex(out));
}

TEST(RsaRaw, RejectsBrokenKeysAndInputsNotBelowTheModulus)
{
    const CTestRsaKey& pair = CTestRsaKey::Pair(0);
    const Bytes m = BelowModulus(9);
    const Bytes allOnes(128, 0xFF);
    Bytes even = pair.n;
    // The last byte is the least significant one, so clearing its low bit makes the modulus even.
    // A product of two odd primes is odd.
    even[127] &= 0xFE;
    Bytes short1016 = pair.n;
    short1016[0] = 0x00;
    struct PublicCase {
        const char* name;
        Bytes modulus;
        Bytes in;
        RsaOutcome outcome;
    };
    // The two outcomes tell a bad key from a bad input. The short modulus is paired with a zero
    // input, which is below it, so the rejection can come from the key alone. Valid inputs run
    // from 0 to n - 1, which makes n itself the smallest one refused.
    const PublicCase publicCases[] = {
        {"an even modulus", even, m, RsaOutcome::KeyRejected},
        {"a zero modulus", Bytes(128, 0x00), m, RsaOutcome::KeyRejected},
        {"a modulus shorter than its 128 bytes", short1016, Bytes(128, 0x00), RsaOutcome::KeyRejected},
        {"an input above the modulus", pair.n, allOnes, RsaOutcome::OperationFailed},
        {"the modulus itself", pair.n, pair.n, RsaOutcome::OperationFailed},
    };
    for (const PublicCase& c : publicCases) {
        SCOPED_TRACE(c.name);
        Bytes out(128);
        EXPECT_EQ(c.outcome, keydev::RsaPublicRaw(c.modulus.data(), c.in.data(), out.data()));
    }

    struct PrivateCase {
        const char* name;
        size_t offset; // the byte of the stored key that is changed
        RsaOutcome outcome;
    };
    // Each offset is the last, least significant byte of its field: 255 for d, 319 for p, 447 for
    // dp and 575 for qp. The modulus stays intact, so what gets refused is a key whose parts no
    // longer fit together.
    const PrivateCase privateCases[] = {
        {"the private exponent changed", 128 + 127, RsaOutcome::KeyRejected},
        {"a prime changed", 256 + 63, RsaOutcome::KeyRejected},
        {"a CRT exponent changed", 384 + 63, RsaOutcome::KeyRejected},
        {"the coefficient changed", 512 + 63, RsaOutcome::KeyRejected},
    };
    for (const PrivateCase& c : privateCases) {
        SCOPED_TRACE(c.name);
        Bytes stored = pair.Stored();
        // Flipping bit 1 changes the value by 2 and leaves its low bit alone, so an odd prime or
        // exponent stays odd and cannot be turned down merely for being even.
        stored[c.offset] ^= 0x02;
        CRsaKeyParts parts;
        LoadParts(stored, &parts);
        Bytes out(128);
        EXPECT_EQ(c.outcome, keydev::RsaPrivateRaw(parts, m.data(), out.data()));
    }
    CRsaKeyParts parts;
    LoadParts(pair.Stored(), &parts);
    Bytes out(128);
    // The same key is accepted elsewhere, so an input of all FF bytes must be reported as a failed
    // operation and not as a rejected key.
    EXPECT_EQ(RsaOutcome::OperationFailed, keydev::RsaPrivateRaw(parts, allOnes.data(), out.data()));
    // Never loaded: the private operation has to refuse such a key itself instead of relying on
    // the caller to check FromStored.
    CRsaKeyParts empty;
    EXPECT_EQ(RsaOutcome::KeyRejected, keydev::RsaPrivateRaw(empty, m.data(), out.data()));
}

TEST(RsaKeyParts, TakeExactlyTheStoredLayout)
{
    // The layout is n and d with 128 bytes each, then p, q, dp, dq and qp with 64 each: 2 * 128 +
    // 5 * 64 = 576.
    const Bytes stored = Counting(CRsaKeyParts::kStoredSize, 0x11);
    CRsaKeyParts parts;
    ASSERT_TRUE(parts.FromStored(stored.data(), static_cast<uint32_t>(stored.size())));
    EXPECT_EQ(ToHex(Bytes(stored.begin(), stored.begin() + 128)), ToHex(parts.n, 128));
    EXPECT_EQ(ToHex(Bytes(stored.begin() + 128, stored.begin() + 256)), ToHex(parts.d, 128));
    EXPECT_EQ(ToHex(Bytes(stored.begin() + 256, stored.begin() + 320)), ToHex(parts.p, 64));
    EXPECT_EQ(ToHex(Bytes(stored.begin() + 320, stored.begin() + 384)), ToHex(parts.q, 64));
    EXPECT_EQ(ToHex(Bytes(stored.begin() + 384, stored.begin() + 448)), ToHex(parts.dp, 64));
    EXPECT_EQ(ToHex(Bytes(stored.begin() + 448, stored.begin() + 512)), ToHex(parts.dq, 64));
    EXPECT_EQ(ToHex(Bytes(stored.end() - 64, stored.end())), ToHex(parts.qp, 64));

    // One byte less, one byte more and nothing at all: the size must match exactly, and a longer
    // buffer is not cut down to fit.
    for (uint32_t size : {575u, 577u, 0u}) {
        SCOPED_TRACE(size);
        // One byte more than the stated size, so that data() is not null even for size 0 and the
        // refusal rests on the size.
        const Bytes other(size + 1, 0x22);
        CRsaKeyParts untouched;
        EXPECT_FALSE(untouched.FromStored(other.data(), size));
        // A refused load must leave the modulus at its initial zeros.
        EXPECT_EQ(ToHex(Bytes(128, 0x00)), ToHex(untouched.n, 128));
    }
    EXPECT_FALSE(parts.FromStored(nullptr, CRsaKeyParts::kStoredSize));
}

// The built-in moduli are usable keys, one of their own for every class.
TEST(EditionKeyMaterial, EveryClassHasItsOwnUsableModulus)
{
    const SessionClass owners[] = {
        SessionClass::Scsi6,     SessionClass::Scsi23,   SessionClass::ScsiEx13,   SessionClass::ScsiEx14,
        SessionClass::ScsiEx20,  SessionClass::ScsiEx27, SessionClass::ScsiEx40,   SessionClass::ScsiEx43,
        SessionClass::ScsiEx45,  SessionClass::ScsiDes3, SessionClass::PcscSecure, SessionClass::HidCrypt,
        SessionClass::HidSecure,
    };
    // Holds the moduli as hex text. insert reports false in second when the text is already there,
    // which exposes two classes with the same modulus.
    std::set<std::string> seen;
    for (SessionClass owner : owners) {
        SCOPED_TRACE(static_cast<int>(owner));
        Bytes modulus(128);
        ASSERT_TRUE(keydev::EditionKeyMaterial().PublicModulus(owner, modulus.data()));
        EXPECT_TRUE(seen.insert(ToHex(modulus)).second) << "a modulus shared with another class";
        // The RSA call and the top-byte check below read the most significant byte first, so this
        // class's modulus is turned round before them. The uniqueness check above has already used
        // it as it was handed out.
        if (owner == SessionClass::ScsiEx43)
            keydev::ReverseBytes(modulus.data(), 128);
        Bytes out(128);
        // The input is the number 0, which is below any modulus, so the outcome depends on the
        // modulus alone.
        const Bytes one(128, 0x00);
        EXPECT_EQ(RsaOutcome::Done, keydev::RsaPublicRaw(modulus.data(), one.data(), out.data()));
        // A set top bit means the number really takes all 1024 bits.
        EXPECT_GE(modulus[0], 0x80) << "a full 1024-bit modulus";
    }
}

} // namespace
