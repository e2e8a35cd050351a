// Concierge.exe itself, started as a child process from a scratch folder: single
// instance, command-line switches, log file, window title, version and manifest. Most
// starts use the test build of the program (tests/shell/exe), whose message boxes are
// answered and recorded; a few use the shipped program to show it behaves the same.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExeFixture.h"

using namespace testing_support;
using namespace exe_test;

TEST_F(ConciergeExe, SecondStartEndsAtOnceAndBringsTheFirstWindowBackToTheFront)
{
    const Child first = Start("");
    const HWND hFirst = MainWindow(first);
    ASSERT_NE(nullptr, hFirst);
    // A window of another program above it.
    const HWND hOther = CreateWindowExA(0, "STATIC", "another program", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hOther);
    const auto topMost = [&] { return (GetWindowLongA(hFirst, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };

    // One second start at a time: each posts one message, and the first window's answer
    // to it (top-most for a moment, restored, then top-most no more) is over before the
    // next one comes.
    for (const std::string& exe : {Exe(), Shipped()}) {
        SCOPED_TRACE(exe);
        // The other process may still be showing its dialog, which would restore it
        // again: minimise until it stays minimised.
        ASSERT_TRUE([&] {
            for (int i = 0; i < 250; ++i) {
                if (!IsIconic(hFirst))
                    ShowWindow(hFirst, SW_MINIMIZE);
                Sleep(20);
                if (IsIconic(hFirst))
                    return true;
            }
            return false;
        }()) << "the first window could not be minimised";
        SetWindowPos(hOther, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

        const Child second = Start("", exe);
        DWORD code = 1234;
        EXPECT_TRUE(EndsWithoutAWindow(second, &code));
        EXPECT_EQ(0u, code);
        for (int i = 0; i < 250 && (IsIconic(hFirst) || topMost()); ++i)
            Sleep(20);
        EXPECT_FALSE(IsIconic(hFirst)) << "the first window is restored";
        EXPECT_TRUE(IsWindowVisible(hFirst));
        EXPECT_FALSE(topMost()) << "not left top-most";
    }
    // Above the other program's window in the z-order.
    bool bFirstAbove = false;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == hFirst) {
            bFirstAbove = true;
            break;
        }
        if (h == hOther)
            break;
    }
    EXPECT_TRUE(bFirstAbove);
    DestroyWindow(hOther);
    EXPECT_EQ("", MessageBoxes());
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(first, hFirst, &code));
    EXPECT_EQ(0u, code);
}

// A version.dll planted beside the program, with Wine told to prefer a native copy
// (version=n,b for this test program, see CMakeLists.txt). A program that imports
// version.dll gets the plant, whose answers are empty; Concierge.exe no longer imports
// it and loads it by its system-folder path, so its title still carries the version
// read through the system's copy. (Under Wine the plant is mapped into every program
// all the same, before the program runs a line: Wine's own user32 imports version.dll.
// Windows' user32 does not; there the import table was the way in.)
TEST_F(ConciergeExe, PlantedVersionDllBesideTheProgramIsNotWhatItUses)
{
    const std::string planted = TestProgramDir() + "\\planted";
    ASSERT_TRUE(CopyFileA((planted + "\\version.dll").c_str(), (m_dir + "\\version.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((planted + "\\imports_version.exe").c_str(),
                          (m_dir + "\\imports_version.exe").c_str(), FALSE));
    const std::string marker = m_dir + "\\planted-loaded.txt";

    const Child trap = Start("\"" + Exe() + "\"", m_dir + "\\imports_version.exe");
    DWORD code = 1234;
    EXPECT_TRUE(EndsWithoutAWindow(trap, &code));
    EXPECT_EQ(3u, code) << "the plant answered the importing program";
    EXPECT_EQ(m_dir + "\\imports_version.exe\r\n", ReadWholeFile(marker));

    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(kTitle, WindowText(hWnd)) << "the version comes through the system's version.dll";
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    EXPECT_EQ(0u, code);
}

TEST_F(ConciergeExe, WindowCarriesTheTitleFromTheVersionResourceAndTheBrowserFillsIt)
{
    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(kTitle, WindowText(hWnd));
    const HWND hBrowser = GetDlgItem(hWnd, 1001);
    ASSERT_NE(nullptr, hBrowser);
    RECT client = {}, browser = {};
    GetClientRect(hWnd, &client);
    GetWindowRect(hBrowser, &browser);
    MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&browser), 2);
    EXPECT_TRUE(EqualRect(&client, &browser));
    EXPECT_EQ("", ReadWholeFile(Log())) << "created empty";
    EXPECT_EQ("", MessageBoxes());
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    EXPECT_EQ(0u, code);
}

TEST_F(ConciergeExe, RegistrationSwitchesShowNoWindowAndLeaveTheLogAlone)
{
    const char* const switches[] = {"/Regserver",       "-REGSERVER",          "/Register",
                                    "-registerperuser", "/RegserverPerUser",   "/Unregserver",
                                    "-UNREGISTER",      "/UnregserverPerUser", "-UnregisterPerUser"};
    for (const char* sw : switches) {
        SCOPED_TRACE(sw);
        WriteFileText(Log(), "earlier run\r\n");
        const Child c = Start(sw);
        DWORD code = 1234;
        EXPECT_TRUE(EndsWithoutAWindow(c, &code));
        EXPECT_EQ(0u, code);
        EXPECT_EQ("earlier run\r\n", ReadWholeFile(Log()));
    }
    DeleteFileA(Log().c_str());
    const Child c = Start("/Regserver");
    DWORD code = 1234;
    EXPECT_TRUE(EndsWithoutAWindow(c, &code));
    EXPECT_EQ("<missing>", ReadWholeFile(Log())) << "not created";
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ConciergeExe, ComServerStartThatNoClientReachesEndsAfterAShortTimeWithoutAWindowOrLog)
{
    for (const char* sw : {"/Embedding", "-automation"}) {
        SCOPED_TRACE(sw);
        WriteFileText(Log(), "earlier run\r\n");
        const Child c = Start(sw);
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(c.hProcess, 1500))
            << "stays up a while";
        // It is the running instance meanwhile: a normal start gives way to it.
        const Child normal = Start("");
        DWORD code = 1234;
        EXPECT_TRUE(EndsWithoutAWindow(normal, &code));
        code = 1234;
        EXPECT_TRUE(EndsWithoutAWindow(c, &code, 20000));
        EXPECT_EQ(0u, code);
        EXPECT_EQ("earlier run\r\n", ReadWholeFile(Log()));
    }
    // Once it has ended, the program starts as ever.
    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ConciergeExe, UnknownSwitchOrFileNameStartsNormally)
{
    const char* const args[] = {"/bogus", "\"C:\\some folder\\report.txt\"", "-p", "/dde"};
    for (const char* arg : args) {
        SCOPED_TRACE(arg);
        WriteFileText(Log(), "earlier run\r\n");
        const Child c = Start(arg);
        const HWND hWnd = MainWindow(c);
        ASSERT_NE(nullptr, hWnd);
        EXPECT_EQ("", ReadWholeFile(Log())) << "the log of a normal start is emptied";
        DWORD code = 1234;
        EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
        EXPECT_EQ(0u, code);
    }
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ConciergeExe, LogHeldOpenForWritingByAnotherProgramMeansARunWithoutLog)
{
    WriteFileText(Log(), "another program's text");
    HANDLE hOther = CreateFileA(Log().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hOther);
    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    EXPECT_NE(nullptr, hWnd) << "the dialog runs";
    EXPECT_EQ("another program's text", ReadWholeFile(Log())) << "neither emptied nor written";
    CloseHandle(hOther);
    DWORD code = 1234;
    if (hWnd) {
        EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    }
    EXPECT_EQ("", MessageBoxes());
}

TEST_F(ConciergeExe, OthersMayReadTheLogButNotWriteItWhileTheProgramRuns)
{
    const Child c = Start("");
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);
    HANDLE hRead = CreateFileA(Log().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, hRead);
    if (hRead != INVALID_HANDLE_VALUE)
        CloseHandle(hRead);
    HANDLE hWrite = CreateFileA(Log().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, hWrite);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    if (hWrite != INVALID_HANDLE_VALUE)
        CloseHandle(hWrite);
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
}

TEST_F(ConciergeExe, ShippedProgramRunsTheSameDialogAndCarriesNoMessageBoxHook)
{
    const Child c = Start("", Shipped());
    const HWND hWnd = MainWindow(c);
    ASSERT_NE(nullptr, hWnd);
    DWORD code = 1234;
    EXPECT_TRUE(ClosesPromptly(c, hWnd, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ(std::string::npos, ReadWholeFile(Shipped()).find("CONCIERGE_TEST_MSGBOX"));
    EXPECT_NE(std::string::npos, ReadWholeFile(Exe()).find("CONCIERGE_TEST_MSGBOX"));
}

TEST_F(ConciergeExe, VersionResourceAndManifestOfTheShippedProgram)
{
    const std::string exe = Shipped();
    DWORD dwHandle = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &dwHandle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(614, 23), fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    struct Text {
        const char* name;
        const char* value;
    } const texts[] = {
        {"FileVersion", "1, 0, 23, 614"},           {"ProductVersion", "1, 0, 23, 614"},
        {"FileDescription", "Morvale银行网银助手"}, {"ProductName", "Morvale银行网银助手"},
        {"InternalName", "Concierge.exe"},          {"OriginalFilename", "Concierge.exe"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        char* value = nullptr;
        ASSERT_TRUE(VerQueryValueA(data.data(),
                                   (std::string("\\StringFileInfo\\080404b0\\") + t.name).c_str(),
                                   reinterpret_cast<void**>(&value), &len));
        EXPECT_STREQ(t.value, value);
    }

    HMODULE h = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, h);
    HRSRC res = FindResourceA(h, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(nullptr, res);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(h, res))),
                               SizeofResource(h, res));
    FreeLibrary(h);
    EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""));
    EXPECT_NE(std::string::npos,
              manifest.find("version=\"5.1.0.9\" processorArchitecture=\"X86\" name=\"XPStyle.manifest\" "
                            "type=\"win32\""));
    EXPECT_EQ(std::string::npos, manifest.find("supportedOS")) << "no Windows 8.1/10 entry";
    EXPECT_EQ(std::string::npos, manifest.find("Common-Controls"));
}
