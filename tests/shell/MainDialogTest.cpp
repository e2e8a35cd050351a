// The main dialog's start-up, navigation rules, second-instance message and system
// commands, on a real dialog window.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ShellTestSupport.h"
#include "checks/SettingsFixture.h"
#include "doubles/MessageBoxRecorder.h"
#include "res/Resource.h"
#include "shell/BankPage.h"
#include "shell/QAVApp.h"
#include "support/TestFiles.h"

namespace {

using Strings = std::vector<std::string>;

// Text beyond 511 bytes is cut, and a window without text gives an empty string. For a window of
// another thread in this process the call sends WM_GETTEXT, so that thread has to be handling
// messages.
std::string WindowText(HWND h)
{
    char text[512] = {};
    GetWindowTextA(h, text, sizeof(text));
    return text;
}

// lParam carries the address of the string to append to. The semicolon marks where each child's
// text ends, so a search for "确定;" needs the text to end there. TRUE keeps the enumeration going.
BOOL CALLBACK AppendChildText(HWND hChild, LPARAM lParam)
{
    reinterpret_cast<std::string*>(lParam)->append(WindowText(hChild) + ";");
    return TRUE;
}

class MainDialog : public DialogTest {};

// The real settings key, for the start-up's key-type restore.
class MainDialogSettings : public DialogTest {
  protected:
    // The key and the key-type globals outlive a test, so both are cleared before and after each
    // one.
    void SetUp() override
    {
        SettingsKey::DeleteKey();
        ResetKeyTypeState();
    }
    void TearDown() override
    {
        // The base class goes first, so the key and the globals are reset only after the dialog's
        // own teardown.
        DialogTest::TearDown();
        SettingsKey::DeleteKey();
        ResetKeyTypeState();
    }
};

// Owns copies of both texts, since the caller's pointers need not last beyond the call.
struct CStartedProcess {
    std::string app;
    std::string cmd;
};
// A global, because RecordStart is a plain function without an object to write to. The test that
// uses it clears it first.
std::vector<CStartedProcess> g_started;
// Reports success without starting anything, so the dialog goes on as if Internet Explorer had
// opened.
bool RecordStart(const char* app, const char* cmd)
{
    g_started.push_back({app, cmd});
    return true;
}

} // namespace

TEST_F(MainDialog, StartUpSetsTitleFillsTheClientAreaAndNavigatesToTheStartPage)
{
    // In place before the dialog opens, so that a message box during start-up would be counted
    // too.
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    EXPECT_EQ("Morvale银行网银助手V1.0.23.614", WindowText(dlg.m_hWnd));
    EXPECT_EQ(dlg.m_hWnd, dlg.Page().m_hDialog);
    EXPECT_EQ(IDC_EXPLORER1, dlg.Page().m_nControlId);
    RECT client = {};
    GetClientRect(dlg.m_hWnd, &client);
    EXPECT_TRUE(EqualRect(&client, &dlg.Page().m_rcPlaced));
    // Fatal on failure, because the next check reads element 0.
    ASSERT_EQ(1u, dlg.Page().m_navigations.size());
    // The start page is a resource of the running program, so the address holds the test program's
    // own path.
    EXPECT_EQ("res://" + testing_support::TestProgramPath() + "/index_NVQK.htm",
              dlg.Page().m_navigations[0].str());
    EXPECT_NE(nullptr, dlg.m_context.m_hKeyMutex.Get());
    EXPECT_NE(nullptr, dlg.m_hIcon);
    EXPECT_EQ(reinterpret_cast<LRESULT>(dlg.m_hIcon), SendMessageA(dlg.m_hWnd, WM_GETICON, ICON_BIG, 0));
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_TRUE(boxes.Shown().empty());
    // The control window named by the template exists and carries the browser's class id.
    const HWND hControl = GetDlgItem(dlg.m_hWnd, IDC_EXPLORER1);
    ASSERT_NE(nullptr, hControl);
    EXPECT_EQ("{8856F961-340A-11D0-A96B-00C04FD705A2}", WindowText(hControl));
}

TEST_F(MainDialog, DialogTemplateHasAFixedFrameAndATaskBarButton)
{
    CScriptedDlg& dlg = Open();
    // Styles are read from the live window, so they show what the template and the start-up code
    // produce together.
    const LONG style = GetWindowLongA(dlg.m_hWnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(dlg.m_hWnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg.m_hWnd, IDOK)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg.m_hWnd, IDCANCEL)));
}

TEST_F(MainDialogSettings, StartUpRestoresTheStoredKeyTypeAndItsProfile)
{
    // A missing value and "-1" both fall back to 12 and set the defaulted flag. "abc" does not: it
    // reads as 0, counts as stored, and leaves the profile null.
    struct Case {
        const char* stored; // null: no value
        int nKeyType;
        bool bDefaulted;
        const KeyTypeInfo* pProfile;
    } const cases[] = {
        {"11", 11, false, &g_keyTypeInfo480Auto},
        {"12", 12, false, &g_keyTypeInfoQKey},
        {"-1", 12, true, &g_keyTypeInfoQKey},
        {nullptr, 12, true, &g_keyTypeInfoQKey},
        {"abc", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        // The last row's result is still in the globals; without this a start-up that set nothing
        // could pass.
        ResetKeyTypeState();
        SettingsKey::CreateKey();
        if (c.stored)
            SettingsKey::StoreText(kKeyTypeCheckedValue, c.stored);
        Open();
        EXPECT_EQ(c.nKeyType, g_nKeyType.load());
        EXPECT_EQ(c.bDefaulted, g_bKeyTypeDefaulted.load());
        EXPECT_EQ(c.pProfile, g_pActiveKeyTypeInfo.load());
        // The stored text stays as it was even when a default is in use: "-1" remains "-1" while
        // the key type is 12.
        EXPECT_EQ(c.stored ? std::string(c.stored) : std::string("<no value>"),
                  SettingsKey::Stored(kKeyTypeCheckedValue))
            << "start-up writes nothing";
        // Called by hand so that the next row can open a new dialog. The fixture calls it once
        // more after the last row, so it has to bear a second call.
        DialogTest::TearDown();
        SettingsKey::DeleteKey();
    }
}

TEST_F(MainDialog, NavigationIsRefusedWhileBusyButNotDuringTheEnvironmentSummary)
{
    CMessageBoxRecorder boxes;
    CScriptedDlg& dlg = Open();
    // The test calls the page's event sink directly, with no browser involved. TRUE cancels a
    // navigation and FALSE lets it go on.
    INavigationSink& sink = *dlg.Page().m_pSink;
    EXPECT_FALSE(sink.OnBeforeNavigate2(L"res://c:\\concierge.exe/check.htm")) << "idle";

    CTestEvent started, release;
    // The script reports that it has begun and then blocks, which holds the command open while the
    // test looks at the navigation rule.
    dlg.Script(1, [&](CScriptedDlg&) {
        started.Set();
        release.Wait();
    });
    dlg.Script(2, [&](CScriptedDlg&) {
        started.Set();
        release.Wait();
    });
    CString answer;
    ASSERT_TRUE(dlg.SysCall(1, answer));
    // Without this wait the check could run before the command had begun and would only repeat the
    // idle case.
    ASSERT_TRUE(PumpUntil([&] { return started.IsSet(); }));
    EXPECT_FALSE(sink.OnBeforeNavigate2(L"res://c:\\concierge.exe/check.htm")) << "environment summary";
    EXPECT_TRUE(boxes.Shown().empty());
    release.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));

    // A new pair is needed: the first two events have already been set and would not hold this
    // command.
    CTestEvent started2, release2;
    dlg.Script(2, [&](CScriptedDlg&) {
        started2.Set();
        release2.Wait();
    });
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(PumpUntil([&] { return started2.IsSet(); }));
    // Two attempts show that each refusal brings its own message, so the count goes 1, then 2.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_TRUE(sink.OnBeforeNavigate2(L"res://c:\\concierge.exe/repair.htm")) << attempt;
        ASSERT_EQ(static_cast<size_t>(attempt), boxes.Shown().size());
        const CShownMessageBox box = boxes.Shown().back();
        EXPECT_EQ("正在执行检测，请等待操作完成！", box.strText);
        EXPECT_EQ("银行网银助手", box.strCaption);
        EXPECT_EQ(static_cast<UINT>(MB_OK), box.nType);
        EXPECT_EQ(dlg.m_hWnd, box.hOwner);
    }
    release2.Set();
    ASSERT_TRUE(dlg.WaitForCommandsDone(2));
    EXPECT_FALSE(sink.OnBeforeNavigate2(L"res://c:\\concierge.exe/check.htm")) << "idle again";
}

TEST_F(MainDialog, BankSidePageOpensInInternetExplorerWithTheUrlQuoted)
{
    CMessageBoxRecorder boxes;
    g_started.clear();
    // The starter is kept and put back at the end, because the replacement would otherwise stay in
    // force after this test.
    const ProcessStarter previous = SetProcessStarter(RecordStart);
    CScriptedDlg& dlg = Open();
    INavigationSink& sink = *dlg.Page().m_pSink;

    char dir[MAX_PATH] = {};
    DWORD size = sizeof(dir);
    // Read from the registry, so the expected path also fits a machine whose program folder is not
    // the usual one.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                                          "ProgramFilesDir", RRF_RT_REG_SZ, nullptr, dir, &size));
    const std::string exe = std::string(dir) + "\\Internet Explorer\\IEXPLORE.EXE";

    CString site = g_strBankSiteUrl1;
    // The site goes in as upper case and is expected back as lower case, which shows that the
    // match ignores case and that the whole address is lowered: S101_21 becomes s101_21.
    site.MakeUpper();
    const std::wstring url = std::wstring(site.GetString(), site.GetString() + site.GetLength()) +
                             L"pqwzlcms/S101_21/index.htm?a=\"b c\"";
    EXPECT_TRUE(sink.OnBeforeNavigate2(url.c_str()));
    ASSERT_EQ(1u, g_started.size());
    EXPECT_EQ(exe, g_started[0].app);
    CString lowerSite = g_strBankSiteUrl1;
    lowerSite.MakeLower();
    // The address is passed as one quoted argument. A quote inside it would end that argument
    // early, so a="b c" goes out as a=%22b c%22; the blank may stay, being inside the outer
    // quotes.
    EXPECT_EQ("\"" + exe + "\" \"" + lowerSite.str() + "pqwzlcms/s101_21/index.htm?a=%22b c%22\"",
              g_started[0].cmd);

    // Other pages of the bank's site stay in the program.
    EXPECT_FALSE(sink.OnBeforeNavigate2(L"http://www.example.org/pqwzlcms/S101_21/index.htm"));
    EXPECT_EQ(1u, g_started.size());
    EXPECT_TRUE(boxes.Shown().empty());
    SetProcessStarter(previous);
}

TEST_F(MainDialog, SecondInstanceMessageRestoresAMinimisedWindowAndLeavesItNotTopMost)
{
    const UINT previous = theApp.m_uSingleInstanceMsg;
    // A name of its own gives the test a message number that differs from those registered under
    // other names.
    theApp.m_uSingleInstanceMsg = RegisterWindowMessageA("concierge_shell_test_front");
    CScriptedDlg& dlg = Open();
    ShowWindow(dlg.m_hWnd, SW_MINIMIZE);
    // Without a window that is really minimised, the check for the restored state would prove
    // nothing.
    ASSERT_TRUE(IsIconic(dlg.m_hWnd));
    SendMessageA(dlg.m_hWnd, theApp.m_uSingleInstanceMsg, 0, 0);
    EXPECT_FALSE(IsIconic(dlg.m_hWnd));
    EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd));
    EXPECT_FALSE(GetWindowLongA(dlg.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    theApp.m_uSingleInstanceMsg = previous;
}

TEST_F(MainDialog, AboutBoxRunsOnItsSystemCommandOnly)
{
    CScriptedDlg& dlg = Open();
    std::string aboutTitle, aboutText;
    HWND hAboutOwner = nullptr;
    // The about box is modal, so the SendMessage below does not return until it closes. A second
    // thread has to find it and answer it. It tries 500 times, 20 ms apart, and gives up after
    // about ten seconds, leaving the strings empty.
    std::thread closer([&] {
        // Waits for the about box of this process and answers it.
        for (int i = 0; i < 500; ++i) {
            HWND h = FindWindowA("#32770", "关于 QAV");
            if (h) {
                aboutTitle = WindowText(h);
                hAboutOwner = GetWindow(h, GW_OWNER);
                // The texts are gathered before the OK is posted, because the child windows are
                // gone once the box closes.
                EnumChildWindows(h, AppendChildText, reinterpret_cast<LPARAM>(&aboutText));
                PostMessageA(h, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
    });
    // The low four bits of a system command do not count.
    SendMessageA(dlg.m_hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);
    // The thread writes the strings and the owner handle; they may be read only after it has
    // ended.
    closer.join();
    EXPECT_EQ("关于 QAV", aboutTitle);
    EXPECT_NE(std::string::npos, aboutText.find("QAV, Version 2.0;"));
    EXPECT_NE(std::string::npos, aboutText.find("确定;"));
    EXPECT_EQ(dlg.m_hWnd, hAboutOwner);
    // The system menu carries no entry for it.
    HMENU hMenu = GetSystemMenu(dlg.m_hWnd, FALSE);
    // GetMenuState gives -1 for an item that the menu does not have.
    EXPECT_EQ(static_cast<UINT>(-1), GetMenuState(hMenu, IDM_ABOUTBOX, MF_BYCOMMAND));
    // Other system commands keep their default meaning.
    SendMessageA(dlg.m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(dlg.m_hWnd));
}
