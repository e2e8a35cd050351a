// The program's page host with a document of the test's in place of the browser's:
// the browser here has no HTML engine, so its own document is always null.
#pragma once

#include <memory>

#include "shell/BrowserPageHost.h"
#include "shell/QAVDlg.h"

class CTestPageHost : public CBrowserPageHost {
  public:
    // The document the host reads in place of the browser's (null: the browser's own).
    CComPtr<IDispatch> m_spDocument;

  protected:
    CComPtr<IDispatch> GetPageDocument() override
    {
        return m_spDocument ? m_spDocument : CBrowserPageHost::GetPageDocument();
    }
};

// The program's dialog with its real commands, over a test page host it owns.
class CTestPageDlg : public CQAVDlg {
  public:
    explicit CTestPageDlg(CTestPageHost* pHost) : CQAVDlg(std::unique_ptr<IPageHost>(pHost)), m_pHost(pHost)
    {
    }
    CTestPageHost& Page() { return *m_pHost; }

  private:
    CTestPageHost* m_pHost;
};
