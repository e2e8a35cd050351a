// The browser closing before a repair or an update, with this test program carrying
// the two resources: BIN 211 is tempprog_probe standing in for the process-kill
// program, BIN 210 a batch that runs it twice (the first time waiting for a flag).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/BrowserClosing.h"
#include "support/TestFiles.h"

using testing_support::ReadWholeFile;
using testing_support::TempFile;
using testing_support::WriteWholeFile;

TEST(BrowserClosing, RunsOffTheCallersThreadFromAHeldFolderAndRemovesIt)
{
    const std::string unique = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    const std::string report = TempFile("closing_report_" + unique + ".txt");
    const std::string flag = TempFile("closing_flag_" + unique);
    SetEnvironmentVariableA("CONCIERGE_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableA("CONCIERGE_PROBE_FLAG", flag.c_str());

    PrepareBrowserClosing();
    // The caller is not held: the batch's first program waits while this thread goes on.
    std::string killer;
    for (int i = 0; i < 2000 && (killer = ReadWholeFile(flag + ".waiting")) == "<missing>"; ++i)
        Sleep(10);
    ASSERT_NE("<missing>", killer);
    EXPECT_FALSE(WaitForBrowserClosing(0));
    const std::string folder = killer.substr(0, killer.find_last_of('\\'));
    EXPECT_EQ(TempFile(""), folder.substr(0, folder.find_last_of('\\') + 1));
    EXPECT_EQ(folder + "\\taskkill.exe", killer);
    // Both files are held while the batch runs.
    for (const std::string& file : {folder + "\\killie.bat", folder + "\\taskkill.exe"}) {
        HANDLE h =
            CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << file;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }

    ASSERT_TRUE(WriteWholeFile(flag, ""));
    EXPECT_TRUE(WaitForBrowserClosing(20000));
    const std::string runs = ReadWholeFile(report);
    EXPECT_EQ(0u, runs.find("batch|self=" + killer + "|")) << runs;
    EXPECT_NE(std::string::npos, runs.find("\nbatch-after|self=" + killer + "|")) << runs;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.c_str())) << "removed after cmd ended";

    SetEnvironmentVariableA("CONCIERGE_PROBE_REPORT", nullptr);
    SetEnvironmentVariableA("CONCIERGE_PROBE_FLAG", nullptr);
    DeleteFileA(report.c_str());
    DeleteFileA(flag.c_str());
    DeleteFileA((flag + ".waiting").c_str());
}
