// Helpers of the shell tests: a message pump for the window thread (the test thread)
// and the main dialog with scripted page commands.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/FakePageHost.h"
#include "shell/QAVDlg.h"

// Pumps this thread's messages until the condition holds or the time is up; returns
// whether it holds.
bool PumpUntil(const std::function<bool()>& done, DWORD dwTimeoutMs = 10000);
void PumpFor(DWORD dwMs);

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
class CScriptedDlg : public CQAVDlg {
public:
    explicit CScriptedDlg(CFakePageHost::Variant variant = CFakePageHost::Normal)
        : CScriptedDlg(new CFakePageHost(variant))
    {
    }

    CFakePageHost& Page() { return *m_pFake; }

    void Script(int nCommand, std::function<void(CScriptedDlg&)> fn) { m_scripts[nCommand] = std::move(fn); }
    void Record(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_trace.push_back(s);
    }
    std::vector<std::string> Trace() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_trace;
    }
    int Count(const std::string& s) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        for (const std::string& t : m_trace)
            n += t == s;
        return n;
    }
    DWORD ThreadOf(int nCommand) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_threads.find(nCommand);
        return it == m_threads.end() ? 0 : it->second;
    }
    // Pumps until the machine fixes after n commands have run.
    bool WaitForCommandsDone(int n, DWORD dwTimeoutMs = 10000)
    {
        return PumpUntil([&] { return Count("post") >= n; }, dwTimeoutMs) && PumpUntil([&] { return WaitForWorker(0); });
    }

    void GetEnvInfo() override { Run(1); }
    void CheckAll() override { Run(2); }
    void RepairAll() override { Run(3); }
    void UpdateDriver() override { Run(4); }
    void GetUSBKeyInfo() override { Run(5); }
    void PreCommandFixes() override { Record("pre"); }
    void PostCommandFixes() override { Record("post"); }

private:
    explicit CScriptedDlg(CFakePageHost* pFake) : CQAVDlg(std::unique_ptr<IPageHost>(pFake)), m_pFake(pFake) {}

    void Run(int nCommand)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_trace.push_back("op:" + std::to_string(nCommand));
            m_threads[nCommand] = GetCurrentThreadId();
        }
        auto it = m_scripts.find(nCommand);
        if (it != m_scripts.end() && it->second)
            it->second(*this);
    }

    CFakePageHost* m_pFake;
    mutable std::mutex m_lock;
    std::vector<std::string> m_trace;
    std::map<int, DWORD> m_threads;
    std::map<int, std::function<void(CScriptedDlg&)>> m_scripts;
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
