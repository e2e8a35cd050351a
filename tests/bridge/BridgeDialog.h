// The main dialog with the real browser hosting: the WebBrowser control in control
// 1001 through the application's site factory, the program's script object as the
// page's external object. The browser here has no HTML engine, so a test that needs a
// page gives the page host a fake document (real JScript) in place of the browser's.
// The five operations and the machine fixes only record themselves and run what the
// test scripts on their worker.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ControlHost.h"
#include "framework/OleControlContainer.h"
#include "framework/OleControlSite.h"
#include "framework/Variant.h"
#include "res/Resource.h"
#include "shell/QAVApp.h"
#include "shell/QAVCustomOccManager.h"
#include "shell/QAVDlg.h"
#include "shell/QAVImpIDispatch.h"
#include "tests/bridge/BridgeTestSupport.h"
#include "tests/bridge/TestPageHost.h"
#include "tests/doubles/FakeHtmlDocument.h"
#include "tests/doubles/HtmlStubs.h"
#include "tests/support/ScriptedCommandsDlg.h"
#include "tests/support/TestFiles.h"

// The page commands record "op:<n>" and "post"; the fixes before a command record nothing.
class CBridgeDlg : public CScriptedCommandsDlg<CBridgeDlg, CTestPageHost> {
  public:
    CBridgeDlg() : CScriptedCommandsDlg(new CTestPageHost, /*bRecordPre=*/false) {}

    // Pumps until n commands have ended.
    bool WaitForCommandsDone(int n)
    {
        return PumpUntil([&] { return Count("post") >= n && WaitForWorker(0); }, 10000);
    }
};

// A second sink on the browser's events: it runs after the program's, so it sees the
// cancel flag as the program left it.
class CNavigationWatcher : public CDispatchStub<IDispatch> {
  public:
    struct CNavigation {
        std::wstring strUrl;
        bool bCancelled;
    };

    bool Connect(IUnknown* pControl)
    {
        CComPtr<IConnectionPointContainer> spContainer;
        if (!pControl ||
            FAILED(pControl->QueryInterface(IID_IConnectionPointContainer, spContainer.ReceiveVoid())) ||
            FAILED(spContainer->FindConnectionPoint(DIID_DWebBrowserEvents2, m_spPoint.Receive())))
            return false;
        return SUCCEEDED(m_spPoint->Advise(this, &m_dwCookie));
    }
    void Disconnect()
    {
        if (m_spPoint)
            m_spPoint->Unadvise(m_dwCookie);
        m_spPoint.Release();
    }

    std::vector<CNavigation> m_navigations;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DIID_DWebBrowserEvents2)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                        UINT*) override
    {
        if (dispid == DISPID_BEFORENAVIGATE2 && p && p->cArgs == 7) {
            const VARIANT* pUrl = V_VARIANTREF(&p->rgvarg[5]);
            m_navigations.push_back(
                {V_VT(pUrl) == VT_BSTR ? V_BSTR(pUrl) : L"", *V_BOOLREF(&p->rgvarg[0]) != VARIANT_FALSE});
        }
        return S_OK;
    }

  private:
    CComPtr<IConnectionPoint> m_spPoint;
    DWORD m_dwCookie = 0;
};

// The dialog made as the program makes it: its site factory installed and handing out
// the script object, the dialog the script object's command target.
class BridgeDialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_TRUE(EnableControlContainer());
        m_occManager.SetExternal(&m_scriptObject);
        SetOccManager(&m_occManager);
    }
    void TearDown() override
    {
        if (m_pDlg) {
            m_watcher.Disconnect();
            if (m_pDlg->m_hWnd)
                SendMessageA(m_pDlg->m_hWnd, WM_CLOSE, 0, 0);
            EXPECT_TRUE(m_pDlg->WaitForWorker(10000));
            m_pDlg.reset();
        }
        m_scriptObject.SetCommandTarget(nullptr);
        SetOccManager(nullptr);
        OleUninitialize();
    }

    CBridgeDlg& Open()
    {
        m_pDlg = std::make_unique<CBridgeDlg>();
        EXPECT_TRUE(m_pDlg->Create());
        m_scriptObject.SetCommandTarget(m_pDlg.get());
        return *m_pDlg;
    }
    // Also watches the browser's navigations.
    CBridgeDlg& OpenWatched()
    {
        CBridgeDlg& dlg = Open();
        EXPECT_TRUE(m_watcher.Connect(Control()));
        return dlg;
    }
    IUnknown* Control()
    {
        COleControlSite* pSite = m_pDlg->Page().Browser().GetControlSite();
        return pSite ? pSite->GetControlUnknown() : nullptr;
    }
    // What the page gets as window.external: asked of the browser's own site.
    CComPtr<IDispatch> External()
    {
        CComPtr<IOleObject> spObject;
        CComPtr<IOleClientSite> spSite;
        CComPtr<IDocHostUIHandler> spHandler;
        CComPtr<IDispatch> spExternal;
        if (Control() && SUCCEEDED(Control()->QueryInterface(IID_IOleObject, spObject.ReceiveVoid())) &&
            SUCCEEDED(spObject->GetClientSite(spSite.Receive())) &&
            SUCCEEDED(spSite->QueryInterface(IID_IDocHostUIHandler, spHandler.ReceiveVoid())))
            spHandler->GetExternal(spExternal.Receive());
        return spExternal;
    }
    // A page of the program's own (or, with pszUrl, any address) bound as the browser's document.
    CComPtr<CFakeHtmlDocument> ShowPage(const wchar_t* pszScript, const wchar_t* pszUrl = nullptr)
    {
        const std::wstring own = L"res://" + testing_support::TestProgramPathW() + L"/index_NVQK.htm";
        CComPtr<CFakeHtmlDocument> spDoc =
            CFakeHtmlDocument::Create(pszUrl ? pszUrl : own.c_str(), pszScript, External());
        m_pDlg->Page().m_spDocument = spDoc.Get();
        return spDoc;
    }
    // Navigates the browser and waits until the watcher has seen the navigation.
    bool Navigate(const wchar_t* pszUrl)
    {
        CVariant url, none[4];
        url.SetText(pszUrl);
        const size_t nBefore = m_watcher.m_navigations.size();
        if (FAILED(m_pDlg->Page().Browser().Navigate2(url.Get(), none[0].Get(), none[1].Get(), none[2].Get(),
                                                      none[3].Get())))
            return false;
        return PumpUntil([&] { return m_watcher.m_navigations.size() > nBefore; }, 5000);
    }

    CQAVCustomOccManager m_occManager;
    CQAVImpIDispatch m_scriptObject;
    CNavigationWatcher m_watcher;
    std::unique_ptr<CBridgeDlg> m_pDlg;
};
