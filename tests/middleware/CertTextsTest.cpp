// The texts a key read forms from facts: the shown issuer, the certificate serial, the
// picture tag of the second-generation key and the certificate dates the validity
// check reads back.
#include <gtest/gtest.h>

#include <string>

#include "checks/commands/KeyInfoCommand.h"
#include "checks/key/CertTexts.h"
#include "checks/key/KeyPictureTag.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/Clock.h"
#include "support/Hex.h"

using testing_support::FromHex;

namespace {

TEST(CertTexts, IssuerIsTheOrganisationElseTheCommonName)
{
    struct {
        const char* x500;
        const char* restOfName; // the PKCS#11 read
        const char* valueOnly;  // the CSP read
    } cases[] = {
        {"C=CN, O=Morvale Test CA, CN=Root", "Morvale Test CA, CN=Root", "Morvale Test CA"},
        {"C=CN, CN=Only Common Name", "Only Common Name", "Only Common Name"},
        {"C=CN, L=Somewhere", "get issuer error", "get issuer error"},
        {"", "get issuer error", "get issuer error"},
        {"O=Alone", "Alone", "Alone"},
        // The organisation wins even when the common name comes first.
        {"CN=First, O=Second, C=CN", "Second, C=CN", "Second"},
        // A value with a comma is quoted; the CSP form keeps the whole quoted value.
        {"C=CN, O=\"A, B\", CN=Quoted", "\"A, B\", CN=Quoted", "\"A, B\""},
        {"O=\"Say \"\"Hi, there\"\"\", CN=x", "\"Say \"\"Hi, there\"\"\", CN=x", "\"Say \"\"Hi, there\"\"\""},
        {"C=CN, O=Morvale银行, CN=根", "Morvale银行, CN=根", "Morvale银行"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x500);
        EXPECT_EQ(c.restOfName, IssuerDisplayText(c.x500, ISSUER_REST_OF_NAME).str());
        EXPECT_EQ(c.valueOnly, IssuerDisplayText(c.x500, ISSUER_VALUE_ONLY).str());
    }
}

TEST(CertTexts, SerialIsUpperCaseHexMostSignificantByteFirst)
{
    struct {
        const char* encoded; // as CryptoAPI holds it, least significant byte first
        const char* text;
    } cases[] = {
        {"9A 01", "019A"},
        {"", ""},
        {"00", "00"},
        {"0f a0 00", "00A00F"},
        {"A9 CB ED 0F 21 43 65 87 A9 CB ED 0F 21 43 65 87 A9 CB ED 7F",
         "7FEDCBA9876543210FEDCBA9876543210FEDCBA9"},
    };
    for (const auto& c : cases) {
        const auto bytes = FromHex(c.encoded);
        EXPECT_EQ(c.text, CertSerialText(bytes.data(), static_cast<DWORD>(bytes.size())).str()) << c.encoded;
    }
}

TEST(KeyPictureTag, SerialRuleChoosesTheK71Picture)
{
    struct {
        const char* serial;
        const char* tag;
    } cases[] = {
        {"NVQK12900005001X", "ROVEL_QKEY_K71"}, // '9' at 6: from 5001
        {"NVQK12900005000X", "ROVEL_QKEY"},
        {"NVQK12900005001", "ROVEL_QKEY_K71"},  // the number ends with the serial
        {"NVQK12800009001X", "ROVEL_QKEY_K71"}, // any other character: from 9001
        {"NVQK12800009000X", "ROVEL_QKEY"},
        {"NVQK128000009001", "ROVEL_QKEY"},  // at most eight characters are read
        {"NVQK129 +5001", "ROVEL_QKEY_K71"}, // leading blanks and a sign
        {"NVQK129-0005001", "ROVEL_QKEY"},
        {"NVQK1295001abcd", "ROVEL_QKEY_K71"}, // reading stops at the first other character
        {"NVQK129abc", "ROVEL_QKEY"},          // no digits: 0
        {"NVQK129", "ROVEL_QKEY"},             // seven characters: nothing after position 6
        {"NVQK1", "ROVEL_QKEY"},
        {"", "ROVEL_QKEY"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.tag, QKeyPictureTag(c.serial)) << '"' << c.serial << '"';
}

TEST(KeyPictureTag, EachKeyTypeHasItsPictureAndOnlyTheSecondGenerationLooksAtTheSerial)
{
    struct {
        int keyType;
        const char* serial;
        const char* tag;
    } cases[] = {
        {KEYTYPE_480AUTO, "NVQK12900005001X", "ROVEL_480Auto"},
        {KEYTYPE_ZKEY, "NVQK12900005001X", "ROVEL_ZKEY"},
        {KEYTYPE_QKEY, "NVQK12900005001X", "ROVEL_QKEY_K71"},
        {KEYTYPE_QKEY, "", "ROVEL_QKEY"},
        {KEYTYPE_QP, "NVQK12900005001X", ""},
        {KEYTYPE_NONE, "", ""},
        {0, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.tag, KeyPictureTag(c.keyType, c.serial)) << c.keyType << " \"" << c.serial << '"';
}

TEST(CertDates, ParseCertificateDateReadsTheThreeFields)
{
    struct {
        const char* text;
        int result, year, month, day;
    } cases[] = {
        {"2030-12-31", 1, 2030, 12, 31}, {"2024-01-05", 1, 2024, 1, 5},
        {"12345-6-7", 1, 1234, 0, 7},    {"2024-1x-9", 1, 2024, 1, 9},
        {"2024", 1, 2024, 0, 0},         {"", 0, -7, -7, -7}, // left as they were
    };
    for (const auto& c : cases) {
        int year = -7;
        int month = -7;
        int day = -7;
        EXPECT_EQ(c.result, ParseCertificateDate(c.text, year, month, day)) << c.text;
        EXPECT_EQ(c.year, year) << c.text;
        EXPECT_EQ(c.month, month) << c.text;
        EXPECT_EQ(c.day, day) << c.text;
    }
}

TEST(CertDates, LocalMidnightRefusesWhatIsNoCalendarDate)
{
    long long t = 0;
    EXPECT_TRUE(LocalMidnightTime64(2049, 12, 31, t));
    EXPECT_GT(t, 0x7FFFFFFFLL) << "past 2038 in 64 bits";
    const int notDates[][3] = {{2024, 4, 31}, {2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {0, 1, 1}};
    for (const auto& d : notDates)
        EXPECT_FALSE(LocalMidnightTime64(d[0], d[1], d[2], t)) << d[0] << "-" << d[1] << "-" << d[2];
    EXPECT_TRUE(LocalMidnightTime64(2024, 2, 29, t));
}

} // namespace
