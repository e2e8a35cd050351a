// The main dialog with a scripted command class in place of each of its five page
// commands and of the key-arrival work: a command only records itself ("op:<n>", the
// key-arrival work "op:dc") and runs a script given by the test on its worker (the
// key-arrival work's under kDeviceChange); machine fixes in place of the program's
// record "post" after a command and, when asked, "pre" before it. Derived is the
// test's dialog (the scripts get it), Host the page host the dialog owns. Each test
// area adds how it waits.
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
    static const int kDeviceChange = -1;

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

  protected:
    CScriptedCommandsDlg(Host* pHost, bool bRecordPre)
        : CQAVDlg(std::unique_ptr<IPageHost>(pHost)), m_pHost(pHost)
    {
        for (int n = 1; n <= 5; ++n)
            ReplaceCommand(n, std::make_unique<CScriptedCommand>(*this, n));
        ReplaceDeviceChangeCommand(std::make_unique<CScriptedCommand>(*this, kDeviceChange));
        ReplaceMachineFixes(std::make_unique<CRecordingFixes>(*this, bRecordPre));
    }

  private:
    class CScriptedCommand : public CPageCommand {
      public:
        CScriptedCommand(CScriptedCommandsDlg& dlg, int nCommand)
            : CPageCommand(dlg, dlg.m_context), m_dlg(dlg), m_nCommand(nCommand)
        {
        }
        void Run() override { m_dlg.Run(m_nCommand); }

      private:
        CScriptedCommandsDlg& m_dlg;
        const int m_nCommand;
    };

    class CRecordingFixes : public CMachineFixes {
      public:
        CRecordingFixes(CScriptedCommandsDlg& dlg, bool bRecordPre) : m_dlg(dlg), m_bRecordPre(bRecordPre) {}
        void BeforeCommand() override
        {
            if (m_bRecordPre)
                m_dlg.Record("pre");
        }
        void AfterCommand() override { m_dlg.Record("post"); }

      private:
        CScriptedCommandsDlg& m_dlg;
        const bool m_bRecordPre;
    };

    void Run(int nCommand)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_trace.push_back(nCommand == kDeviceChange ? std::string("op:dc")
                                                        : "op:" + std::to_string(nCommand));
            m_threads[nCommand] = GetCurrentThreadId();
        }
        auto it = m_scripts.find(nCommand);
        if (it != m_scripts.end() && it->second)
            it->second(static_cast<Derived&>(*this));
    }

    Host* m_pHost;
    mutable std::mutex m_lock;
    std::vector<std::string> m_trace;
    std::map<int, DWORD> m_threads;
    std::map<int, std::function<void(Derived&)>> m_scripts;
};
