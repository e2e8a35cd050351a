// A page host without a browser: it records what the dialog asks of the browser and
// plays the page. Variants:
//   Normal      a document is there to bind; the page function returns at once
//   NoDocument  BindDocument fails (the browser has no document)
//   SlowPage    the page function takes kSlowPageMs for every triple
// Like the real page, it takes calls only once a document was bound and not after
// Detach; a call it cannot take is counted as dropped.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "framework/String.h"
#include "shell/PageHost.h"

class CFakePageHost : public IPageHost {
  public:
    enum Variant { Normal, NoDocument, SlowPage };
    static const DWORD kSlowPageMs = 25;

    struct Call {
        CString strName;
        CStringArray args;
        DWORD dwThreadId;
    };

    explicit CFakePageHost(Variant variant = Normal) : m_variant(variant) {}

    bool Attach(HWND hDialog, int nControlId, INavigationSink* pSink) override
    {
        m_hDialog = hDialog;
        m_nControlId = nControlId;
        m_pSink = pSink;
        return true;
    }
    void Place(const RECT& rc) override { m_rcPlaced = rc; }
    bool Navigate(const CString& strUrl) override
    {
        m_navigations.push_back(strUrl);
        return true;
    }
    bool BindDocument() override
    {
        ++m_nBindCalls;
        if (m_variant == NoDocument)
            return false;
        m_bBound = true;
        return true;
    }
    bool CallPageFunction(const CString& strName, const CStringArray& args) override
    {
        if (!m_bBound || m_bDetached) {
            ++m_nDropped;
            return false;
        }
        m_calls.push_back({strName, args, GetCurrentThreadId()});
        if (m_variant == SlowPage)
            Sleep(kSlowPageMs);
        if (m_onCall)
            m_onCall(args);
        return true;
    }
    void Detach() override { m_bDetached = true; }

    // Runs inside the page function, after the call was recorded (a page that answers a
    // triple with a new command, for example).
    void OnCall(std::function<void(const CStringArray&)> fn) { m_onCall = std::move(fn); }

    // The values of the recorded triples joined by "|", one text per call.
    std::vector<std::string> Triples() const
    {
        std::vector<std::string> out;
        for (const Call& c : m_calls) {
            std::string s;
            for (int i = 0; i < c.args.GetSize(); ++i)
                s += (i ? "|" : "") + c.args[i].str();
            out.push_back(s);
        }
        return out;
    }

    Variant m_variant;
    HWND m_hDialog = nullptr;
    int m_nControlId = 0;
    INavigationSink* m_pSink = nullptr;
    RECT m_rcPlaced = {-1, -1, -1, -1};
    std::vector<CString> m_navigations;
    int m_nBindCalls = 0;
    bool m_bBound = false;
    bool m_bDetached = false;
    int m_nDropped = 0;
    std::vector<Call> m_calls;

  private:
    std::function<void(const CStringArray&)> m_onCall;
};
