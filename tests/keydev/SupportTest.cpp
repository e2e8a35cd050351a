// PKCS#1 unpadding, hex text, APDU length fields, the lock and the counters, and the
// wiping byte array that carries keys.
#include "support/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "keydev/Apdu.h"
#include "keydev/ByteArray.h"
#include "keydev/CritLock.h"
#include "keydev/HexText.h"
#include "keydev/Pkcs1Unpad.h"

using keydev::Pkcs1Unpad;

using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// One block and what unpadding it must give. For a rejected block data is empty and plays no part
// in the checks.
struct UnpadCase {
    const char* name;
    const char* block;
    bool ok;
    const char* data; // the data handed out when ok
};

// In types 1 and 2 the data starts after the first zero that follows the type byte, so further
// zeros belong to it: 00 02 11..88 00 | 00 00 AB CD gives four bytes. Type 0 has no separator, and
// its data starts at the first nonzero byte. A missing separator is success with empty data, but a
// type 1 padding byte other than FF is a rejection.
const UnpadCase kUnpadCases[] = {
    {"type 2 with 48 data bytes",
     "00 02 11 22 33 44 55 66 77 88 00 | A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 | "
     "B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 | C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0",
     true,
     "A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 "
     "C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0"},
    {"type 2 data keeps its leading zeros", "00 02 11 22 33 44 55 66 77 88 00 00 00 AB CD", true,
     "00 00 AB CD"},
    {"type 2 separator is the last byte", "00 02 11 22 00", true, ""},
    {"type 2 without a separator", "00 02 11 22 33", true, ""},
    {"type 2 of two bytes", "00 02", true, ""},
    {"type 1 with FF padding", "00 01 FF FF FF FF FF FF FF FF 00 30 31", true, "30 31"},
    {"type 1 data keeps its leading zero", "00 01 FF FF FF FF FF FF FF FF 00 00 31", true, "00 31"},
    {"type 1 without padding bytes", "00 01 00 30", true, "30"},
    {"type 1 with a non-FF padding byte", "00 01 FF 12 00 30", false, ""},
    {"type 1 without a separator", "00 01 FF FF", true, ""},
    {"type 0 skips zero padding", "00 00 00 00 30 31", true, "30 31"},
    {"type 0 all zero", "00 00 00 00", true, ""},
    {"first byte not zero", "01 02 11 00 30", false, ""},
    {"unknown block type", "00 03 11 00 30", false, ""},
    {"one-byte block", "00", false, ""},
};

TEST(Pkcs1Unpad, FindsTheDataByBlockTypeAndFollowsTheBufferConvention)
{
    for (const UnpadCase& c : kUnpadCases) {
        SCOPED_TRACE(c.name);
        const auto block = FromHex(c.block);
        const auto data = FromHex(c.data);
        const uint32_t n = static_cast<uint32_t>(data.size());

        // An arbitrary start value. With a null buffer it is not a capacity: accepted blocks
        // replace it with the data length, rejected ones must leave it.
        uint32_t len = 12345;
        ASSERT_EQ(c.ok, Pkcs1Unpad(block.data(), static_cast<uint32_t>(block.size()), nullptr, &len));
        if (!c.ok) {
            EXPECT_EQ(12345u, len) << "a rejected block leaves the length alone";
            continue;
        }
        EXPECT_EQ(n, len);

        // Four spare bytes, so that out[n] exists as a guard and data() is not null even when the
        // data is empty.
        std::vector<uint8_t> out(n + 4, 0xEE);
        // Exactly the needed capacity, the smallest that must succeed.
        len = n;
        ASSERT_TRUE(Pkcs1Unpad(block.data(), static_cast<uint32_t>(block.size()), out.data(), &len));
        EXPECT_EQ(n, len);
        EXPECT_EQ(ToHex(data), ToHex(out.data(), n));
        EXPECT_EQ(0xEE, out[n]) << "nothing written behind the data";

        // Skipped for empty data, where n - 1 would wrap round to the largest uint32_t.
        if (n > 0) {
            std::vector<uint8_t> shortOut(n, 0xEE);
            // States one byte less than needed. The call must fail, store n and write nothing, not
            // even the part that would fit.
            len = n - 1;
            EXPECT_FALSE(
                Pkcs1Unpad(block.data(), static_cast<uint32_t>(block.size()), shortOut.data(), &len));
            EXPECT_EQ(n, len) << "a short buffer learns the needed length";
            EXPECT_EQ(std::vector<uint8_t>(n, 0xEE), shortOut);
        }
    }
}

TEST(Pkcs1Unpad, RejectsMissingArguments)
{
    // A valid type 2 block with the data 30 31, so each refusal below comes from the missing
    // argument and not from the block.
    const auto block = FromHex("00 02 11 00 30 31");
    uint8_t out[8];
    uint32_t len = sizeof(out);
    EXPECT_FALSE(Pkcs1Unpad(block.data(), static_cast<uint32_t>(block.size()), out, nullptr));
    EXPECT_FALSE(Pkcs1Unpad(nullptr, 6, out, &len));
    EXPECT_FALSE(Pkcs1Unpad(block.data(), 0, out, &len));
}

TEST(HexText, ConvertsBothWaysInEitherCase)
{
    uint8_t bytes[2] = {0, 0};
    // The count is in bytes, not digits: 2 reads the four characters 1aFF.
    keydev::HexToBytes(bytes, "1aFF", 2);
    EXPECT_EQ("1A FF", ToHex(bytes, 2));

    const uint8_t in[3] = {0x00, 0xAB, 0x7F};
    char text[8];
    // Filled with x so that the terminator after the six digits has to be written by BytesToHex.
    // EXPECT_STREQ would otherwise read on past them.
    std::memset(text, 'x', sizeof(text));
    keydev::BytesToHex(text, in, 3);
    EXPECT_STREQ("00AB7F", text);

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    // Two digits for each byte and one place for the terminator.
    std::vector<char> hex(2 * 256 + 1);
    keydev::BytesToHex(hex.data(), all.data(), 256);
    std::vector<uint8_t> back(256, 0xEE);
    keydev::HexToBytes(back.data(), hex.data(), 256);
    EXPECT_EQ(all, back);
}

TEST(HexText, CountOfZeroOrLessWritesNoBytes)
{
    uint8_t bytes[1] = {0xEE};
    keydev::HexToBytes(bytes, "12", 0);
    keydev::HexToBytes(bytes, "12", -1);
    EXPECT_EQ(0xEE, bytes[0]);
    char text[2] = {'x', 'x'};
    // A negative count writes no digits but still terminates the text, which therefore reads as
    // empty.
    keydev::BytesToHex(text, bytes, -3);
    EXPECT_STREQ("", text);
}

// size is the value the length argument holds after the call. It is set on failure too, where it
// tells the caller how much room is needed.
struct LengthCase {
    bool extended;
    uint16_t length;
    int capacity; // -1: out null
    int result;
    uint32_t size;
    const char* bytes;
};

// The short form takes one byte up to 255. From 256 on it is a zero byte and the length with its
// high byte first, so 256 becomes 00 01 00. The extended form uses three bytes for small lengths
// as well: 255 becomes 00 00 FF.
const LengthCase kLengthCases[] = {
    {false, 0, 4, 1, 1, "00"},         {false, 255, 4, 1, 1, "FF"},
    {false, 256, 4, 1, 3, "00 01 00"}, {false, 0xFFFF, 3, 1, 3, "00 FF FF"},
    {false, 5, 0, 0, 1, ""},           {false, 300, 2, 0, 3, ""},
    {false, 300, -1, 1, 3, ""},        {true, 255, 4, 1, 3, "00 00 FF"},
    {true, 256, 3, 1, 3, "00 01 00"},  {true, 5, 2, 0, 3, ""},
    {true, 5, -1, 1, 3, ""},
};

TEST(ApduLength, ShortAndExtendedEncodings)
{
    for (const LengthCase& c : kLengthCases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.extended ? "CExtApdu " : "CApdu ") << c.length << " capacity " << c.capacity);
        keydev::CApdu shortApdu;
        keydev::CExtApdu extApdu;
        keydev::CApdu& apdu = c.extended ? extApdu : shortApdu; // through the virtual slot
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // A null buffer asks for the size, so the incoming 77 must be ignored and replaced.
        uint32_t len = c.capacity < 0 ? 77 : static_cast<uint32_t>(c.capacity);
        EXPECT_EQ(c.result, apdu.EncodeLength(c.length, c.capacity < 0 ? nullptr : out, &len));
        EXPECT_EQ(c.size, len);
        const auto expected = FromHex(c.bytes);
        // Bytes are compared after a successful write. After a size query or a failure the first
        // byte must still be 0xEE.
        if (c.result && c.capacity >= 0)
            EXPECT_EQ(ToHex(expected), ToHex(out, len));
        else
            EXPECT_EQ(0xEE, out[0]);
    }
    keydev::CExtApdu apdu;
    uint8_t out[4];
    EXPECT_EQ(0, apdu.EncodeLength(1, out, nullptr));
}

TEST(CritLock, SerialisesThreadsAndIsReentrant)
{
    keydev::CCritLock lock;
    long counter = 0; // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                keydev::CCritGuard outer(lock);
                // A lock that its owner could not take twice would hang here on the first turn.
                keydev::CCritGuard inner(lock); // the owner may lock again
                ++counter;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Four threads with 20000 steps each. Overlapping increments would lose some and leave the sum
    // lower.
    EXPECT_EQ(80000, counter);
}

TEST(AtomicCounters, ReturnNewValuesAndLoseNoStepAcrossThreads)
{
    volatile int32_t counter = 0;
    EXPECT_EQ(1, keydev::AtomicIncrement(&counter));
    EXPECT_EQ(0, keydev::AtomicDecrement(&counter));
    EXPECT_EQ(-1, keydev::AtomicDecrement(&counter));
    EXPECT_EQ(0, keydev::AtomicIncrement(&counter));

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The counter is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // Odd threads take 1 away each turn and even threads add 2. Four of each over
                // 20000 turns give 160000 - 80000 = 80000, so a lost step in either direction
                // shows.
                if (t % 2) {
                    keydev::AtomicDecrement(&counter);
                } else {
                    keydev::AtomicIncrement(&counter);
                    keydev::AtomicIncrement(&counter);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(4 * 20000, counter);
}

TEST(ByteArray, AssignAppendAndResizeKeepTheBytesTheyShould)
{
    keydev::CByteArray a;
    EXPECT_TRUE(a.IsEmpty());
    const auto first = FromHex("01 02 03 04 05");
    ASSERT_TRUE(a.Assign(first.data(), 5));
    for (int i = 0; i < 200; ++i) // grows many times
        ASSERT_TRUE(a.Append(first.data(), 5));
    // 5 bytes from Assign and 200 * 5 from Append. The last copy starts at 1000.
    ASSERT_EQ(1005u, a.Size());
    EXPECT_EQ("01 02 03 04 05", ToHex(a.Data() + 1000, 5));

    // The source lies in the buffer that has to grow, so its bytes must be copied before the old
    // storage is given up.
    ASSERT_TRUE(a.Append(a.Data(), a.Size())) << "appending its own bytes across a reallocation";
    ASSERT_EQ(2010u, a.Size());
    EXPECT_EQ(0, std::memcmp(a.Data(), a.Data() + 1005, 1005));

    // Source and target overlap in the same buffer. Offset 2 of 01 02 03 04 05 gives 03 04 05.
    ASSERT_TRUE(a.Assign(a.Data() + 2, 3)) << "assigning a part of itself";
    EXPECT_EQ("03 04 05", ToHex(a.Data(), 3));

    // The three bytes gained must read as zero, although this array held longer data before.
    ASSERT_TRUE(a.Resize(6));
    EXPECT_EQ("03 04 05 00 00 00", ToHex(a.Data(), 6));
    EXPECT_FALSE(a.Assign(nullptr, 4));
    EXPECT_EQ(6u, a.Size()) << "a failed assignment leaves the array as it was";
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(nullptr, a.Data());
}

TEST(ByteArray, GivesUpNoOldByteWhenItShrinks)
{
    // The buffer keeps its capacity, so its bytes behind the new size can be read here.
    keydev::CByteArray key;
    const auto longKey = FromHex("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 10 20 30 40 50 60 70 80 90");
    ASSERT_TRUE(key.Assign(longKey.data(), 24));
    // Remembered so that the bytes behind the new size can be inspected after the array has
    // shrunk.
    const uint8_t* storage = key.Data();
    const auto shortKey = FromHex("01 02 03 04 05 06 07 08");
    ASSERT_TRUE(key.Assign(shortKey.data(), 8));
    // Must hold before storage is read again: had the array moved, the pointer would refer to
    // freed memory. ASSERT ends the test in that case.
    ASSERT_EQ(storage, key.Data());
    // Going from 24 bytes to 8 must zero the 16 old key bytes behind the new end.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(storage + 8, storage + 24));

    // Resize has to wipe as Assign does: shrinking from 8 to 2 leaves six bytes to clear.
    ASSERT_TRUE(key.Resize(2));
    EXPECT_EQ(std::vector<uint8_t>(6, 0), std::vector<uint8_t>(storage + 2, storage + 8));
}

} // namespace
