// Hosting of one ActiveX control in a window.
//
// The site is the control's view of its host: client site, in-place site, in-place
// frame, control site and the ambient properties (the site's IDispatch). It also sinks
// the control's default event interface and hands every event to the container.
// A derived site adds interfaces of its own ahead of these through GetInterfaceMap;
// they share the site's identity and reference count.
//
// Everything here runs on the window thread that created the control. No exception
// leaves a COM method: each one turns a failure into its HRESULT.
#pragma once

#include <ocidl.h>
#include <oleidl.h>
#include <windows.h>

#include "framework/ComPtr.h"

class COleControlContainer;

class COleControlSite : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IOleControlSite,
                        public IDispatch {
  public:
    explicit COleControlSite(COleControlContainer* pCtrlCont);
    COleControlSite(const COleControlSite&) = delete;
    COleControlSite& operator=(const COleControlSite&) = delete;

    // Creates the control in place at rect (client coordinates of the container's
    // window) as child window nID, visible when dwStyle has WS_VISIBLE; no persisted
    // state, no licence key.
    HRESULT CreateControl(REFCLSID clsid, UINT nID, const RECT& rect, DWORD dwStyle);
    // Deactivates and closes the control and lets go of it; the site is inert after.
    void DestroyControl();

    UINT GetID() const { return m_nID; }
    HWND GetHwnd() const { return m_hWndCtrl; }
    IUnknown* GetControlUnknown() const { return m_spObject; }
    COleControlContainer* GetControlContainer() const { return m_pCtrlCont; }
    const RECT& GetRect() const { return m_rect; }

    // Moves the control (client coordinates) and orders its window after hWndAfter
    // unless SWP_NOZORDER is given.
    bool SetWindowPos(HWND hWndAfter, int x, int y, int cx, int cy, UINT nFlags);

    // The generic automation call of the control. rgArgs are in call order (first
    // argument first); pResult may be null.
    HRESULT InvokeHelper(DISPID dispid, WORD wFlags, VARIANT* rgArgs, UINT cArgs, VARIANT* pResult);

    // A keyboard message for the control's windows, offered to the control before
    // the dialog manager sees it. True when the control took it.
    virtual bool PreTranslateMessage(MSG* pMsg);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IOleClientSite
    STDMETHODIMP SaveObject() override;
    STDMETHODIMP GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    STDMETHODIMP GetContainer(IOleContainer** ppContainer) override;
    STDMETHODIMP ShowObject() override;
    STDMETHODIMP OnShowWindow(BOOL fShow) override;
    STDMETHODIMP RequestNewObjectLayout() override;

    // IOleWindow (of the in-place site and of the frame)
    STDMETHODIMP GetWindow(HWND* phwnd) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL fEnterMode) override;

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override;
    STDMETHODIMP OnInPlaceActivate() override;
    STDMETHODIMP OnUIActivate() override;
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                  LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    STDMETHODIMP Scroll(SIZE scrollExtant) override;
    STDMETHODIMP OnUIDeactivate(BOOL fUndoable) override;
    STDMETHODIMP OnInPlaceDeactivate() override;
    STDMETHODIMP DiscardUndoState() override;
    STDMETHODIMP DeactivateAndUndo() override;
    STDMETHODIMP OnPosRectChange(LPCRECT lprcPosRect) override;

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    STDMETHODIMP GetBorder(LPRECT lprectBorder) override;
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS pborderwidths) override;
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS pborderwidths) override;
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR pszObjName) override;
    STDMETHODIMP InsertMenus(HMENU hmenuShared, LPOLEMENUGROUPWIDTHS lpMenuWidths) override;
    STDMETHODIMP SetMenu(HMENU hmenuShared, HOLEMENU holemenu, HWND hwndActiveObject) override;
    STDMETHODIMP RemoveMenus(HMENU hmenuShared) override;
    STDMETHODIMP SetStatusText(LPCOLESTR pszStatusText) override;
    STDMETHODIMP EnableModeless(BOOL fEnable) override;
    STDMETHODIMP TranslateAccelerator(LPMSG lpmsg, WORD wID) override;

    // IOleControlSite
    STDMETHODIMP OnControlInfoChanged() override;
    STDMETHODIMP LockInPlaceActive(BOOL fLock) override;
    STDMETHODIMP GetExtendedControl(IDispatch** ppDisp) override;
    STDMETHODIMP TransformCoords(POINTL* pPtlHimetric, POINTF* pPtfContainer, DWORD dwFlags) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg, DWORD grfModifiers) override;
    STDMETHODIMP OnFocus(BOOL fGotFocus) override;
    STDMETHODIMP ShowPropertyFrame() override;

    // IDispatch: the ambient properties
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  protected:
    virtual ~COleControlSite();

    // Interfaces a derived site answers ahead of the site's own: a table ending with a
    // null iid; each pointer is an interface of this same object.
    struct InterfaceMapEntry {
        const IID* piid;
        IUnknown* pInterface;
    };
    virtual const InterfaceMapEntry* GetInterfaceMap() const { return nullptr; }

  private:
    // The sink of the control's default event interface: a separate COM object (it
    // answers the event interface's id as IDispatch), kept alive by the site.
    class CEventSink : public IDispatch {
      public:
        explicit CEventSink(COleControlSite* pSite) : m_pSite(pSite) {}
        IID m_iidEvents = IID_NULL;

        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
        STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                   DISPID* rgDispId) override;
        STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

      private:
        COleControlSite* m_pSite;
    };

    void ConnectEvents();
    void DisconnectEvents();
    void OnControlWindow();

    LONG m_cRef = 1;
    COleControlContainer* m_pCtrlCont;
    UINT m_nID = 0;
    RECT m_rect = {};
    HWND m_hWndCtrl = nullptr;
    bool m_bInPlaceActive = false;
    CComPtr<IOleObject> m_spObject;
    CComPtr<IOleInPlaceObject> m_spInPlaceObject;
    CComPtr<IOleInPlaceActiveObject> m_spActiveObject;
    CEventSink m_eventSink;
    CComPtr<IConnectionPoint> m_spEventPoint;
    DWORD m_dwEventCookie = 0;
};
