// Helpers of the shell tests: the main dialog with scripted page commands, run on the
// test thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "doubles/FakePageHost.h"
#include "support/MessagePump.h"
#include "support/ScriptedCommandsDlg.h"

// A manual-reset event, closed on every path.
class CTestEvent {
  public:
    CTestEvent() : m_h(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~CTestEvent() { CloseHandle(m_h); }
    CTestEvent(const CTestEvent&) = delete;
    CTestEvent& operator=(const CTestEvent&) = delete;
    void Set() { SetEvent(m_h); }
    bool Wait(DWORD dwMs = 10000) { return WaitForSingleObject(m_h, dwMs) == WAIT_OBJECT_0; }
    bool IsSet() { return Wait(0); }

  private:
    HANDLE m_h;
};

// The main dialog whose five operations and two machine fixes only record themselves
// ("pre", "op:<n>", "post") and run a script given by the test on their worker.
class CScriptedDlg : public CScriptedCommandsDlg<CScriptedDlg, CFakePageHost> {
  public:
    explicit CScriptedDlg(CFakePageHost::Variant variant = CFakePageHost::Normal)
        : CScriptedCommandsDlg(new CFakePageHost(variant), /*bRecordPre=*/true)
    {
    }

    // Pumps until the machine fixes after n commands have run.
    bool WaitForCommandsDone(int n, DWORD dwTimeoutMs = 10000)
    {
        return PumpUntil([&] { return Count("post") >= n; }, dwTimeoutMs) &&
               PumpUntil([&] { return WaitForWorker(0); });
    }

    // The next n workers cannot be started, as when the system has no thread to give.
    void FailWorkerStarts(int n) { m_nFailedStarts = n; }

  protected:
    HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE pfnProc, void* pParam) override
    {
        if (m_nFailedStarts > 0) {
            --m_nFailedStarts;
            Record("no thread");
            return nullptr;
        }
        return CQAVDlg::StartWorkerThread(pfnProc, pParam);
    }

  private:
    int m_nFailedStarts = 0; // window thread only
};

// A dialog window made for each test (modeless, on the test thread) and torn down
// after it, waiting for its worker.
class DialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    void TearDown() override;

    // Creates the window of the dialog.
    CScriptedDlg& Open(CFakePageHost::Variant variant = CFakePageHost::Normal);
    void Close();

    std::unique_ptr<CScriptedDlg> m_pDlg;
};
