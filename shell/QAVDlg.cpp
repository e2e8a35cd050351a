/*
 * Runs the main window: it sets up the embedded page, reacts to window messages and decides which
 * navigations may go ahead. OnInitDialog attaches the page, prepares what the workers need and
 * only then loads the start page. Device changes join the same queue as the page's commands, and
 * the end of a worker comes back as a message that starts the next entry. OnDestroy shuts this
 * path down in order, and the destructor then waits for what still runs.
 */
#include "shell/QAVDlg.h"

#include <dbt.h>

#include "checks/state/KeyTypeState.h"
#include "checks/state/Settings.h"
#include "framework/MessageBox.h"
#include "framework/WinApp.h"
#include "res/Resource.h"
#include "shell/AppVersion.h"
#include "shell/BankPage.h"
#include "shell/BrowserClosing.h"
#include "shell/QAVApp.h"

const char kBusyNavigationText[] = "正在执行检测，请等待操作完成！";
const char kBusyNavigationCaption[] = "银行网银助手";

namespace {

const char kInitFailedText[] = "网银助手初始化失败！";

// How long a closing dialog waits for a browser closing that still runs.
const DWORD kBrowserClosingGraceMs = 5000;

// GUID_DEVINTERFACE_CDROM: the key presents itself as a CD-ROM.
const GUID kCdromInterfaceClass = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

} // namespace

CString StartPageUrl()
{
    CString url;
    url.Format("res://%s/index_NVQK.htm", GetAppFilePath().GetString());
    return url;
}

CAboutDlg::CAboutDlg(HWND hParent) : CDialog(IDD_ABOUTBOX, hParent) {}

// LoadIconA returns a shared icon, which must not be destroyed, so the handle needs no clean-up.
CQAVDlg::CQAVDlg(std::unique_ptr<IPageHost> pPageHost)
    : CDialog(IDD_QAV_DIALOG), m_strJsFuncName("ReceiveMsgFromC"),
      m_hIcon(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_pPage(std::move(pPageHost))
{
}

CQAVDlg::~CQAVDlg()
{
    // Destroyed here rather than in the base, so that OnDestroy still runs; and no
    // worker may be left using the object.
    if (m_hWnd)
        DestroyWindow(m_hWnd);
    // The window goes first, because OnDestroy drops the waiting commands; only a worker already
    // running is then left to wait for. This wait has no limit, as the worker uses this object's
    // members, while the browser closing gets only a limited time.
    WaitForWorker(INFINITE);
    WaitForBrowserClosing(kBrowserClosingGraceMs);
}

BOOL CQAVDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_pPage)
        m_pPage->Attach(m_hWnd, IDC_EXPLORER1, this);

    // Unnamed and not owned at creation, so the first thread to wait on it gets it. A failure is
    // reported, but the dialog still opens.
    m_context.m_hKeyMutex.Attach(CreateMutexA(nullptr, FALSE, nullptr));
    if (!m_context.m_hKeyMutex)
        QAVMessageBox(m_hWnd, kInitFailedText, GetAppName(), MB_OK);

    CenterWindow();
    SetAppTitle();
    RegisterCdromNotification();
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // From here on the window can receive results and own the workers' dialogs; OnDestroy clears
    // both handles again.
    m_hWndDelivery = m_hWnd;
    m_context.m_hOwnerWnd = m_hWnd;

    RECT rc = {};
    GetClientRect(m_hWnd, &rc);
    if (m_pPage)
        m_pPage->Place(rc);

    // The text starts as the value already in memory. Only a return of 1 counts as found, and that
    // flag goes along with the text.
    CString stored = g_strKeyTypeChecked.Get();
    const bool bFound = ReadConfigValue(kKeyTypeCheckedValue, stored) == 1;
    RestoreKeyType(bFound, stored);

    // Last on purpose: the page can send commands once it is loaded, and by then the mutex, the
    // window handles and the key type are in place.
    if (m_pPage)
        m_pPage->Navigate(StartPageUrl());
    return TRUE;
}

void CQAVDlg::SetAppTitle()
{
    CString title;
    title.Format("%s网银助手V%s", g_strBankName.GetString(), GetAppFileVersion().GetString());
    SetWindowTextA(m_hWnd, title);
}

void CQAVDlg::RegisterCdromNotification()
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    // Three 4-byte fields and a 16-byte GUID make 28 bytes; the one-character name and its padding
    // bring the record to 32.
    static_assert(sizeof(filter) == 32, "the filter record the system expects");
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kCdromInterfaceClass;
    m_devNotify.Register(m_hWnd, &filter);
}

bool CQAVDlg::WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
{
    // This number is known only at run time, so it cannot be a case label. The test for 0 matters
    // because WM_NULL is 0 and would otherwise raise the window. The message still goes on to the
    // switch.
    if (theApp.m_uSingleInstanceMsg != 0 && uMsg == theApp.m_uSingleInstanceMsg)
        BringToFront();

    switch (uMsg) {
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        lResult = reinterpret_cast<LRESULT>(m_hIcon);
        return true;
    case WM_DEVICECHANGE:
        lResult = OnDeviceChange(wParam, lParam);
        return true;
    case WM_SENDMSGTOJS:
        lResult = OnSendMsgToJs(wParam, lParam);
        return true;
    case WM_COMMANDDONE:
        StartNextCommand();
        return true;
    case WM_DESTROY:
        // Unlike the cases above, this one breaks out so that the base class sees the message too.
        OnDestroy();
        break;
    default:
        break;
    }
    return CDialog::WindowProc(uMsg, wParam, lParam, lResult);
}

void CQAVDlg::BringToFront()
{
    // Top-most for a moment brings the window above the others without the focus rules
    // that keep a background process from taking the foreground.
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool CQAVDlg::OnSysCommand(WPARAM wParam)
{
    // The system uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0xF012 becomes 0xF010.
    if ((wParam & 0xFFF0) != IDM_ABOUTBOX)
        return false;
    CAboutDlg about(m_hWnd);
    about.DoModal();
    return true;
}

bool CQAVDlg::OnPaint()
{
    // Only a minimised window draws its icon here; otherwise false leaves the painting to the
    // default handling.
    if (!IsIconic(m_hWnd))
        return false;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    RECT rc = {};
    GetClientRect(m_hWnd, &rc);
    // Centres the icon, rounding up: in a client area 101 wide, a 32-pixel icon starts at (101 -
    // 32 + 1) / 2 = 35.
    const int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(hdc, x, y, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return true;
}

LRESULT CQAVDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam)
{
    // Only a device interface that came or went; any CD-ROM's counts, not only a key's.
    if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE)
        return TRUE;
    const auto* pHeader = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // Volumes and ports announce themselves through the same two events, so the record's type has
    // to be checked before the event counts.
    if (!pHeader || pHeader->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return TRUE;
    // Detection waits on device mutexes that any process may hold: the work is queued
    // behind the commands and runs on a worker, never here.
    if (!m_bClosing) {
        m_commands.AddDeviceChange();
        StartNextCommand();
    }
    return TRUE;
}

void CQAVDlg::OnDestroy()
{
    // The flag is set before anything is taken down, so a device change that arrives during the
    // steps below is no longer queued. The page is detached last.
    m_bClosing = true;
    m_hWndDelivery = nullptr;
    m_context.m_hOwnerWnd = nullptr;
    m_devNotify.Unregister();
    m_commands.DropPending();
    if (m_pPage)
        m_pPage->Detach();
}

bool CQAVDlg::OnBeforeNavigate2(const wchar_t* pszUrl)
{
    CString url = NarrowFromWide(pszUrl, CP_THREAD_ACP);
    // Lower case makes the bank-page test independent of how the link was written. That test comes
    // before the busy check, so such a page opens in its own browser even while a command runs.
    url.MakeLower();
    if (IsBankSidePage(url)) {
        OpenInInternetExplorer(url);
        return true;
    }
    if (m_commands.IsBusy()) {
        QAVMessageBox(m_hWnd, kBusyNavigationText, kBusyNavigationCaption, MB_OK);
        return true;
    }
    return false;
}
