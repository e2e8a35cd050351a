// The browser's site with the document-host interfaces through which the program
// decides how its pages look and behave: no border, no scroll bars, no context menu,
// Ctrl+O, Ctrl+P and Ctrl+N taken away, the page's message boxes shown by the program,
// and window.external handed out. Both interfaces share the site's identity and
// reference count.
#pragma once

#include <windows.h>
#include <mshtmhst.h>

#include "framework/OleControlSite.h"

// The host-info flags: no 3-D border, no scroll bars, themed controls.
const DWORD kDocHostFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME;
// The caption of every message box that a page shows.
extern const char kPageMessageCaption[]; // "My Title"

class CQAVCustomControlSite : public COleControlSite {
  public:
    // pExternal: the page's window.external, which outlives the site (may be null).
    CQAVCustomControlSite(COleControlContainer* pCtrlCont, IDispatch* pExternal);

    class XDocHostShowUI : public IDocHostShowUI {
      public:
        explicit XDocHostShowUI(CQAVCustomControlSite* pThis) : m_pThis(pThis) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP ShowMessage(HWND hwnd, LPOLESTR lpstrText, LPOLESTR lpstrCaption, DWORD dwType,
                                 LPOLESTR lpstrHelpFile, DWORD dwHelpContext, LRESULT* plResult) override;
        STDMETHODIMP ShowHelp(HWND hwnd, LPOLESTR pszHelpFile, UINT uCommand, DWORD dwData, POINT ptMouse,
                              IDispatch* pDispatchObjectHit) override;

      private:
        CQAVCustomControlSite* m_pThis;
    };

    class XDocHostUIHandler : public IDocHostUIHandler {
      public:
        explicit XDocHostUIHandler(CQAVCustomControlSite* pThis) : m_pThis(pThis) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                                     IDispatch* pdispReserved) override;
        STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* pInfo) override;
        STDMETHODIMP ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject,
                            IOleCommandTarget* pCommandTarget, IOleInPlaceFrame* pFrame,
                            IOleInPlaceUIWindow* pDoc) override;
        STDMETHODIMP HideUI() override;
        STDMETHODIMP UpdateUI() override;
        STDMETHODIMP EnableModeless(BOOL fEnable) override;
        STDMETHODIMP OnDocWindowActivate(BOOL fActivate) override;
        STDMETHODIMP OnFrameWindowActivate(BOOL fActivate) override;
        STDMETHODIMP ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                  BOOL fRameWindow) override;
        STDMETHODIMP TranslateAccelerator(LPMSG lpMsg, const GUID* pguidCmdGroup, DWORD nCmdID) override;
        STDMETHODIMP GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) override;
        STDMETHODIMP GetDropTarget(IDropTarget* pDropTarget, IDropTarget** ppDropTarget) override;
        STDMETHODIMP GetExternal(IDispatch** ppDispatch) override;
        STDMETHODIMP TranslateUrl(DWORD dwTranslate, LPWSTR pchURLIn, LPWSTR* ppchURLOut) override;
        STDMETHODIMP FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) override;

      private:
        CQAVCustomControlSite* m_pThis;
    };

  protected:
    ~CQAVCustomControlSite() override = default;
    const InterfaceMapEntry* GetInterfaceMap() const override { return m_interfaceMap; }

  private:
    IDispatch* const m_pExternal;
    XDocHostShowUI m_xDocHostShowUI;
    XDocHostUIHandler m_xDocHostUIHandler;
    InterfaceMapEntry m_interfaceMap[3];
};
