// Embedded packages and the program's version resource, in this test program's own
// resources (the program's dialogs, icon and version, and a test package).
#include <gtest/gtest.h>

#include <string>

#include "checks/BinResource.h"
#include "shell/AppVersion.h"
#include "shell/BankPage.h"
#include "shell/BrowserClosing.h"

namespace {

const WORD kTestPackage = 9001;  // see TestResources.rc

std::string ReadAll(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[256];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof(buffer), &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
}

}  // namespace

TEST(BinResource, WritesTheWholeResourceReplacingAnOlderFile)
{
    const std::string path = TempFilePath("shell_bin_9001.dat").str();
    ASSERT_FALSE(path.empty());
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, "an older and longer file", 24, &n, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(ExtractBinResource(kTestPackage, path.c_str()));
    EXPECT_EQ(std::string("test package\0", 13), ReadAll(path));
    DeleteFileA(path.c_str());
}

TEST(BinResource, AMissingResourceCreatesNoFile)
{
    const std::string path = TempFilePath("shell_bin_211.dat").str();
    DeleteFileA(path.c_str());
    EXPECT_FALSE(ExtractBinResource(211, path.c_str()));
    EXPECT_EQ("<missing>", ReadAll(path));
    EXPECT_FALSE(ExtractBinResource(kTestPackage, "Z:\\no such folder\\x.dat"));
}

TEST(TempFilePath, IsTheTempFolderAndTheNameOrNothingWhenTooLong)
{
    char dir[MAX_PATH + 1] = {};
    GetTempPathA(sizeof(dir), dir);
    EXPECT_EQ(std::string(dir) + "killie.bat", TempFilePath(kKillIeFileName).str());
    const std::string fits(MAX_PATH - 1 - strlen(dir), 'x');
    EXPECT_EQ(MAX_PATH - 1, TempFilePath(fits.c_str()).GetLength());
    EXPECT_TRUE(TempFilePath((fits + "x").c_str()).IsEmpty());
}

TEST(AppVersion, ProductVersionComesFromTheVersionResource)
{
    EXPECT_STREQ("1.0.23.614", GetAppFileVersion());
    // A file without version information gives the empty text.
    EXPECT_STREQ("", GetFileProductVersion((TempFilePath("") + "no_such_file.exe")));
}

TEST(BankPage, CommandLineQuotesProgramAndUrl)
{
    EXPECT_STREQ("C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE",
                 InternetExplorerPath("C:\\Program Files"));
    EXPECT_STREQ("", InternetExplorerPath(""));
    EXPECT_STREQ("\"C:\\P F\\IEXPLORE.EXE\" \"http://h/a b?x=%22y%22\"",
                 InternetExplorerCommandLine("C:\\P F\\IEXPLORE.EXE", "http://h/a b?x=\"y\""));
}
