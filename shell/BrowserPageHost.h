// The dialog's page host: the WebBrowser control in the dialog's control 1001, the
// page-script caller bound to its document, and the rules for what the browser may
// show. The dialog template holds a host window for the control; the control is
// created inside it, through the application's site factory, and fills it.
#pragma once

#include <windows.h>

#include <memory>

#include "framework/OleControlContainer.h"
#include "shell/JsCall.h"
#include "shell/PageHost.h"
#include "shell/Webbrowser.h"

class CBrowserPageHost : public IPageHost, private CControlEventSink {
  public:
    CBrowserPageHost() = default;
    ~CBrowserPageHost() override;

    bool Attach(HWND hDialog, int nControlId, INavigationSink* pSink) override;
    void Place(const RECT& rc) override;
    bool Navigate(const CString& strUrl) override;
    // Only one of the program's own pages is bound: window.external acts for nothing else.
    bool BindDocument() override;
    bool CallPageFunction(const CString& strName, const CStringArray& args) override;
    void Detach() override;

    CWebbrowser& Browser() { return m_browser; }
    CJsCall& Script() { return m_js; }

  protected:
    // The page document: the browser's Document. A test gives one of its own, since
    // the browser under test has no HTML engine.
    virtual CComPtr<IDispatch> GetPageDocument();

  private:
    void OnControlEvent(UINT nCtrlID, DISPID dispid, DISPPARAMS* pParams) override;
    void OnBeforeNavigate2(DISPPARAMS* pParams);
    void OnNewWindow3(DISPPARAMS* pParams);
    void OnNewWindow2(DISPPARAMS* pParams);

    HWND m_hHost = nullptr;
    INavigationSink* m_pSink = nullptr;
    std::unique_ptr<COleControlContainer> m_pContainer;
    CWebbrowser m_browser;
    CJsCall m_js;
};
