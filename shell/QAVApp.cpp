#include "shell/QAVApp.h"

#include <commctrl.h>

#include "checks/state/KeyTypeState.h"
#include "checks/system/OSVersion.h"
#include "checks/system/SecurityAttributes.h"
#include "framework/ControlHost.h"
#include "framework/MessageBox.h"
#include "framework/OleControlContainer.h"
#include "framework/OleStartup.h"
#include "framework/SystemLibrary.h"
#include "checks/state/CheckLog.h"
#include "shell/PageHost.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVDlg.h"
#include "shell/QAVImpIDispatch.h"
#include "shell/QAVModule.h"

namespace {

// How long the process waits, once the window has closed, for a command that still
// runs. The window itself closes at once.
const DWORD kWorkerGraceMs = 3000;

// A start as a COM server that no client's request reaches in this time ends.
const DWORD kServerIdleMs = 5000;

} // namespace

CString SingleInstanceMessageName()
{
    return CString("tw_zr_detect_tools_single_instance_msgid_") + g_strBankTag;
}

CString SingleInstanceMutexName()
{
    return CString("tw_zr_detect_tools_single_instance_") + g_strBankTag;
}

int AllowWindowMessage(UINT uMsg)
{
    using ChangeWindowMessageFilterFn = BOOL(WINAPI*)(UINT, DWORD);
    CLibrary user32;
    if (!user32.LoadSystem("user32.dll"))
        return 0;
    const auto pfn = user32.Proc<ChangeWindowMessageFilterFn>("ChangeWindowMessageFilter");
    if (!pfn)
        return 0;
    return pfn(uMsg, 1 /* MSGFLT_ADD */) == 1 ? 1 : 0;
}

BOOL CQAVApp::InitInstance()
{
    m_uSingleInstanceMsg = RegisterWindowMessageA(SingleInstanceMessageName());
    if (m_uSingleInstanceMsg == 0) {
        AppMessageBox("Can not initialize.", MB_OK | MB_ICONERROR);
        return FALSE;
    }

    // A second instance started elevated must still reach the first one.
    const OSVersion os;
    if (os.m_nOSId >= OS_VISTA)
        AllowWindowMessage(m_uSingleInstanceMsg);

    m_hSingleInstanceMutex.Attach(CreateMutexA(g_securityAttributes.Get(), FALSE, SingleInstanceMutexName()));
    if (m_hSingleInstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        m_hSingleInstanceMutex.Close();
        PostMessageA(HWND_BROADCAST, m_uSingleInstanceMsg, 0, 0);
        return FALSE;
    }

    OleStartup();
    InitCommonControlClasses(0xFF);

    CWinApp::InitInstance();

    // Every hosted control, the browser included, gets the site with the document host,
    // and through it the script object as the page's window.external. The script object
    // is made once and never destroyed: its count only records the browser's references.
    static CQAVCustomOccManager s_occManager;
    m_pImpIDispatch = new (std::nothrow) CQAVImpIDispatch;
    s_occManager.SetExternal(m_pImpIDispatch);
    SetOccManager(&s_occManager);
    EnableControlContainer();

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);

    if (FAILED(_AtlModule.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE)))
        return FALSE;

    if (cmdInfo.m_bRunEmbedded || cmdInfo.m_bRunAutomated) {
        _AtlModule.ExitWhenUnlocked(kServerIdleMs);
        return TRUE;
    }

    // Registration is machine-wide also for the "PerUser" forms.
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        _AtlModule.UpdateRegistryAppId(FALSE);
        _AtlModule.UnregisterServer(TRUE);
        return FALSE;
    }
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister) {
        _AtlModule.UpdateRegistryAppId(TRUE);
        _AtlModule.RegisterServer(TRUE);
        return FALSE;
    }

    m_bLogOpen = OpenLogFile(m_fileLog, GetLogFilePath());
    BindLogFile(&m_fileLog, &m_bLogOpen);

    // On the heap: when a command outlives the window, the dialog must outlive the
    // command (see ExitInstance).
    auto* pDlg = new CQAVDlg();
    m_pMainWnd = pDlg;
    if (m_pImpIDispatch)
        m_pImpIDispatch->SetCommandTarget(pDlg);
    pDlg->DoModal();
    if (m_pImpIDispatch)
        m_pImpIDispatch->SetCommandTarget(nullptr);
    m_pMainWnd = nullptr;
    // The window is gone and with it the page document (released at WM_DESTROY, before
    // OLE goes); a running command no longer reaches the page and no queued one starts.
    const bool bWorkerEnded = pDlg->WaitForWorker(kWorkerGraceMs);
    // While COM still runs on this thread: revoking afterwards would fail.
    _AtlModule.RevokeClassObjects();
    OleShutdown();
    if (bWorkerEnded)
        delete pDlg;
    else
        m_pDlgLeftToWorker = pDlg;
    return FALSE;
}

int CQAVApp::ExitInstance()
{
    // Unbind first: a worker's log line and the close never meet.
    BindLogFile(nullptr, nullptr);
    if (m_bLogOpen) {
        m_fileLog.Close();
        m_bLogOpen = FALSE;
    }
    _AtlModule.RevokeClassObjects();
    m_hSingleInstanceMutex.Close();
    const int nCode = CWinApp::ExitInstance();
    if (m_pDlgLeftToWorker) {
        // A command still runs on the dialog: end the process here, so that neither the
        // dialog nor the static objects are destroyed under it.
        ExitProcess(static_cast<UINT>(nCode));
    }
    return nCode;
}
