// The version comparison of the online update: the installed text's normalisation, the
// comparison of hexadecimal version texts and their conversion to bytes, and the read of
// the product key in the 32-bit registry view.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "checks/commands/VersionCompare.h"
#include "update/UpdateFixture.h"

TEST(VersionNormalisation, GivesEachDottedPartItsDigits)
{
    const struct {
        const char* installed;
        const char* normalised;
    } cases[] = {
        {"1.0.23.0614", "10230614"},
        {"1.0.23.614", "10230614"},
        {"1.0.5.0614", "10050614"},
        {"1.0.5.614", "10050614"},
        {"1.2.22.0623", "12220623"},
        {"1.0.23", "10023000"},
        {"1.5", "15000000"},
        {"10230614", "10230614"},
        {"1.0.23.0000", "10230000"},
        // A third part of three digits is no shape the rules know: its dots stay.
        {"1.0.123.4567", "10.123.4567"},
        {"", "00000000"},
        {"7", "70000000"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.normalised, NormaliseInstalledVersion(c.installed)) << c.installed;
}

TEST(CompareHexVersion, ComparesTheFirstFourBytes)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"10230614", "10230614", 1},
        {"10230614", "10230615", 0},
        {"10230615", "10230614", 1},
        // Lower-case digits are digits.
        {"1023061a", "1023061A", 1},
        {"1023061A", "1023061b", 0},
        {"1023061b", "1023061A", 1},
        // Byte 3 decides last, and "at least" holds on equality there.
        {"102306ff", "10230600", 1},
        {"10230600", "102306ff", 0},
        // An earlier byte decides before the later ones are looked at.
        {"10240000", "1023ffff", 1},
        {"1022ffff", "10230000", 0},
        // A short required text: the missing bytes count as 0.
        {"10230000", "1023", 1},
        {"10023000", "1023", 0},
        {"10230614", "102306", 1},
        // Beyond eight digits nothing counts.
        {"10230614", "10230614ff", 1},
        {"10230614ff", "1023061400", 1},
        // A text that is not hexadecimal compares as zeros.
        {"10.123.4567", "00000000", 1},
        {"10.123.4567", "01", 0},
        {"00000001", "1x", 1},
        {nullptr, "10230614", 0},
        {"10230614", nullptr, 1},
        {nullptr, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CompareHexVersion(c.a, c.b))
            << (c.a ? c.a : "(none)") << " against " << (c.b ? c.b : "(none)");
}

TEST(HexStringToBytes, ConvertsPairsAndLeavesTheDestinationAloneOnABadCharacter)
{
    const unsigned char kUntouched = 0xEE;
    const struct {
        int length;
        const char* text;
        int destSize;
        int expected;
        std::string bytes; // the destination afterwards, four bytes
    } cases[] = {
        {0, "0A1b", 4, 2, "\x0A\x1B\xEE\xEE"},
        {0, "0a1B9f", 4, 3, "\x0A\x1B\x9F\xEE"},
        // An odd last character is ignored.
        {0, "0A1", 4, 1, "\x0A\xEE\xEE\xEE"},
        {0, "0A1G", 4, -1, "\xEE\xEE\xEE\xEE"},
        {0, "G0A1", 4, -1, "\xEE\xEE\xEE\xEE"},
        {0, "0A 1", 4, -1, "\xEE\xEE\xEE\xEE"},
        // Only as much as fits is copied; the count is the text's.
        {0, "0011223344", 2, 5, std::string("\x00\x11\xEE\xEE", 4)},
        {0, "0011", 0, 2, "\xEE\xEE\xEE\xEE"},
        // A given length counts; one longer than the text meets its end as a bad character.
        {2, "0A1B", 4, 1, "\x0A\xEE\xEE\xEE"},
        {8, "0A1B", 4, -1, "\xEE\xEE\xEE\xEE"},
        {0, "", 4, 0, "\xEE\xEE\xEE\xEE"},
    };
    for (const auto& c : cases) {
        unsigned char dest[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(c.expected, HexStringToBytes(c.length, dest, c.destSize, c.text)) << c.text;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(dest), 4)) << c.text;
    }
}

namespace {

// A product key of this test program's own, so nothing else of the machine is touched.
class InstalledVersion : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_key = "SOFTWARE\\ConciergeTest\\UpdateVersion" + std::to_string(GetCurrentProcessId());
        RemoveProductKey(m_key.c_str());
    }
    void TearDown() override
    {
        RemoveProductKey(m_key.c_str());
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_64KEY, 0);
    }
    std::string m_key;
};

} // namespace

TEST_F(InstalledVersion, MeetsTheRequiredVersionByTheNormalisedText)
{
    const struct {
        const char* installed;
        const char* required;
        int expected;
    } cases[] = {
        {"1.0.23.0614", "10230614", 1},
        {"1.0.23.0614", "10230615", 0},
        {"1.0.23.614", "10230614", 1},
        {"1.2.22.0623", "10230614", 1},
        {"1.0.5.614", "10230614", 0},
        // "1023" is met from 1.0.23.0000 on; the three-part "1.0.23" reads as 10023000,
        // which is older.
        {"1.0.23.0000", "1023", 1},
        {"1.0.23", "1023", 0},
        {"1.0.123.4567", "00000000", 1},
        {"1.0.123.4567", "01", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetInstalledVersion(m_key.c_str(), c.installed));
        EXPECT_EQ(c.expected, IsInstalledVersionAtLeast(m_key.c_str(), c.required))
            << c.installed << " against " << c.required;
    }
}

TEST_F(InstalledVersion, WhatCannotBeReadCountsAsOlder)
{
    EXPECT_EQ(0, IsInstalledVersionAtLeast(m_key.c_str(), "00000000")) << "no key";

    // The key in the 64-bit view only: the middleware is a 32-bit program.
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey, nullptr));
    RegSetValueExA(hKey, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("9.9.99.9999"), 12);
    RegCloseKey(hKey);
    EXPECT_EQ(0, IsInstalledVersionAtLeast(m_key.c_str(), "00000000")) << "64-bit view only";

    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &hKey, nullptr));
    EXPECT_EQ(0, IsInstalledVersionAtLeast(m_key.c_str(), "00000000")) << "no Version value";

    // The bytes of a number read as a text would be some version; a number is none.
    const DWORD dwVersion = 0x99999999;
    RegSetValueExA(hKey, "Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwVersion),
                   sizeof(dwVersion));
    EXPECT_EQ(0, IsInstalledVersionAtLeast(m_key.c_str(), "00000000")) << "a REG_DWORD";

    const std::string tooLong(300, '9');
    RegSetValueExA(hKey, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()),
                   static_cast<DWORD>(tooLong.size() + 1));
    EXPECT_EQ(0, IsInstalledVersionAtLeast(m_key.c_str(), "00000000")) << "longer than 260 bytes";
    RegCloseKey(hKey);
}
