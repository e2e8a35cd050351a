// The main dialog whose five page commands only record themselves ("op:<n>") and run
// a script given by the test on their worker; the machine fixes after a command record
// "post", those before it "pre". Derived is the test's dialog (the scripts get it),
// Host the page host the dialog owns. Each test area adds how it waits.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/QAVDlg.h"

template <class Derived, class Host> class CScriptedCommandsDlg : public CQAVDlg {
  public:
    Host& Page() { return *m_pHost; }

    void Script(int nCommand, std::function<void(Derived&)> fn) { m_scripts[nCommand] = std::move(fn); }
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
    // The thread the command last ran on (0: not run).
    DWORD ThreadOf(int nCommand) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_threads.find(nCommand);
        return it == m_threads.end() ? 0 : it->second;
    }

    void GetEnvInfo() override { Run(1); }
    void CheckAll() override { Run(2); }
    void RepairAll() override { Run(3); }
    void UpdateDriver() override { Run(4); }
    void GetUSBKeyInfo() override { Run(5); }
    void PreCommandFixes() override
    {
        if (m_bRecordPre)
            Record("pre");
    }
    void PostCommandFixes() override { Record("post"); }

  protected:
    CScriptedCommandsDlg(Host* pHost, bool bRecordPre)
        : CQAVDlg(std::unique_ptr<IPageHost>(pHost)), m_pHost(pHost), m_bRecordPre(bRecordPre)
    {
    }

  private:
    void Run(int nCommand)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_trace.push_back("op:" + std::to_string(nCommand));
            m_threads[nCommand] = GetCurrentThreadId();
        }
        auto it = m_scripts.find(nCommand);
        if (it != m_scripts.end() && it->second)
            it->second(static_cast<Derived&>(*this));
    }

    Host* m_pHost;
    const bool m_bRecordPre;
    mutable std::mutex m_lock;
    std::vector<std::string> m_trace;
    std::map<int, DWORD> m_threads;
    std::map<int, std::function<void(Derived&)>> m_scripts;
};
