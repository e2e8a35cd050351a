// The page commands: dispatch on the window thread, the worker threads, and the way
// back of every result triple to the page.
#include <memory>

#include "checks/commands/RepairCommand.h"
#include "checks/commands/UpdateCommand.h"
#include "checks/state/KeyTypeState.h"
#include "framework/MessageBox.h"
#include "shell/BrowserClosing.h"
#include "checks/state/CheckLog.h"
#include "shell/QAVDlg.h"

const char kBrowserClosingText[] = "请注意一键修复将关闭您打开的所有IE内核浏览器窗口";
const char kBrowserClosingCaption[] = "浏览器关闭提示";
const char kSetDocumentFailedText[] = "js.SetDocument() failed.";
const char kParmErrAnswer[] = "PARM ERR";

namespace {

struct CWorkerStart {
    CQAVDlg* pDlg;
    CCommandJob job;
};

} // namespace

bool CQAVDlg::SysCall(int nCommand, CString& strAnswer)
{
    if (!m_pPage || !m_pPage->BindDocument()) {
        AppMessageBox(kSetDocumentFailedText, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }

    // Looked at before this command is added: a command that is already waiting or
    // running writes its lines into the log of now, so a full check behind it empties
    // the log when it starts instead.
    const bool bCommandsAhead = m_commands.HasCommands();
    const unsigned nId = m_commands.Add(nCommand);
    m_nCommand = nCommand;

    bool bCutLogAtStart = false;
    switch (nCommand) {
    case SysCallCommand::CheckAll:
        if (bCommandsAhead)
            bCutLogAtStart = true;
        else
            TruncateLogFile();
        break;
    case SysCallCommand::RepairAll:
    case SysCallCommand::UpdateDriver:
        QAVMessageBox(m_hWnd, kBrowserClosingText, kBrowserClosingCaption, MB_OK | MB_ICONEXCLAMATION);
        PrepareBrowserClosing();
        break;
    default:
        strAnswer = kParmErrAnswer;
        break;
    }
    m_commands.MarkReady(nId, bCutLogAtStart);
    StartNextCommand();
    return true;
}

void CQAVDlg::StartNextCommand()
{
    CCommandJob job;
    while (!m_bClosing && m_commands.TakeNext(job)) {
        auto pStart = std::make_unique<CWorkerStart>(CWorkerStart{this, job});
        HANDLE hThread = StartWorkerThread(WorkThreadProc, pStart.get());
        if (hThread) {
            // The worker owns its start record now. The previous worker has already said
            // it is done; only its last lines remain.
            pStart.release();
            m_hWorker.Attach(hThread);
            return;
        }
        // This command cannot run: the queue moves on (the busy flag follows what is
        // left), and a repair or update that never started is reported as failed.
        m_commands.Finish();
        if (job.nCommand == SysCallCommand::RepairAll)
            CRepairCommand::ReportNotStarted(*this);
        else if (job.nCommand == SysCallCommand::UpdateDriver)
            CUpdateCommand::ReportNotStarted(*this);
    }
}

HANDLE CQAVDlg::StartWorkerThread(LPTHREAD_START_ROUTINE pfnProc, void* pParam)
{
    return CreateThread(nullptr, 0, pfnProc, pParam, 0, nullptr);
}

DWORD WINAPI WorkThreadProc(LPVOID pParam)
{
    const std::unique_ptr<CWorkerStart> pStart(static_cast<CWorkerStart*>(pParam));
    CQAVDlg* pDlg = pStart->pDlg;
    const CCommandJob job = pStart->job;
    pDlg->RunCommand(job);
    pDlg->OnWorkerEnd();
    return 0;
}

void CQAVDlg::RunCommand(const CCommandJob& job)
{
    CCommandHost& host = *this;
    if (job.bDeviceChange) {
        // Not a page command: the machine fixes stay out of it.
        try {
            host.DeviceChange();
        } catch (...) {
        }
        return;
    }
    try {
        host.PreCommandFixes();
    } catch (...) {
    }
    try {
        if (job.bCutLogAtStart)
            TruncateLogFile();
        switch (job.nCommand) {
        case SysCallCommand::GetEnvInfo:
            host.GetEnvInfo();
            break;
        case SysCallCommand::CheckAll:
            host.CheckAll();
            break;
        case SysCallCommand::RepairAll:
            host.RepairAll();
            break;
        case SysCallCommand::UpdateDriver:
            host.UpdateDriver();
            break;
        case SysCallCommand::GetUSBKeyInfo:
            host.GetUSBKeyInfo();
            break;
        default:
            break;
        }
    } catch (...) {
        // A failed operation must not take the process down; the machine fixes still run.
    }
    try {
        host.PostCommandFixes();
    } catch (...) {
    }
}

void CQAVDlg::OnWorkerEnd()
{
    // After Finish the worker touches nothing of the dialog but the window handle it
    // read before.
    const HWND hWnd = m_hWndDelivery.load();
    m_commands.Finish();
    if (hWnd)
        PostMessageA(hWnd, WM_COMMANDDONE, 0, 0);
}

void CQAVDlg::SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue)
{
    const HWND hWnd = m_hWndDelivery.load();
    if (m_bClosing || !hWnd)
        return;
    CStringArray triple;
    triple.Add(strName);
    triple.Add(strId);
    triple.Add(strValue);
    WPARAM nTriple;
    {
        std::lock_guard<std::mutex> hold(m_triplesLock);
        nTriple = ++m_nNextTriple;
        m_triples[nTriple] = std::move(triple);
    }
    // Blocks until the window thread has handled it; on the window thread it runs at once.
    SendMessageA(hWnd, WM_SENDMSGTOJS, nTriple, 0);
    std::lock_guard<std::mutex> hold(m_triplesLock);
    m_triples.erase(nTriple);
}

LRESULT CQAVDlg::OnSendMsgToJs(WPARAM wParam, LPARAM)
{
    CStringArray triple;
    {
        std::lock_guard<std::mutex> hold(m_triplesLock);
        auto it = m_triples.find(wParam);
        // Not one of ours (the message number is open to any sender).
        if (it == m_triples.end())
            return 0;
        triple = std::move(it->second);
        m_triples.erase(it);
    }
    if (m_bClosing || !m_pPage)
        return 0;
    // A triple the page cannot take (no document bound yet, no such function) is lost.
    m_pPage->CallPageFunction(CString(m_strJsFuncName), triple);
    return 0;
}

bool CQAVDlg::WaitForWorker(DWORD dwTimeoutMs)
{
    if (!m_hWorker)
        return true;
    const DWORD dwStart = GetTickCount();
    for (;;) {
        DWORD dwWait = INFINITE;
        if (dwTimeoutMs != INFINITE) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeoutMs)
                return WaitForSingleObject(m_hWorker.Get(), 0) == WAIT_OBJECT_0;
            dwWait = dwTimeoutMs - dwElapsed;
        }
        const HANDLE hWorker = m_hWorker.Get();
        const DWORD rc = MsgWaitForMultipleObjects(1, &hWorker, FALSE, dwWait, QS_ALLINPUT);
        if (rc == WAIT_OBJECT_0)
            return true;
        if (rc == WAIT_TIMEOUT)
            return false;
        if (rc != WAIT_OBJECT_0 + 1)
            return false;
        // Keeps messages sent to this thread moving, so a worker caught in a send goes on.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
