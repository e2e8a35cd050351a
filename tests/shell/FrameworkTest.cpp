// The framework's command-line parser and application object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CommandLineInfo.h"
#include "framework/SystemLibrary.h"
#include "framework/Variant.h"
#include "framework/WinApp.h"
#include "support/ThreadLocale.h"

namespace {

// Turns the parser's CStringArray into a vector, so that one EXPECT_EQ compares count, order and
// text of the arguments together and prints both lists when they differ.
std::vector<std::string> Split(const char* cmd)
{
    std::vector<std::string> out;
    const CStringArray a = SplitCommandLine(cmd);
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(a[i].str());
    return out;
}

} // namespace

// The text holds no program name: in "a b\tc" the first token, a, is already an argument. Blank or
// empty text gives an empty list, while a pair of quotes gives one empty argument.
TEST(CommandLine, SplitsLikeTheRunTime)
{
    using V = std::vector<std::string>;
    // The literals are escaped twice over. The row for 2n backslashes is the text "a\\" b: the two
    // backslashes before the quote become one, the quote closes, and the blank then separates b.
    // In a\"b the count is odd, so the quote is kept as a character and opens nothing.
    struct Case {
        const char* cmd;
        V args;
    } const cases[] = {
        {"", V{}},
        {"   \t ", V{}},
        {"a b\tc", V{"a", "b", "c"}},
        {"\"C:\\My Files\\a.txt\" /p", V{"C:\\My Files\\a.txt", "/p"}},
        {"a\\\\b", V{"a\\\\b"}},        // backslashes before no quote stay
        {"a\\\"b", V{"a\"b"}},          // an escaped quote
        {"\"a\\\\\" b", V{"a\\", "b"}}, // 2n backslashes + quote: n backslashes, quote ends
        {"\"a\"\"b\"", V{"a\"b"}},      // a doubled quote inside quotes
        {"x\"y z\"w", V{"xy zw"}},      // quotes inside an argument
        {"\"\"", V{""}},                // an empty argument
        {"\x95\\\"x\"", V{"\x95\\x"}},  // 0x95 0x5C is one character in code page 936
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(c.args, Split(c.cmd));
    }
}

// Every row states the whole result, so a switch that sets one member must also leave the others
// alone. FileNew is the result when no argument names a file or a registration.
TEST(CommandLine, RecognisesTheComServerSwitchesInAnyCaseAfterSlashOrDash)
{
    using C = CCommandLineInfo;
    struct Case {
        const char* cmd;
        // A registration switch beats a file name: "a.txt /Regserver" ends as AppRegister and
        // still keeps a.txt. Only one leading mark is taken off, so "//Regserver" matches no
        // switch, and it is not taken for a file either.
        C::ShellCommand command;
        bool embedded;
        bool automated;
        bool perUser;
        const char* file;
    } const cases[] = {
        {"", C::FileNew, false, false, false, ""},
        {"/Regserver", C::AppRegister, false, false, false, ""},
        {"-REGSERVER", C::AppRegister, false, false, false, ""},
        {"/register", C::AppRegister, false, false, false, ""},
        {"-RegisterPerUser", C::AppRegister, false, false, true, ""},
        {"/regserverperuser", C::AppRegister, false, false, true, ""},
        {"/Unregserver", C::AppUnregister, false, false, false, ""},
        {"-UNREGISTER", C::AppUnregister, false, false, false, ""},
        {"/UnregserverPerUser", C::AppUnregister, false, false, true, ""},
        {"-unregisterperuser", C::AppUnregister, false, false, true, ""},
        {"/Embedding", C::FileNew, true, false, false, ""},
        {"-automation", C::FileNew, false, true, false, ""},
        {"/bogus", C::FileNew, false, false, false, ""},
        {"/p /dde -", C::FileNew, false, false, false, ""},
        {"//Regserver", C::FileNew, false, false, false, ""},
        {"Regserver", C::FileOpen, false, false, false, "Regserver"},
        {"\"C:\\My Files\\a.txt\"", C::FileOpen, false, false, false, "C:\\My Files\\a.txt"},
        {"a.txt /Regserver", C::AppRegister, false, false, false, "a.txt"},
        {"/Embedding /Unregserver", C::AppUnregister, true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        // A new object for each row, so that no flag can come from the row before.
        CCommandLineInfo info;
        ParseCommandLine(c.cmd, info);
        EXPECT_EQ(c.command, info.m_nShellCommand);
        EXPECT_EQ(c.embedded, info.m_bRunEmbedded);
        EXPECT_EQ(c.automated, info.m_bRunAutomated);
        EXPECT_EQ(c.perUser, info.m_bRegisterPerUser);
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.file, info.m_strFileName);
    }
}

namespace {

// Records the order of the application's calls; how InitInstance ends is chosen.
class CRecordingApp : public CWinApp {
  public:
    enum Start { Refuse, Throw, RunUntilQuit };
    explicit CRecordingApp(Start start) : m_start(start) {}

    BOOL InitInstance() override
    {
        // Recorded before the throw, so a failed start still shows in the list.
        m_calls += "init;";
        // An int is no std::exception, so a handler for that class alone would let it pass.
        if (m_start == Throw)
            throw 1;
        if (m_start == RunUntilQuit) {
            // WM_QUIT is posted before the message loop starts, so the base Run finds it and ends
            // with 7, the code the test expects back from RunApplication.
            PostQuitMessage(7);
            return TRUE;
        }
        return FALSE;
    }
    int Run() override
    {
        m_calls += "run;";
        return CWinApp::Run();
    }
    int ExitInstance() override
    {
        m_calls += "exit;";
        if (m_bThrowOnExit)
            throw 2;
        return CWinApp::ExitInstance();
    }

    Start m_start;
    bool m_bThrowOnExit = false;
    std::string m_calls;
};

} // namespace

// One conversion pair, by code page: the page bridge converts in the thread's code
// page, the probes in the system's ANSI code page (936 here), whatever the thread's
// locale says.
TEST(TextConversion, ThreadAndAnsiCodePagesEachByTheirOwnTable)
{
    // With US English as the thread's locale, CP_THREAD_ACP means 1252, where U+00E9 is the single
    // byte E9. In 936 the same letter is the pair A8 A6, so a conversion through the wrong table
    // shows up as different bytes.
    CThreadLocaleScope locale(kLocaleEnglishUs);
    EXPECT_EQ("\xE9", NarrowFromWide(L"\u00E9", CP_THREAD_ACP).str());
    EXPECT_EQ("\xA8\xA6", AnsiFromWide(L"\u00E9").str());
    EXPECT_EQ(L"\u00E9", WideFromNarrow("\xE9", CP_THREAD_ACP));
    EXPECT_EQ(L"\u00E9", WideFromAnsi("\xA8\xA6"));
    // A counted length converts that much and no terminating zero.
    EXPECT_EQ("ab", NarrowFromWide(L"abc", CP_ACP, 2).str());
    EXPECT_EQ(L"ab", WideFromNarrow("abc", CP_ACP, 2));
    // Null and empty input both give an empty string.
    EXPECT_TRUE(NarrowFromWide(nullptr, CP_ACP).IsEmpty());
    EXPECT_TRUE(WideFromNarrow("", CP_THREAD_ACP).empty());
}

// Run appears in the list only where InitInstance returned TRUE. A refused start and a throwing
// one look the same from outside: exit is still called, and the code is 0.
TEST(Application, ExitInstanceRunsOnceAfterEveryKindOfStart)
{
    struct Case {
        CRecordingApp::Start start;
        const char* calls;
        int code;
    } const cases[] = {
        {CRecordingApp::Refuse, "init;exit;", 0},
        {CRecordingApp::Throw, "init;exit;", 0},
        {CRecordingApp::RunUntilQuit, "init;run;exit;", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        CRecordingApp app(c.start);
        EXPECT_EQ(c.code, RunApplication(app, GetModuleHandleA(nullptr), "/x", SW_SHOW));
        EXPECT_EQ(c.calls, app.m_calls);
        // The command line reaches the application object even when the start fails.
        EXPECT_STREQ("/x", app.m_pszCmdLine);
    }
}

TEST(Application, AThrowingExitInstanceStillEndsTheRun)
{
    CRecordingApp app(CRecordingApp::Refuse);
    // The start is a plain refusal, so the exception from ExitInstance is the only one in play. It
    // turns the code into -1, and the single "exit;" shows that the call is not tried again.
    app.m_bThrowOnExit = true;
    EXPECT_EQ(-1, RunApplication(app, GetModuleHandleA(nullptr), nullptr, SW_SHOW));
    EXPECT_EQ("init;exit;", app.m_calls);
}

TEST(SystemLibraries, FunctionsComeFromTheSystemFolderCopyAndStayLoaded)
{
    using GetVersionInfoSizeFn = decltype(&GetFileVersionInfoSizeA);
    // decltype takes the pointer type from the Windows header without calling the function or
    // needing its import library.
    const auto pfn = SystemProc<GetVersionInfoSizeFn>("version.dll", "GetFileVersionInfoSizeA");
    ASSERT_NE(nullptr, pfn);
    HMODULE hOwner = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
    // UNCHANGED_REFCOUNT takes no reference, so hOwner needs no FreeLibrary.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(pfn), &hOwner));
    char path[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameA(hOwner, path, MAX_PATH));
    EXPECT_EQ(0, lstrcmpiA(path, SystemLibraryPath("version.dll"))) << path;
    // The same address again, from the library kept loaded.
    EXPECT_EQ(pfn, SystemProc<GetVersionInfoSizeFn>("version.dll", "GetFileVersionInfoSizeA"));

    // A missing function, a missing library and a null library name all end in a null pointer.
    EXPECT_EQ(nullptr, SystemProcAddress("version.dll", "NoSuchFunction"));
    EXPECT_EQ(nullptr, SystemProcAddress("no-such-library.dll", "GetVersion"));
    EXPECT_EQ(nullptr, SystemProcAddress(nullptr, "GetVersion"));
}
