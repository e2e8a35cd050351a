// The main dialog: the program's only window, the page's host and the object the page
// commands run on. Its client area is the embedded browser.
//
// Threads. The window thread runs the dialog, the page and every call into it. Each
// accepted page command runs on a worker thread of its own, one command at a time in
// the order given (CCommandQueue); the window thread starts every worker and never
// waits for one. A worker's result triples travel, each with its own texts, through a
// blocking window message to the window thread, which calls the page function; the
// worker forms its next triple only after the page has handled the last one. A key
// arrival or removal queues its work (detection, and a key read for the picture) in
// the same queue: it runs on a worker too, in turn with the commands, and is never
// busy.
//
// Closing. The window closes at once, also while a command runs: from WM_DESTROY on no
// triple reaches the page and no waiting command starts. The dialog object outlives
// the running worker: the application waits a short while for it after the window has
// gone (WaitForWorker) and otherwise ends the process without destroying the dialog.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "checks/commands/CommandHost.h"
#include "framework/DeviceNotification.h"
#include "framework/Dialog.h"
#include "framework/Handle.h"
#include "framework/String.h"
#include "shell/CommandQueue.h"
#include "shell/PageHost.h"
#include "shell/QAVImpIDispatch.h"

// Delivery of one result triple to the page (wParam: the triple's number).
const UINT WM_SENDMSGTOJS = 3002;
// A worker has ended: the next command may start.
const UINT WM_COMMANDDONE = WM_APP + 0x101;

extern const char kBusyNavigationText[];    // "正在执行检测，请等待操作完成！"
extern const char kBusyNavigationCaption[]; // "银行网银助手"
extern const char kBrowserClosingText[]; // "请注意一键修复将关闭您打开的所有IE内核浏览器窗口"
extern const char kBrowserClosingCaption[]; // "浏览器关闭提示"
extern const char kSetDocumentFailedText[]; // "js.SetDocument() failed."
extern const char kParmErrAnswer[];         // "PARM ERR"

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(HWND hParent);
};

class CQAVDlg : public CDialog, public CCommandHost, public ISysCallTarget, private INavigationSink {
  public:
    explicit CQAVDlg(std::unique_ptr<IPageHost> pPageHost = CreatePageHost());
    ~CQAVDlg() override;

    // The page's command (window thread). False when no page document could be bound:
    // then nothing starts. Otherwise the command is queued and the answer is empty for
    // the commands 2, 3 and 4, "PARM ERR" for every other number.
    bool SysCall(int nCommand, CString& strAnswer) override;

    // One result triple to the page, from any thread; returns when the page function
    // has returned (at once when the window has closed).
    void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) override;

    // True when the navigation is cancelled.
    bool OnBeforeNavigate2(const wchar_t* pszUrl) override;

    // True when no worker runs (any more); pumps the thread's messages while it waits.
    bool WaitForWorker(DWORD dwTimeoutMs);

    bool IsBusy() const { return m_commands.IsBusy(); }

    void SetAppTitle();
    void RegisterCdromNotification();
    bool HasCdromNotification() const { return m_devNotify.IsRegistered(); }

    std::atomic<int> m_nCommand{0}; // the last command given to the dispatcher
    const CString m_strJsFuncName;  // "ReceiveMsgFromC"
    HICON m_hIcon;

  protected:
    BOOL OnInitDialog() override;
    // Starts a command's worker; null when the thread cannot be created.
    virtual HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE pfnProc, void* pParam);
    bool WindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

  private:
    friend DWORD WINAPI WorkThreadProc(LPVOID pParam);

    void BringToFront();
    bool OnSysCommand(WPARAM wParam);
    bool OnPaint();
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnSendMsgToJs(WPARAM wParam, LPARAM lParam);
    void OnDestroy();

    void StartNextCommand();
    void RunCommand(const CCommandJob& job);
    void OnWorkerEnd();

    std::unique_ptr<IPageHost> m_pPage;
    CCommandQueue m_commands;
    CHandle m_hWorker; // the last worker started; window thread only
    std::atomic<HWND> m_hWndDelivery{nullptr};
    std::atomic<bool> m_bClosing{false};
    CDeviceNotification m_devNotify; // CD-ROM interface arrival and removal, while the window lives

    // Triples on their way to the window thread, by number.
    std::mutex m_triplesLock;
    std::map<WPARAM, CStringArray> m_triples;
    WPARAM m_nNextTriple = 0;
};

DWORD WINAPI WorkThreadProc(LPVOID pParam);

// "res://<module path>/index_NVQK.htm".
CString StartPageUrl();
