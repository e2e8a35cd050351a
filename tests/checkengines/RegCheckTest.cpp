#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "EngineFixtures.h"
#include "checks/state/KeyTypeState.h"
#include "checks/engines/RegCheck.h"

using namespace testing_support;

namespace {

std::string OpenFailed(const std::string& rootAndKey, const std::string& description = "")
{
    return "打开\"" + rootAndKey + "\"失败！对应控件" + description;
}
std::string ReadFailed(const std::string& path)
{
    return "读取键值\"" + path + "\"失败！";
}
std::string CompareFailed(const std::string& path)
{
    return "比对键值\"" + path + "\"失败！";
}

std::string Upper(std::string s)
{
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// One value under a fixture key of the current user; its record and what the engine
// made of it.
class RegCheckTest : public ::testing::Test {
  protected:
    RegCheckTest() : m_key(HKEY_CURRENT_USER, "Software\\" + UniqueName("concierge-rc")) {}

    std::string Path(const char* pszName) const
    {
        return "HKEY_CURRENT_USER\\" + m_key.Key() + "\\" + pszName;
    }

    // Runs one record; returns the result and leaves the log lines in m_lines.
    int Run(const RegCheckItem& item)
    {
        CLogCapture log;
        const int result = CheckRegItems(&item, 1);
        m_lines = log.Lines();
        return result;
    }

    CRegFixture m_key;
    std::vector<std::string> m_lines;
};

} // namespace

TEST_F(RegCheckTest, EmptyTableOrNoCountLooksAtNothing)
{
    const RegCheckItem missing = RegKeyOnly(REGROOT_CURRENT_USER, "Software\\concierge-no-such-key");
    const RegCheckItem emptyFirst[] = {{},
                                       RegKeyOnly(REGROOT_CURRENT_USER, "Software\\concierge-no-such-key")};
    CLogCapture log;
    EXPECT_EQ(1, CheckRegItems(emptyFirst, 2));
    EXPECT_EQ(1, CheckRegItems(&missing, 0));
    EXPECT_EQ(1, CheckRegItems(&missing, -1));
    EXPECT_EQ(1, CheckRegItems(nullptr, 1));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(RegCheckTest, KeyOnlyRecordPassesAsSoonAsTheKeyOpens)
{
    m_key.CreateKey("sub");
    const std::string sub = m_key.SubKey("sub");
    EXPECT_EQ(1, Run(RegKeyOnly(REGROOT_CURRENT_USER, sub.c_str())));
    // An empty value name means key only, whatever the compare switch says.
    EXPECT_EQ(1, Run(RegCheckItem{REGROOT_CURRENT_USER, sub.c_str(), REG_SZ, "", "x", 0, 0, 1, 0, ""}));
    EXPECT_TRUE(m_lines.empty());
}

TEST(RegCheck, KeysAreOpenedInTheThirtyTwoBitView)
{
    const std::string key = "SOFTWARE\\" + UniqueName("concierge-rc");
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr));
    RegCloseKey(h);
    const RegCheckItem item = RegKeyOnly(REGROOT_LOCAL_MACHINE, key.c_str());
    int only64;
    {
        CLogCapture log;
        only64 = CheckRegItems(&item, 1);
    }
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    BOOL wow = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow) && wow) {
        EXPECT_EQ(0, only64) << "a key of the 64-bit view only";
    }
    CRegFixture fixture(HKEY_LOCAL_MACHINE, key);
    CLogCapture log;
    EXPECT_EQ(1, CheckRegItems(&item, 1));
}

// The first failing record is logged and ends the run: a later bad record is neither
// looked at nor logged.
TEST_F(RegCheckTest, MissingKeyIsLoggedOnceAndEndsTheRun)
{
    m_key.SetText("", "later", "12345678");
    const std::string missing = m_key.SubKey("missing");
    const RegCheckItem table[] = {
        RegKeyOnly(REGROOT_CURRENT_USER, m_key.Key().c_str()),
        RegKeyOnly(REGROOT_CURRENT_USER, missing.c_str()),
        RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "later", 1),
    };
    CLogCapture log;
    EXPECT_EQ(0, CheckRegItems(table, 3));
    EXPECT_EQ(std::vector<std::string>{OpenFailed("HKEY_CURRENT_USER\\" + missing)}, log.Lines());
    EXPECT_EQ(kRegTypeNotReported, table[2].dwReportedType.load()) << "the later record was read";
}

TEST_F(RegCheckTest, OpenFailureNamesTheRootAndAppendsTheDescription)
{
    const std::string missing = "SOFTWARE\\" + UniqueName("concierge-rc-missing");
    const RegCheckItem table[] = {
        {REGROOT_LOCAL_MACHINE, missing.c_str(), REG_SZ, "", "", 0, 0, 0, 0, "安全控件"},
        RegKeyOnly(REGROOT_CLASSES_ROOT, missing.c_str()),
        RegKeyOnly(0x80000005, "Software"), // not a root of the tables
    };
    const std::vector<std::string> expected[] = {
        {OpenFailed("HKEY_LOCAL_MACHINE\\" + missing, "安全控件")},
        {OpenFailed("HKEY_CLASSES_ROOT\\" + missing)},
        {OpenFailed("\\Software")},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, Run(table[i]));
        EXPECT_EQ(expected[i], m_lines);
    }
}

TEST_F(RegCheckTest, MissingValueIsAReadFailure)
{
    EXPECT_EQ(0, Run(RegText(REGROOT_CURRENT_USER, m_key.Key().c_str(), "absent", "x")));
    EXPECT_EQ(std::vector<std::string>{ReadFailed(Path("absent"))}, m_lines);
}

// Quotes around a value are dropped (closing first, then opening), also from values
// that become empty on the way.
TEST_F(RegCheckTest, QuotedTextValues)
{
    CKeyTypeScope keyType(KEYTYPE_QKEY);
    const struct {
        const char* stored;
        const char* expected;
        BYTE compare;
        int result;
    } cases[] = {
        {"\"abc\"", "abc", 1, 1}, {"abc\"", "abc", 1, 1},
        {"\"abc", "abc", 1, 1},   {"\"\"abc\"\"", "\"abc\"", 1, 1},
        {"\"", "", 1, 1},         {"\"\"", "", 1, 1},
        {"", "", 1, 1},           {"abc", "ABC", 1, 0},
        {"abc", "ABC", 0, 1},     {"银行\"", "银行", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored [") + c.stored + "] expected [" + c.expected + "]");
        m_key.SetText("", "v", c.stored);
        EXPECT_EQ(c.result, Run(RegCheckItem{REGROOT_CURRENT_USER, m_key.Key().c_str(), REG_SZ, "v",
                                             c.expected, 0, 0, c.compare, 0, ""}));
        EXPECT_EQ(c.result ? std::vector<std::string>{} : std::vector<std::string>{CompareFailed(Path("v"))},
                  m_lines);
    }
}

// Texts stored without their terminating zero end where the registry says, also at
// the full 260 bytes; more than that is a value too long to read.
TEST_F(RegCheckTest, UnterminatedTextsEndAtTheirLength)
{
    CKeyTypeScope keyType(KEYTYPE_QKEY);
    const std::string full(kRegValueBytes, 'a');
    const std::string five = "abcde";
    // Whether the system hands an unterminated 260-byte text to a 260-byte buffer or asks
    // for room for a zero depends on the system; the engine follows what it reports.
    m_key.SetBytes("", "probe", REG_SZ, full.data(), kRegValueBytes);
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_key.Key().c_str(), 0, KEY_QUERY_VALUE, &h));
    BYTE probe[kRegValueBytes];
    DWORD cb = kRegValueBytes;
    const bool fullTextFits = RegQueryValueExA(h, "probe", nullptr, nullptr, probe, &cb) == ERROR_SUCCESS;
    RegCloseKey(h);

    const struct {
        std::string stored;
        DWORD type;
        std::string expected;
        int result;
        bool readFails;
    } cases[] = {
        {five, REG_SZ, five, 1, false},
        {full.substr(1), REG_SZ, full.substr(1), 1, false},
        {full, REG_SZ, full, fullTextFits ? 1 : 0, !fullTextFits},
        {full, REG_BINARY, full, 1, false}, // 260 bytes without a zero, handed over as they are
        {full, REG_BINARY, full.substr(1), 0, false},
        {full + "a", REG_SZ, full, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stored " + std::to_string(c.stored.size()) + " bytes of type " +
                     std::to_string(c.type));
        m_key.SetBytes("", "v", c.type, c.stored.data(), static_cast<DWORD>(c.stored.size()));
        EXPECT_EQ(c.result, Run(RegText(REGROOT_CURRENT_USER, m_key.Key().c_str(), "v", c.expected.c_str())));
        const std::vector<std::string> lines =
            c.result
                ? std::vector<std::string>{}
                : std::vector<std::string>{c.readFails ? ReadFailed(Path("v")) : CompareFailed(Path("v"))};
        EXPECT_EQ(lines, m_lines);
    }
}

// The autostart values: the expected text is composed for the key type.
TEST_F(RegCheckTest, ComposedRunValuePerKeyType)
{
    const std::string sys = SystemDir();
    const std::string pf = ProgramFilesDir();
    const std::string monitor12 = pf + g_keyTypeInfoQKey.strMonitorPath.str();
    const std::string manager11 = "control.exe \"" + sys + "\\ks480aCSP_MVBK.dll\"";
    const struct {
        int keyType;
        std::string stored;
        std::string expected; // text in the record (used by key type 1)
        int result;
    } cases[] = {
        {KEYTYPE_480AUTO, manager11, "", 1},
        {KEYTYPE_480AUTO, "control.exe \"" + sys + "\\ks480aCSP_MVBK.dll", "", 1},
        {KEYTYPE_480AUTO, "control.exe " + sys + "\\ks480aCSP_MVBK.dll", "", 0},
        {KEYTYPE_480AUTO, Upper(manager11), "", 0}, // composed texts keep their case
        {KEYTYPE_QKEY, "\"" + monitor12 + "\"", "", 1},
        {KEYTYPE_QKEY, monitor12, "", 1},
        {KEYTYPE_QKEY, manager11, "", 0},
        {KEYTYPE_ZKEY, pf, "", 1}, // an empty profile: [PF] alone
        {KEYTYPE_QP, pf + "\\QPUK Client\\qpmon.exe", "\\qpmon.exe", 1},
        {KEYTYPE_NONE, "", "", 1}, // no composed text for other key types
        {KEYTYPE_NONE, monitor12, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key type " + std::to_string(c.keyType) + ": " + c.stored);
        CKeyTypeScope keyType(c.keyType);
        m_key.SetText("", "run", c.stored);
        EXPECT_EQ(c.result, Run(RegCheckItem{REGROOT_CURRENT_USER, m_key.Key().c_str(), REG_SZ, "run",
                                             c.expected.c_str(), 0, 0, 1, 1, ""}));
    }
}

// "Image Path" of a CSP: the key type's own library name matches its full path in the
// system folder in any letter case; any other name has to match as it stands.
TEST_F(RegCheckTest, CspImagePathAgainstTheKeyTypesLibrary)
{
    const std::string sys = SystemDir();
    const struct {
        int keyType;
        const char* expected;
        std::string stored;
        int result;
    } cases[] = {
        {KEYTYPE_QKEY, "\\MVBK_nvqkeyCSP_s.dll", Upper(sys) + "\\MVBK_NVQKEYCSP_S.DLL", 1},
        {KEYTYPE_QKEY, "\\MVBK_nvqkeyCSP_s.dll", "\\MVBK_nvqkeyCSP_s.dll", 0},
        {KEYTYPE_QKEY, "\\BELTRAM_nvqkeyCSP_s.dll", sys + "\\BELTRAM_nvqkeyCSP_s.dll", 0},
        {KEYTYPE_ZKEY, "\\BELTRAM_nvqkeyCSP_s.dll", "\\BELTRAM_nvqkeyCSP_s.dll", 1},
        {KEYTYPE_ZKEY, "\\BELTRAM_nvqkeyCSP_s.dll", sys + "\\BELTRAM_nvqkeyCSP_s.dll", 0},
        {KEYTYPE_480AUTO, "\\ks480aCSP_MVBK_s.dll", sys + "\\ks480acsp_mvbk_s.dll", 1},
        {KEYTYPE_480AUTO, "\\MVBK_nvqkeyCSP_s.dll", sys + "\\MVBK_nvqkeyCSP_s.dll", 0},
        {KEYTYPE_QP, "\\qptxscsp.dll", sys + "\\QPTXSCSP.dll", 1},
        {KEYTYPE_NONE, "\\NoKey", Upper(sys) + "\\NOKEY", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key type " + std::to_string(c.keyType) + ": " + c.stored);
        CKeyTypeScope keyType(c.keyType);
        m_key.SetText("", "Image Path", c.stored);
        EXPECT_EQ(c.result,
                  Run(RegText(REGROOT_CURRENT_USER, m_key.Key().c_str(), "Image Path", c.expected)));
        EXPECT_EQ(c.result ? std::vector<std::string>{}
                           : std::vector<std::string>{CompareFailed(Path("Image Path"))},
                  m_lines);
    }
}

// Numbers are compared as four bytes, never as text: a zero, or a byte that reads as a
// double quote, is a number like any other, whatever the key type.
TEST_F(RegCheckTest, DwordValuesComparedAsNumbers)
{
    const struct {
        DWORD stored;
        DWORD expected;
        int keyType;
        int result;
    } cases[] = {
        {1024, 256, KEYTYPE_QKEY, 0},
        {1024, 1024, KEYTYPE_QKEY, 1},
        {160, 160, KEYTYPE_QKEY, 1},
        {160, 161, KEYTYPE_QKEY, 0},
        {0, 0, KEYTYPE_QKEY, 1},
        {0, 0, KEYTYPE_ZKEY, 1},
        {0, 0, 0, 1},
        {0, 2, KEYTYPE_ZKEY, 0},
        {0x22, 0x22, KEYTYPE_QKEY, 1},
        {0x2222, 0x22, KEYTYPE_QKEY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " against " + std::to_string(c.expected) + ", key type " +
                     std::to_string(c.keyType));
        CKeyTypeScope keyType(c.keyType);
        m_key.SetDword("", "n", c.stored);
        EXPECT_EQ(c.result, Run(RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "n", c.expected)));
        EXPECT_EQ(c.result ? std::vector<std::string>{} : std::vector<std::string>{CompareFailed(Path("n"))},
                  m_lines);
    }
}

// A number record matches only a value the registry reports as a number: a text or
// binary value whose bytes, read as text, equal the number's (empty for 0 and 1024)
// is a setting Windows ignores, so it fails, whatever the key type.
TEST_F(RegCheckTest, DwordRecordsMatchOnlyNumbersOfTheRegistry)
{
    const struct {
        DWORD type;
        std::string stored;
        DWORD expected;
        int keyType;
        int result;
        const char* what;
    } cases[] = {
        {REG_SZ, "", 0, KEYTYPE_QKEY, 0, "empty text for 0"},
        {REG_SZ, "", 1024, KEYTYPE_QKEY, 0, "empty text for 1024"},
        {REG_SZ, "", 0, KEYTYPE_ZKEY, 0, "empty text for 0, empty library name"},
        {REG_SZ, std::string("\0\4\0", 3), 1024, KEYTYPE_QKEY, 0, "text of the number's bytes"},
        {REG_BINARY, std::string("\0\xFF\xFF\xFF", 4), 0, KEYTYPE_QKEY, 0, "binary 00 FF FF FF for 0"},
        {REG_BINARY, std::string("\0\xFF\xFF\xFF", 4), 1024, KEYTYPE_QKEY, 0, "binary 00 FF FF FF for 1024"},
        {REG_BINARY, std::string("\0\4\0\0", 4), 1024, KEYTYPE_QKEY, 0, "binary of the very bytes"},
        {REG_DWORD, std::string("\0\4\0\0", 4), 1024, KEYTYPE_QKEY, 1, "the number itself"},
        {REG_DWORD, std::string("\0\4", 2), 1024, KEYTYPE_QKEY, 0, "a number of two bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CKeyTypeScope keyType(c.keyType);
        m_key.SetBytes("", "n", c.type, c.stored.data(), static_cast<DWORD>(c.stored.size()));
        EXPECT_EQ(c.result, Run(RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "n", c.expected)));
        EXPECT_EQ(c.result ? std::vector<std::string>{} : std::vector<std::string>{CompareFailed(Path("n"))},
                  m_lines);
    }
}

// A number record that meets a longer text fails to read it in four bytes; the record
// remembers the type the registry reported, so its next run reads the text and
// compares it. A record of its own starts afresh.
TEST_F(RegCheckTest, ReportedValueTypeCarriesToTheRecordsNextRun)
{
    CKeyTypeScope keyType(KEYTYPE_QKEY);
    m_key.SetText("", "n", "12345678");
    const RegCheckItem item = RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "n", 1);
    EXPECT_EQ(0, Run(item));
    EXPECT_EQ(std::vector<std::string>{ReadFailed(Path("n"))}, m_lines);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), item.dwReportedType.load());
    EXPECT_EQ(0, Run(item));
    EXPECT_EQ(std::vector<std::string>{CompareFailed(Path("n"))}, m_lines);

    const RegCheckItem fresh = RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "n", 1);
    EXPECT_EQ(0, Run(fresh));
    EXPECT_EQ(std::vector<std::string>{ReadFailed(Path("n"))}, m_lines);

    // The number stored again: the record reads 260 bytes now and still compares the
    // four bytes of the number.
    m_key.SetDword("", "n", 1);
    EXPECT_EQ(1, Run(item));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), item.dwReportedType.load());
    m_key.SetDword("", "n", 0x101);
    EXPECT_EQ(0, Run(item));
}

// Signature values: byte for byte over their length. The last pair differs in its final
// byte, yet as texts under code page 936 the two compare equal.
TEST_F(RegCheckTest, BinaryValuesComparedByteForByte)
{
    std::string sig(128, 'x');
    for (size_t i = 0; i < sig.size(); ++i)
        sig[i] = static_cast<char>(0x21 + i % 90);
    sig[127] = '\x81';
    std::string oneByte = sig;
    oneByte[60] ^= 0x01;
    std::string textEqual = sig;
    textEqual[127] = '\x82';
    ASSERT_EQ(0, lstrcmpA(sig.c_str(), textEqual.c_str())) << "the pair must compare equal as text here";
    std::string quoted = sig;
    quoted[0] = '"';
    quoted[127] = '"';
    std::string withZero = sig;
    withZero[10] = '\0';
    std::string withZeroLater = withZero;
    withZeroLater[100] ^= 0x01;

    const struct {
        std::string expected;
        std::string stored;
        int result;
        const char* what;
    } cases[] = {
        {sig, sig, 1, "equal"},
        {sig, oneByte, 0, "one byte differs"},
        {sig, textEqual, 0, "equal as text only"},
        {sig, sig + "y", 0, "one byte longer"},
        {sig, sig.substr(0, 127), 0, "one byte shorter"},
        {quoted, quoted, 1, "quote bytes are data"},
        {withZero, withZero, 1, "a zero byte inside"},
        {withZero, withZeroLater, 0, "differs after a zero byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_key.SetBytes("", "Signature", REG_BINARY, c.stored.data(), static_cast<DWORD>(c.stored.size()));
        EXPECT_EQ(c.result, Run(RegBinary(REGROOT_CURRENT_USER, m_key.Key().c_str(), "Signature",
                                          c.expected.data(), static_cast<DWORD>(c.expected.size()))));
        EXPECT_EQ(c.result ? std::vector<std::string>{}
                           : std::vector<std::string>{CompareFailed(Path("Signature"))},
                  m_lines);
    }
}

// Two commands checking one table at the same time each get their own read buffers.
TEST_F(RegCheckTest, ConcurrentRunsOfOneTableDoNotDisturbEachOther)
{
    CKeyTypeScope keyType(KEYTYPE_QKEY);
    const std::string sig(128, 's');
    m_key.SetText("", "text", "\"some text value\"");
    m_key.SetDword("", "n", 160);
    m_key.SetBytes("", "bin", REG_BINARY, sig.data(), 128);
    const RegCheckItem table[] = {
        RegText(REGROOT_CURRENT_USER, m_key.Key().c_str(), "text", "some text value"),
        RegDword(REGROOT_CURRENT_USER, m_key.Key().c_str(), "n", 160),
        RegBinary(REGROOT_CURRENT_USER, m_key.Key().c_str(), "bin", sig.data(), 128),
    };
    CLogCapture log;
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                failures[t] += CheckRegItems(table, 3) != 1;
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(std::vector<int>(4, 0), failures);
    EXPECT_TRUE(log.Lines().empty());
}
