// The main dialog with the real WebBrowser control in control 1001: placement, the
// navigation rules as the browser's own BeforeNavigate2 brings them, the dispatcher
// without a page, and page commands end to end through real JScript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "doubles/MessageBoxRecorder.h"
#include "shell/BankPage.h"
#include "shell/NewWindow.h"
#include "shell/QAVCustomControlSite.h"
#include "tests/bridge/BridgeDialog.h"

namespace {

// Drives the main dialog with a hosted WebBrowser control and checks what passes between page,
// program and the user's own browser. Tests that use OpenWatched read m_watcher.m_navigations,
// where a navigation leaves its address and whether it was cancelled. Command tests bind a page
// with ShowPage, start a command through SysCall or the page's script, and pump messages while the
// worker answers. Process starts and browser launches go to recorders that a test installs and
// afterwards replaces with the previous function.
class BrowserDialog : public BridgeDialogTest {};

std::string ClassName(HWND h)
{
    char name[128] = {};
    GetClassNameA(h, name, sizeof(name));
    return name;
}

// Checks the window chain of dialog, host window and browser window, and that both inner windows
// fill the client area with no border or offset between them.
TEST_F(BrowserDialog, BrowserIsInPlaceOverTheClientAreaWithTheDocumentHost)
{
    CBridgeDlg& dlg = OpenWatched();
    RECT client = {};
    GetClientRect(dlg.m_hWnd, &client);

    const HWND hHost = GetDlgItem(dlg.m_hWnd, IDC_EXPLORER1);
    ASSERT_NE(nullptr, hHost);
    const HWND hBrowser = dlg.Page().Browser().GetSafeHwnd();
    ASSERT_NE(nullptr, hBrowser);
    EXPECT_EQ(hHost, GetParent(hBrowser));
    // GetClientRect starts at 0, 0 and ChildRect maps to the dialog's client coordinates, so the
    // rectangles compare directly, also for the browser window, which is a grandchild of the
    // dialog.
    EXPECT_EQ(client, ChildRect(dlg.m_hWnd, hHost));
    EXPECT_EQ(client, ChildRect(dlg.m_hWnd, hBrowser));
    EXPECT_TRUE(IsWindowVisible(hBrowser));
    EXPECT_EQ("Shell Embedding", ClassName(hBrowser));

    // The browser's site is the application's, with the document host.
    COleControlSite* pSite = dlg.Page().Browser().GetControlSite();
    ASSERT_NE(nullptr, pSite);
    EXPECT_NE(nullptr, dynamic_cast<CQAVCustomControlSite*>(pSite));
    EXPECT_EQ(static_cast<IDispatch*>(&m_scriptObject), External().Get());
}

TEST_F(BrowserDialog, StartPageIsOneOfTheProgramsOwnAndProceeds)
{
    CMessageBoxRecorder boxes;
    OpenWatched();
    // The start navigation happened before the watcher was there: navigate again.
    const std::wstring start = L"res://" + testing_support::TestProgramPathW() + L"/index_NVQK.htm";
    ASSERT_TRUE(Navigate(start.c_str()));
    ASSERT_EQ(1u, m_watcher.m_navigations.size());
    EXPECT_EQ(start, m_watcher.m_navigations[0].strUrl);
    EXPECT_FALSE(m_watcher.m_navigations[0].bCancelled);
    EXPECT_TRUE(boxes.Shown().empty());
}

// The second address uses the res: scheme like the program's pages but names another module, so a
// check of the scheme alone would let it through.
TEST_F(BrowserDialog, OtherAddressesAreNotShownInsideTheProgram)
{
    CMessageBoxRecorder boxes;
    OpenWatched();
    for (const wchar_t* url : {L"http://evil.example/", L"res://c:\\windows\\system32\\shdoclc.dll/x.htm",
                               L"file:///c:/windows/win.ini"}) {
        m_watcher.m_navigations.clear();
        ASSERT_TRUE(Navigate(url));
        ASSERT_EQ(1u, m_watcher.m_navigations.size());
        EXPECT_TRUE(m_watcher.m_navigations[0].bCancelled) << std::string(url, url + wcslen(url));
    }
    EXPECT_TRUE(boxes.Shown().empty());
}

// Holds command 2 inside its worker with an event, navigates while it is busy, then releases it
// and repeats the same navigation, so the busy state is the difference between refusal and
// success.
TEST_F(BrowserDialog, NavigationWhileBusyIsRefusedWithTheMessage)
{
    CMessageBoxRecorder boxes;
    CBridgeDlg& dlg = OpenWatched();
    HANDLE hRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    dlg.Script(2, [&](CBridgeDlg&) {
        SetEvent(hStarted);
        WaitForSingleObject(hRelease, 10000);
    });
    // The command binds a page first: one of the program's own.
    CComPtr<CFakeHtmlDocument> page = ShowPage(L"function ReceiveMsgFromC(){}");
    ASSERT_TRUE(page);
    CString answer;
    ASSERT_TRUE(dlg.SysCall(2, answer));
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(hStarted, 0) == WAIT_OBJECT_0; }, 5000));

    const std::wstring next = L"res://" + testing_support::TestProgramPathW() + L"/main.htm";
    ASSERT_TRUE(Navigate(next.c_str()));
    ASSERT_EQ(1u, m_watcher.m_navigations.size());
    EXPECT_TRUE(m_watcher.m_navigations[0].bCancelled);
    ASSERT_EQ(1u, boxes.Shown().size());
    EXPECT_EQ("正在执行检测，请等待操作完成！", boxes.Shown()[0].strText);
    EXPECT_EQ("银行网银助手", boxes.Shown()[0].strCaption);

    // The release must come before the wait, as the worker stays in its script until then. The
    // wait in turn must come before the handles are closed, because the worker uses them.
    SetEvent(hRelease);
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));
    ASSERT_TRUE(Navigate(next.c_str()));
    // The list was not cleared, so the refused attempt is still entry 0 and the repeated one is
    // entry 1. The box count stays at 1 from the first attempt.
    ASSERT_EQ(2u, m_watcher.m_navigations.size());
    EXPECT_FALSE(m_watcher.m_navigations[1].bCancelled);
    EXPECT_EQ(1u, boxes.Shown().size());
    CloseHandle(hRelease);
    CloseHandle(hStarted);
    page->Close();
}

struct CStarted {
    std::string strApp;
    std::string strCmd;
};
std::vector<CStarted> g_started;
bool RecordStart(const char* pszApp, const char* pszCmd)
{
    g_started.push_back({pszApp ? pszApp : "", pszCmd ? pszCmd : ""});
    return true;
}

TEST_F(BrowserDialog, BankSidePageStartsTheBrowserProcessWithTheQuotedUrlAndIsCancelled)
{
    CMessageBoxRecorder boxes;
    g_started.clear();
    const ProcessStarter previous = SetProcessStarter(RecordStart);
    OpenWatched();

    const std::string site = "HTTP://" EDITION_BANK_SITE_HOST "/";
    // Upper-case letters and quotes are put in on purpose: S101_21 must come out as s101_21 and "x
    // y" as %22x y%22, with the space kept. A raw quote would end the quoted address on the
    // command line early.
    const std::string url = site + "pqwzlcms/S101_21/index.htm?q=\"x y\"";
    ASSERT_TRUE(Navigate(std::wstring(url.begin(), url.end()).c_str()));
    // Put back before the checks, so that an ASSERT failing among them cannot leave the recorder
    // installed for later tests.
    SetProcessStarter(previous);

    ASSERT_EQ(1u, m_watcher.m_navigations.size());
    EXPECT_TRUE(m_watcher.m_navigations[0].bCancelled);
    ASSERT_EQ(1u, g_started.size());
    char dir[MAX_PATH] = {};
    DWORD size = sizeof(dir);
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                                          "ProgramFilesDir", RRF_RT_REG_SZ, nullptr, dir, &size));
    const std::string exe = std::string(dir) + "\\Internet Explorer\\IEXPLORE.EXE";
    // Lower case, and the quotes of the query percent-encoded (the edition's host is
    // written in lower case).
    EXPECT_EQ("\"" + exe + "\" \"http://" EDITION_BANK_SITE_HOST "/pqwzlcms/s101_21/index.htm?q=%22x y%22\"",
              g_started[0].strCmd);
    EXPECT_TRUE(boxes.Shown().empty());
}

std::vector<std::wstring> g_launched;
bool RecordLaunch(const wchar_t* pszUrl)
{
    g_launched.push_back(pszUrl ? pszUrl : L"");
    return true;
}

// Hands an event to the program as the browser's event sink does (this browser, with no
// HTML engine, opens no window): through the control's container to the page host.
void RaiseBrowserEvent(COleControlSite* pSite, DISPID dispid, DISPPARAMS* pParams)
{
    ASSERT_TRUE(pSite && pSite->GetControlContainer());
    pSite->GetControlContainer()->OnEvent(IDC_EXPLORER1, dispid, pParams);
}

// NewWindow3: [0] the address, [1] the asking page's, [2] flags, [3] the cancel flag,
// [4] the new window's place. True when the program cancelled it.
bool RaiseNewWindow3(COleControlSite* pSite, const wchar_t* pszUrl)
{
    VARIANT_BOOL bCancel = VARIANT_FALSE;
    IDispatch* pNewWindow = nullptr;
    CVariant url, context, flags, cancel, place;
    url.SetText(pszUrl);
    context.SetText(L"res://program/certinfo.htm");
    flags.SetInt(0);
    V_VT(cancel.Get()) = VT_BOOL | VT_BYREF;
    V_BOOLREF(cancel.Get()) = &bCancel;
    V_VT(place.Get()) = VT_DISPATCH | VT_BYREF;
    V_DISPATCHREF(place.Get()) = &pNewWindow;
    // IDispatch arguments come last parameter first, so the address, the last of NewWindow3, is
    // element 0. The copies are shallow: the strings stay owned by url and context, which live
    // until after the call.
    VARIANT args[5] = {*url, *context, *flags, *cancel, *place};
    DISPPARAMS params = {args, nullptr, 5, 0};
    RaiseBrowserEvent(pSite, DISPID_NEWWINDOW3, &params);
    // The by-reference ones point at this frame: nothing of them is freed.
    V_VT(cancel.Get()) = VT_EMPTY;
    V_VT(place.Get()) = VT_EMPTY;
    EXPECT_EQ(nullptr, pNewWindow) << "no window of the embedded browser";
    return bCancel != VARIANT_FALSE;
}

// Every new window is cancelled; the edition's bank-site and certificate-download
// addresses, exactly as written, go to the user's browser through the launcher, any
// other address nowhere.
TEST_F(BrowserDialog, NewWindowsAreCancelledAndOnlyTheEditionsAddressesReachTheUsersBrowser)
{
    // Defined before Open, but looks the site up when called, once the dialog is there.
    const auto Site = [&] { return m_pDlg->Page().Browser().GetControlSite(); };
    CMessageBoxRecorder boxes;
    Open();
    g_launched.clear();
    const UserBrowserLauncher previous = SetUserBrowserLauncher(RecordLaunch);
    const std::wstring bank = WideFromAnsi(g_strLoginSiteUrl);
    const std::wstring cert = WideFromAnsi(g_strCertDownloadUrl);
    // The refused cases include near misses: one character added at the end, a leading space, an
    // address in upper case and an empty one. An exact comparison keeps each of them from the
    // launcher.
    const struct {
        std::wstring url;
        bool launched;
    } cases[] = {
        {bank, true},
        {cert, true},
        {L"http://evil.example/", false},
        {cert + L"x", false},
        {L"HTTP://WWW.MORVALE-BANK.EXAMPLE/", false},
        {L" " + bank, false},
        {L"", false},
    };
    std::vector<std::wstring> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        EXPECT_TRUE(RaiseNewWindow3(Site(), c.url.c_str()));
        if (c.launched)
            expected.push_back(c.url);
        // Neither list is cleared between cases, so the comparison catches a launch too many at
        // the case that caused it; after all seven, two addresses remain.
        EXPECT_EQ(expected, g_launched);
    }

    // NewWindow2 carries no address: [0] the cancel flag, [1] the new window's place.
    VARIANT_BOOL bCancel = VARIANT_FALSE;
    IDispatch* pNewWindow = nullptr;
    VARIANT args[2];
    V_VT(&args[0]) = VT_BOOL | VT_BYREF;
    V_BOOLREF(&args[0]) = &bCancel;
    V_VT(&args[1]) = VT_DISPATCH | VT_BYREF;
    V_DISPATCHREF(&args[1]) = &pNewWindow;
    DISPPARAMS params = {args, nullptr, 2, 0};
    RaiseBrowserEvent(Site(), DISPID_NEWWINDOW2, &params);
    EXPECT_NE(VARIANT_FALSE, bCancel);
    EXPECT_EQ(expected, g_launched) << "nothing launched for NewWindow2";

    SetUserBrowserLauncher(previous);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(BrowserDialog, CommandWithoutDocumentIsRefusedWithTheMessage)
{
    CMessageBoxRecorder boxes;
    CBridgeDlg& dlg = Open();
    CString answer;
    EXPECT_FALSE(dlg.SysCall(2, answer));
    ASSERT_EQ(1u, boxes.Shown().size());
    EXPECT_EQ("js.SetDocument() failed.", boxes.Shown()[0].strText);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), boxes.Shown()[0].nType);
    EXPECT_FALSE(dlg.IsBusy());
    // The condition stays false, so this pumps for the whole 100 ms and gives a wrongly started
    // command time to show up in the trace.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(dlg.Trace().empty());
}

// The page's script starts a command through window.external; the worker's triples come
// back through the window thread, one at a time, into the page's ReceiveMsgFromC.
TEST_F(BrowserDialog, PageCommandTriplesArriveInOrderAndCompleteInTheScript)
{
    CBridgeDlg& dlg = Open();
    // With 60 items, i stays below 61 and the values run from 40 to 99 without wrapping; together
    // with TITLE_RG and END the page must receive 62 triples.
    const int kItems = 60;
    dlg.Script(2, [&](CBridgeDlg& d) {
        d.SendMsgToJs("CheckAll", "TITLE_RG", "1");
        for (int i = 0; i < kItems; ++i)
            d.SendMsgToJs("CheckAll", "ITEM" + CString(std::to_string(i)), std::to_string(40 + i % 61));
        d.SendMsgToJs("CheckAll", "END", "0");
    });
    // overlapped turns true if ReceiveMsgFromC is entered again before an earlier call has
    // returned, which is how the page notices triples not delivered one at a time.
    CComPtr<CFakeHtmlDocument> page = ShowPage(LR"(
        var got = [];
        var inCall = false, overlapped = false;
        function ReceiveMsgFromC(funcName, msg1, msg2) {
            if (inCall) overlapped = true;
            inCall = true;
            got.push(funcName + "|" + msg1 + "|" + msg2);
            inCall = false;
        }
        function start() { return window.external.QAVSysCall(2, "CheckAll"); }
    )");
    ASSERT_TRUE(page);
    // An accepted command answers with an empty string; a refused one gives "true", as the
    // foreign-document test shows.
    EXPECT_EQ(L"", page->Eval(L"start()"));
    // Messages must be pumped here, because the triples reach the script through this thread and a
    // blocking wait would stop them.
    ASSERT_TRUE(PumpUntil([&] { return page->Eval(L"got.length") == std::to_wstring(kItems + 2); }, 10000))
        << page->Eval(L"got.length");
    ASSERT_TRUE(dlg.WaitForCommandsDone(1));

    EXPECT_EQ(L"CheckAll|TITLE_RG|1", page->Eval(L"got[0]"));
    for (int i = 0; i < kItems; ++i) {
        const std::wstring expected =
            L"CheckAll|ITEM" + std::to_wstring(i) + L"|" + std::to_wstring(40 + i % 61);
        // Item i sits at index i + 1, after the title: ITEM0 with 40 is got[1], ITEM59 with 99 is
        // got[60], and END is got[61].
        ASSERT_EQ(expected, page->Eval((L"got[" + std::to_wstring(i + 1) + L"]").c_str())) << i;
    }
    EXPECT_EQ(L"CheckAll|END|0", page->Eval((L"got[" + std::to_wstring(kItems + 1) + L"]").c_str()));
    EXPECT_EQ(L"false", page->Eval(L"String(overlapped)"));
    EXPECT_EQ(std::to_wstring(kItems + 2), page->Eval(L"got.length")) << "nothing after the last";
    page->Close();
}

TEST_F(BrowserDialog, CallFromAForeignDocumentIsRefusedAndRunsNothing)
{
    CMessageBoxRecorder boxes;
    CBridgeDlg& dlg = Open();
    // Command 3 is given something to send, so that a call wrongly let through would raise got to
    // 1 and leave a trace.
    dlg.Script(3, [](CBridgeDlg& d) { d.SendMsgToJs("RepairAll", "REPAIR0", "0"); });
    // The second address ends in the program's own page name but names another module; a matching
    // file name is not enough to be accepted.
    for (const wchar_t* url :
         {L"http://evil.example/index.htm", L"res://c:\\other\\tool.exe/index_NVQK.htm"}) {
        CComPtr<CFakeHtmlDocument> page = ShowPage(LR"(
            var got = 0;
            function ReceiveMsgFromC() { got++; }
            function start() { return String(window.external.QAVSysCall(3, "RepairAll")); }
        )",
                                                   url);
        ASSERT_TRUE(page);
        EXPECT_EQ(L"true", page->Eval(L"start()")) << "refused: the boolean of the presence test";
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(L"0", page->Eval(L"got"));
        page->Close();
    }
    EXPECT_TRUE(dlg.Trace().empty()) << "nothing runs";
    EXPECT_FALSE(dlg.IsBusy());
    ASSERT_EQ(2u, boxes.Shown().size()) << "one refusal per page, and no repair warning";
    for (const CShownMessageBox& box : boxes.Shown())
        EXPECT_EQ("js.SetDocument() failed.", box.strText);
}

} // namespace
