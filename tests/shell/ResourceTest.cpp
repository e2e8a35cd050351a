// Embedded packages and the program's version resource, in this test program's own
// resources (the program's dialogs, icon and version, and a test package).
#include <gtest/gtest.h>

#include <string>

#include "checks/system/BinResource.h"
#include "shell/AppVersion.h"
#include "shell/BankPage.h"
#include "shell/BrowserClosing.h"
#include "support/TestFiles.h"

namespace {

const WORD kTestPackage = 9001; // see TestResources.rc

} // namespace

TEST(BinResource, WritesTheWholeResourceReplacingAnOlderFile)
{
    const std::string path = TempFilePath("shell_bin_9001.dat").str();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(testing_support::WriteWholeFile(path, "an older and longer file"));
    EXPECT_TRUE(ExtractBinResource(kTestPackage, path.c_str()));
    EXPECT_EQ(std::string("test package\0", 13), testing_support::ReadWholeFile(path));
    DeleteFileA(path.c_str());
}

TEST(BinResource, AMissingResourceCreatesNoFile)
{
    const std::string path = TempFilePath("shell_bin_211.dat").str();
    DeleteFileA(path.c_str());
    EXPECT_FALSE(ExtractBinResource(211, path.c_str()));
    EXPECT_EQ("<missing>", testing_support::ReadWholeFile(path));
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
