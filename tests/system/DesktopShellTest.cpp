// The desktop's shell runs a program for us: tempprog_probe started through the real
// chain (shell windows, the desktop's browser and view, its ShellExecute) reports the
// desktop's explorer as its parent, not this program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "framework/DesktopShell.h"
#include "framework/Variant.h"
#include "support/TestFiles.h"

using testing_support::ReadWholeFile;
using testing_support::TempFile;
using testing_support::TestProgramDir;

TEST(DesktopShell, ProgramStartedByTheDesktopShellIsExplorersChild)
{
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The program gets explorer's environment, not this one: the report file goes as an
    // argument.
    const std::string report = TempFile("desktop_report_" + std::to_string(GetCurrentProcessId()) + ".txt");
    DeleteFileA(report.c_str());
    const std::wstring probe = WideFromAnsi((TestProgramDir() + "\\tempprog_probe.exe").c_str());
    const std::wstring args = WideFromAnsi(("desktop \"report=" + report + "\"").c_str());
    // A window of this program brings up the desktop and its explorer where none runs
    // yet; the shell is there once explorer has registered it.
    const HWND hWnd =
        CreateWindowA("STATIC", "desktop user", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    bool bStarted = false;
    for (int i = 0; i < 200 && !(bStarted = ShellExecuteFromDesktop(probe.c_str(), args.c_str())); ++i)
        Sleep(100);
    EXPECT_TRUE(bStarted) << "the desktop's shell was not reachable";

    std::string line = "<missing>";
    for (int i = 0; bStarted && i < 2000 && (line = ReadWholeFile(report)) == "<missing>"; ++i)
        Sleep(10);
    DeleteFileA(report.c_str());
    DestroyWindow(hWnd);
    OleUninitialize();
    ASSERT_TRUE(bStarted);
    ASSERT_NE("<missing>", line);
    EXPECT_EQ(0u, line.find("desktop|self=" + TestProgramDir() + "\\tempprog_probe.exe|")) << line;
    EXPECT_NE(std::string::npos, line.find("|parent=explorer.exe|")) << line;
}
