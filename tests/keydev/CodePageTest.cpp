// Conversions between wide text and code-page text.
#include "support/Hex.h"

#include <gtest/gtest.h>

#include "keydev/CodePage.h"

using testing_support::FromHex;
using testing_support::ToHex;

namespace {

std::string Bytes(const char* hex)
{
    const auto b = FromHex(hex);
    return std::string(b.begin(), b.end());
}

// Comparing hex keeps a failure readable when the bytes are not printable text.
std::string HexOf(const std::string& s)
{
    return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Three Chinese characters and six ASCII ones: 3*3+6 = 15 bytes in UTF-8 and 3*2+6 = 12 in code
// page 936.
const wchar_t kNoKey[] = L"未插入USBKey";

TEST(CodePage, Utf8BothWays)
{
    const std::string utf8 = Bytes("E6 9C AA E6 8F 92 E5 85 A5 55 53 42 4B 65 79");
    EXPECT_EQ(HexOf(utf8), HexOf(keydev::WideToMultiByte(kNoKey, keydev::kCodePageUtf8)));
    EXPECT_EQ(std::wstring(kNoKey), keydev::MultiByteToWide(utf8, keydev::kCodePageUtf8));
    EXPECT_EQ("10.0.0.2:9000:key", keydev::WideToMultiByte(L"10.0.0.2:9000:key", keydev::kCodePageUtf8));
}

// A failed conversion returns the same empty string as empty input, so callers cannot tell the two
// apart by the result.
TEST(CodePage, EmptyTextAndFailedConversionsGiveEmptyStrings)
{
    EXPECT_EQ("", keydev::WideToMultiByte(L"", keydev::kCodePageUtf8));
    EXPECT_EQ(L"", keydev::MultiByteToWide("", keydev::kCodePageUtf8));
    const uint32_t kNoSuchCodePage = 12345;
    EXPECT_EQ("", keydev::WideToMultiByte(L"abc", kNoSuchCodePage));
    EXPECT_EQ(L"", keydev::MultiByteToWide("abc", kNoSuchCodePage));
}

TEST(CodePage, TextStopsAtAnEmbeddedZero)
{
    // The explicit length 5 gets the zero into the string; without it the literal would already
    // end at "ab" and the conversion would not be tested.
    EXPECT_EQ(L"ab", keydev::MultiByteToWide(std::string("ab\0cd", 5), keydev::kCodePageUtf8));
}

#if defined(_WIN32)
// The test run's ANSI code page is 936, as on the target.
TEST(CodePage, AnsiCodePageIsTheSystemsChineseCodePage)
{
    const std::string gbk = Bytes("CE B4 B2 E5 C8 EB 55 53 42 4B 65 79");
    EXPECT_EQ(HexOf(gbk), HexOf(keydev::WideToMultiByte(kNoKey, keydev::kCodePageAnsi)));
    EXPECT_EQ(std::wstring(kNoKey), keydev::MultiByteToWide(gbk, keydev::kCodePageAnsi));
    // Naming 936 outright must give the same bytes as the ANSI constant.
    EXPECT_EQ(HexOf(gbk), HexOf(keydev::WideToMultiByte(kNoKey, 936)));
}
#endif

} // namespace
