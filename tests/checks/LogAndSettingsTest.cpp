/*
 * Checks the log file against the bytes on disk, and the registry settings against raw registry
 * calls. The log functions work on a file object and an open flag handed over through BindLogFile,
 * so the fixture opens the file first, then binds both, and unbinds before closing. The settings
 * tests build on the shared settings-key fixture and pin down what a read leaves in its output
 * when the key is missing, the value is missing, or the stored bytes are too long or oddly
 * terminated.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "SettingsFixture.h"
#include "support/TestFiles.h"
#include "checks/state/CheckLog.h"
#include "checks/state/Settings.h"

namespace {

// The process id in the name keeps two test runs at the same time from using one file.
std::string TempLogPath()
{
    return testing_support::TempFile("concierge-test-" + std::to_string(GetCurrentProcessId()) + ".log");
}

using testing_support::ReadWholeFile;

class CheckLog : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_path = TempLogPath();
        m_open = OpenLogFile(m_file, m_path.c_str());
        ASSERT_TRUE(m_open);
        BindLogFile(&m_file, &m_open);
    }
    void TearDown() override
    {
        // Unbinding comes first, so the logger holds no pointer to a closed file or to members of
        // a destroyed fixture.
        BindLogFile(nullptr, nullptr);
        m_file.Close();
        DeleteFileA(m_path.c_str());
    }
    std::string m_path;
    CFile m_file;
    int m_open = 0;
};

} // namespace

TEST(LogFilePath, TheProgramPathWithItsExtensionMadeLog)
{
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string expected(module);
    // Swaps the last three characters, which suits a three-letter extension: test_checks.exe
    // becomes test_checks.log.
    expected.replace(expected.size() - 3, 3, "log");
    EXPECT_EQ(expected, GetLogFilePath().str());
    // The backslash, the 11 letters of the name and the 4 of ".log" make 16 characters, so this
    // checks the whole file name. Case is ignored because the path may be spelled differently from
    // the build.
    EXPECT_EQ(0, GetLogFilePath().Right(16).CompareNoCase("\\test_checks.log"));
}

TEST_F(CheckLog, LinesAreDashesTextAndCrLfInCodePage936OnDiskAtOnce)
{
    WriteLogFile("未插入USBKey");
    // Visible to another reader before anything is closed.
    EXPECT_EQ(std::string("----\xCE\xB4\xB2\xE5\xC8\xEBUSBKey\r\n"), ReadWholeFile(m_path));
    // An empty text still produces a line of its own, the dashes and the line end.
    WriteLogFile("");
    WriteLogFile("second");
    EXPECT_EQ(std::string("----\xCE\xB4\xB2\xE5\xC8\xEBUSBKey\r\n----\r\n----second\r\n"),
              ReadWholeFile(m_path));
}

TEST_F(CheckLog, OthersMayReadButNotWriteWhileTheLogIsOpen)
{
    // This handle would share both reading and writing, so the refusal can only come from the
    // share mode of the open log.
    HANDLE writer = CreateFileA(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    EXPECT_NE("<missing>", ReadWholeFile(m_path));
}

TEST_F(CheckLog, TruncationEmptiesTheLogAndWritingGoesOnAtTheEnd)
{
    WriteLogFile("first check");
    // The first line takes 17 bytes: 4 dashes, 11 letters and the line end. If the write position
    // stayed at 17, the next line would follow a gap of zero bytes instead of starting the file.
    TruncateLogFile();
    EXPECT_EQ("", ReadWholeFile(m_path));
    WriteLogFile("second check");
    EXPECT_EQ("----second check\r\n", ReadWholeFile(m_path));
}

TEST_F(CheckLog, NothingIsWrittenWhileLoggingIsOff)
{
    // Logging can be off in two ways, and both are tried: first the flag is 0 with a file bound,
    // then the flag is back at 1 but nothing is bound.
    m_open = 0;
    WriteLogFile("dropped");
    TruncateLogFile();
    m_open = 1;
    BindLogFile(nullptr, nullptr);
    WriteLogFile("dropped too");
    EXPECT_EQ("", ReadWholeFile(m_path));
}

TEST(CheckLogOpening, AnExistingLogIsEmptiedAndOneHeldForWritingCannotBeOpened)
{
    const std::string path = TempLogPath() + ".2";
    {
        // Leaves three bytes in the file, so the length of 0 below shows that opening emptied it.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n = 0;
        WriteFile(h, "old", 3, &n, nullptr);
        CloseHandle(h);
    }
    {
        // The inner scope closes this log at its end; while it was open, the writer below would be
        // refused.
        CFile file;
        ASSERT_TRUE(OpenLogFile(file, path.c_str()));
        EXPECT_EQ(0u, file.GetLength());
    }
    // This writer lets others write too, yet opening the log must fail, because the log does not
    // share writing with a handle that already has it.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    CFile file;
    EXPECT_FALSE(OpenLogFile(file, path.c_str()));
    CloseHandle(other);
    EXPECT_FALSE(OpenLogFile(file, ""));
    DeleteFileA(path.c_str());
}

using SettingsStore = SettingsKeyTest;

TEST_F(SettingsStore, WithoutTheKeyReadsLeaveTheOutputAndWritesCreateNothing)
{
    // With the key missing the output keeps its text; with the key present but the value missing
    // it becomes "-1", as the next test shows. Both return 0, so callers must look at the result
    // before the text.
    CString value("unchanged");
    EXPECT_EQ(0, ReadConfigValue(kKeyTypeCheckedValue, value));
    EXPECT_STREQ("unchanged", value);
    EXPECT_EQ(0, WriteConfigValue(kKeyTypeCheckedValue, "11"));
    EXPECT_FALSE(KeyExists());
}

TEST_F(SettingsStore, ReadCases)
{
    CreateKey();
    CString value("x");
    EXPECT_EQ(0, ReadConfigValue("NoSuchValue", value));
    EXPECT_STREQ("-1", value);

    const std::string full(259, 'a');
    StoreRaw("Full", full.data(), 259); // the longest text the buffer holds, no terminating zero
    EXPECT_EQ(1, ReadConfigValue("Full", value));
    EXPECT_EQ(full, value.str());

    // Two bytes more than the longest text accepted above. The read fails and gives "-1", not a
    // shortened text.
    const std::string tooLong(261, 'b');
    StoreRaw("TooLong", tooLong.data(), 261);
    value = "x";
    EXPECT_EQ(0, ReadConfigValue("TooLong", value));
    EXPECT_STREQ("-1", value);

    // Seven bytes are stored, but the text ends at the first zero, so only "13" comes back.
    StoreRaw("Embedded", "13\0junk", 7);
    EXPECT_EQ(1, ReadConfigValue("Embedded", value));
    EXPECT_STREQ("13", value);
}

TEST_F(SettingsStore, WritesAStringWithItsTerminatingZero)
{
    CreateKey();
    ASSERT_EQ(1, WriteConfigValue(kKeyTypeCheckedValue, "13"));
    HKEY h = nullptr;
    // Read with the plain registry calls, so type and size are checked without relying on
    // ReadConfigValue. The size of 3 is two digits and the terminating zero.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0,
                                           KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h));
    BYTE data[16] = {};
    DWORD size = sizeof(data), type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, kKeyTypeCheckedValue, nullptr, &type, data, &size));
    RegCloseKey(h);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(3u, size);
    EXPECT_STREQ("13", reinterpret_cast<char*>(data));
    CString back;
    EXPECT_EQ(1, ReadConfigValue(kKeyTypeCheckedValue, back));
    EXPECT_STREQ("13", back);
}

TEST_F(SettingsStore, TheKeyLivesInThe32BitView)
{
    CreateKey();
    HKEY h = nullptr;
    // A 64-bit Windows keeps separate 32-bit and 64-bit views of this part of the registry, so the
    // same path opened in the other view must not show the key just created.
    const LONG native =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), 0, KEY_READ | KEY_WOW64_64KEY, &h);
    if (native == ERROR_SUCCESS)
        RegCloseKey(h);
    EXPECT_NE(ERROR_SUCCESS, native) << "found in the 64-bit view";
    EXPECT_STREQ("SOFTWARE\\Rovel\\Concierge_MORVALE", GetSettingsKeyPath());
}
