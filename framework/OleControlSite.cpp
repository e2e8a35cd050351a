#include "framework/ExcepInfo.h"
#include "framework/OleControlSite.h"

#include <olectl.h>

#include <vector>

#include "framework/OleControlContainer.h"

namespace {

// Control extents are in HIMETRIC (0.01 mm); the container thinks in pixels.
SIZEL PixelsToHimetric(LONG cx, LONG cy)
{
    HDC hdc = GetDC(nullptr);
    const int dpiX = hdc ? GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    const int dpiY = hdc ? GetDeviceCaps(hdc, LOGPIXELSY) : 96;
    if (hdc)
        ReleaseDC(nullptr, hdc);
    return SIZEL{MulDiv(cx, 2540, dpiX ? dpiX : 96), MulDiv(cy, 2540, dpiY ? dpiY : 96)};
}

void SetAmbientBool(VARIANT* pv, bool b)
{
    V_VT(pv) = VT_BOOL;
    V_BOOL(pv) = b ? VARIANT_TRUE : VARIANT_FALSE;
}

// The site's dispatch objects carry no type information and know no names.
HRESULT NoTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT NoTypeInfo(ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT NoNames(UINT cNames, DISPID* rgDispId)
{
    for (UINT i = 0; rgDispId && i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

} // namespace

COleControlSite::COleControlSite(COleControlContainer* pCtrlCont) : m_pCtrlCont(pCtrlCont), m_eventSink(this)
{
}

COleControlSite::~COleControlSite()
{
    DestroyControl();
}

HRESULT COleControlSite::CreateControl(REFCLSID clsid, UINT nID, const RECT& rect, DWORD dwStyle)
{
    if (!m_pCtrlCont || m_spObject)
        return E_UNEXPECTED;
    m_nID = nID;
    m_rect = rect;

    HRESULT hr = m_spObject.CoCreateInstance(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
    if (FAILED(hr))
        return hr;

    DWORD dwMisc = 0;
    m_spObject->GetMiscStatus(DVASPECT_CONTENT, &dwMisc);
    const bool bSiteFirst = (dwMisc & OLEMISC_SETCLIENTSITEFIRST) != 0;
    if (bSiteFirst)
        m_spObject->SetClientSite(this);

    CComPtr<IPersistStreamInit> spInit;
    if (SUCCEEDED(m_spObject.QueryInterface(spInit)))
        spInit->InitNew();
    if (!bSiteFirst)
        m_spObject->SetClientSite(this);

    SIZEL extent = PixelsToHimetric(rect.right - rect.left, rect.bottom - rect.top);
    m_spObject->SetExtent(DVASPECT_CONTENT, &extent);

    ConnectEvents();

    RECT rcPos = m_rect;
    hr = m_spObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0,
                            m_pCtrlCont->GetHwnd(), &rcPos);
    if (FAILED(hr)) {
        DestroyControl();
        return hr;
    }
    OnControlWindow();
    if (!m_hWndCtrl) {
        DestroyControl();
        return E_FAIL;
    }
    ShowWindow(m_hWndCtrl, (dwStyle & WS_VISIBLE) ? SW_SHOWNA : SW_HIDE);
    return S_OK;
}

// The control's window carries the control id, so that the dialog finds it like any
// other child.
void COleControlSite::OnControlWindow()
{
    if (!m_spInPlaceObject)
        m_spObject.QueryInterface(m_spInPlaceObject);
    HWND hWnd = nullptr;
    if (m_spInPlaceObject && SUCCEEDED(m_spInPlaceObject->GetWindow(&hWnd)) && hWnd) {
        m_hWndCtrl = hWnd;
        SetWindowLongPtrA(hWnd, GWLP_ID, static_cast<LONG_PTR>(m_nID));
    }
}

void COleControlSite::DestroyControl()
{
    DisconnectEvents();
    if (CComPtr<IOleInPlaceObject> spInPlace = m_spInPlaceObject)
        spInPlace->InPlaceDeactivate();
    m_spInPlaceObject.Release();
    m_spActiveObject.Release();
    if (CComPtr<IOleObject> spObject = m_spObject) {
        m_spObject.Release();
        spObject->Close(OLECLOSE_NOSAVE);
        spObject->SetClientSite(nullptr);
    }
    m_hWndCtrl = nullptr;
    m_bInPlaceActive = false;
    m_pCtrlCont = nullptr;
}

void COleControlSite::ConnectEvents()
{
    CComPtr<IProvideClassInfo2> spClassInfo;
    IID iid = IID_NULL;
    if (FAILED(m_spObject.QueryInterface(spClassInfo)) ||
        FAILED(spClassInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid)))
        return;
    CComPtr<IConnectionPointContainer> spContainer;
    CComPtr<IConnectionPoint> spPoint;
    if (FAILED(m_spObject.QueryInterface(spContainer)) ||
        FAILED(spContainer->FindConnectionPoint(iid, spPoint.Receive())))
        return;
    m_eventSink.m_iidEvents = iid;
    DWORD dwCookie = 0;
    if (SUCCEEDED(spPoint->Advise(&m_eventSink, &dwCookie))) {
        m_spEventPoint = spPoint;
        m_dwEventCookie = dwCookie;
    }
}

void COleControlSite::DisconnectEvents()
{
    if (CComPtr<IConnectionPoint> spPoint = m_spEventPoint) {
        m_spEventPoint.Release();
        spPoint->Unadvise(m_dwEventCookie);
        m_dwEventCookie = 0;
    }
}

bool COleControlSite::SetWindowPos(HWND hWndAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    RECT rc = m_rect;
    if (!(nFlags & SWP_NOMOVE)) {
        OffsetRect(&rc, x - rc.left, y - rc.top);
    }
    if (!(nFlags & SWP_NOSIZE)) {
        rc.right = rc.left + cx;
        rc.bottom = rc.top + cy;
    }
    if (!EqualRect(&rc, &m_rect)) {
        m_rect = rc;
        if (m_spObject) {
            SIZEL extent = PixelsToHimetric(rc.right - rc.left, rc.bottom - rc.top);
            m_spObject->SetExtent(DVASPECT_CONTENT, &extent);
        }
        if (m_spInPlaceObject)
            m_spInPlaceObject->SetObjectRects(&m_rect, &m_rect);
    }
    if (!m_hWndCtrl)
        return false;
    // The control placed its window itself; what is left is the order and showing.
    return ::SetWindowPos(m_hWndCtrl, hWndAfter, 0, 0, 0, 0, nFlags | SWP_NOMOVE | SWP_NOSIZE) != FALSE;
}

HRESULT COleControlSite::InvokeHelper(DISPID dispid, WORD wFlags, VARIANT* rgArgs, UINT cArgs,
                                      VARIANT* pResult)
{
    try {
        CComPtr<IDispatch> spDisp;
        HRESULT hr = m_spObject.QueryInterface(spDisp);
        if (FAILED(hr))
            return hr;
        // Automation takes the arguments last first.
        std::vector<VARIANT> reversed(rgArgs, rgArgs + cArgs);
        for (UINT i = 0; i < cArgs; ++i)
            reversed[i] = rgArgs[cArgs - 1 - i];
        DISPID dispidPut = DISPID_PROPERTYPUT;
        DISPPARAMS params = {cArgs ? reversed.data() : nullptr, nullptr, cArgs, 0};
        if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            params.rgdispidNamedArgs = &dispidPut;
            params.cNamedArgs = 1;
        }
        CExcepInfo excep;
        UINT uArgErr = 0;
        if (pResult)
            VariantInit(pResult);
        return spDisp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &params, pResult, excep.Get(),
                              &uArgErr);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

bool COleControlSite::PreTranslateMessage(MSG* pMsg)
{
    if (!pMsg || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST || !m_hWndCtrl)
        return false;
    if (pMsg->hwnd != m_hWndCtrl && !IsChild(m_hWndCtrl, pMsg->hwnd))
        return false;
    CComPtr<IOleInPlaceActiveObject> spActive = m_spActiveObject;
    if (!spActive)
        m_spObject.QueryInterface(spActive);
    return spActive && spActive->TranslateAccelerator(pMsg) == S_OK;
}

// IUnknown

STDMETHODIMP COleControlSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (const InterfaceMapEntry* pEntry = GetInterfaceMap()) {
        for (; pEntry->piid; ++pEntry) {
            if (IsEqualIID(riid, *pEntry->piid)) {
                *ppv = pEntry->pInterface;
                AddRef();
                return S_OK;
            }
        }
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
        *ppv = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite))
        *ppv = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceUIWindow) || IsEqualIID(riid, IID_IOleInPlaceFrame))
        *ppv = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(riid, IID_IOleControlSite))
        *ppv = static_cast<IOleControlSite*>(this);
    else if (IsEqualIID(riid, IID_IDispatch))
        *ppv = static_cast<IDispatch*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) COleControlSite::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) COleControlSite::Release()
{
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// IOleClientSite

STDMETHODIMP COleControlSite::SaveObject()
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::GetContainer(IOleContainer** ppContainer)
{
    if (ppContainer)
        *ppContainer = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP COleControlSite::ShowObject()
{
    return S_OK;
}

STDMETHODIMP COleControlSite::OnShowWindow(BOOL)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::RequestNewObjectLayout()
{
    return E_NOTIMPL;
}

// IOleWindow

STDMETHODIMP COleControlSite::GetWindow(HWND* phwnd)
{
    if (!phwnd)
        return E_POINTER;
    *phwnd = m_pCtrlCont ? m_pCtrlCont->GetHwnd() : nullptr;
    return *phwnd ? S_OK : E_FAIL;
}

STDMETHODIMP COleControlSite::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}

// IOleInPlaceSite

STDMETHODIMP COleControlSite::CanInPlaceActivate()
{
    return m_pCtrlCont ? S_OK : S_FALSE;
}

STDMETHODIMP COleControlSite::OnInPlaceActivate()
{
    m_bInPlaceActive = true;
    if (!m_spInPlaceObject)
        m_spObject.QueryInterface(m_spInPlaceObject);
    return S_OK;
}

STDMETHODIMP COleControlSite::OnUIActivate()
{
    return S_OK;
}

STDMETHODIMP COleControlSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                               LPRECT lprcPosRect, LPRECT lprcClipRect,
                                               LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect)
        return E_POINTER;
    *ppFrame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *ppDoc = nullptr;
    *lprcPosRect = m_rect;
    *lprcClipRect = m_rect;
    if (lpFrameInfo) {
        // cb is the caller's.
        lpFrameInfo->fMDIApp = FALSE;
        lpFrameInfo->hwndFrame = m_pCtrlCont ? m_pCtrlCont->GetHwnd() : nullptr;
        lpFrameInfo->haccel = nullptr;
        lpFrameInfo->cAccelEntries = 0;
    }
    return S_OK;
}

STDMETHODIMP COleControlSite::Scroll(SIZE)
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::OnUIDeactivate(BOOL)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::OnInPlaceDeactivate()
{
    m_bInPlaceActive = false;
    m_spInPlaceObject.Release();
    return S_OK;
}

STDMETHODIMP COleControlSite::DiscardUndoState()
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::DeactivateAndUndo()
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::OnPosRectChange(LPCRECT lprcPosRect)
{
    if (!lprcPosRect)
        return E_POINTER;
    m_rect = *lprcPosRect;
    if (m_spInPlaceObject)
        m_spInPlaceObject->SetObjectRects(&m_rect, &m_rect);
    return S_OK;
}

// IOleInPlaceUIWindow / IOleInPlaceFrame: the control gets no tool space and no menus.

STDMETHODIMP COleControlSite::GetBorder(LPRECT)
{
    return INPLACE_E_NOTOOLSPACE;
}

STDMETHODIMP COleControlSite::RequestBorderSpace(LPCBORDERWIDTHS)
{
    return INPLACE_E_NOTOOLSPACE;
}

STDMETHODIMP COleControlSite::SetBorderSpace(LPCBORDERWIDTHS)
{
    return OLE_E_INVALIDRECT;
}

STDMETHODIMP COleControlSite::SetActiveObject(IOleInPlaceActiveObject* pActiveObject, LPCOLESTR)
{
    m_spActiveObject = pActiveObject;
    return S_OK;
}

STDMETHODIMP COleControlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS)
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::SetMenu(HMENU, HOLEMENU, HWND)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::RemoveMenus(HMENU)
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::SetStatusText(LPCOLESTR)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::EnableModeless(BOOL)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::TranslateAccelerator(LPMSG, WORD)
{
    return S_FALSE;
}

// IOleControlSite

STDMETHODIMP COleControlSite::OnControlInfoChanged()
{
    return S_OK;
}

STDMETHODIMP COleControlSite::LockInPlaceActive(BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::GetExtendedControl(IDispatch** ppDisp)
{
    if (ppDisp)
        *ppDisp = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::TransformCoords(POINTL*, POINTF*, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP COleControlSite::TranslateAccelerator(MSG*, DWORD)
{
    return S_FALSE;
}

STDMETHODIMP COleControlSite::OnFocus(BOOL)
{
    return S_OK;
}

STDMETHODIMP COleControlSite::ShowPropertyFrame()
{
    return E_NOTIMPL;
}

// IDispatch: ambient properties. The control runs in user mode, with no design-time
// decoration; anything else is the control's own default.

STDMETHODIMP COleControlSite::GetTypeInfoCount(UINT* pctinfo)
{
    return NoTypeInfoCount(pctinfo);
}

STDMETHODIMP COleControlSite::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    return NoTypeInfo(ppTInfo);
}

STDMETHODIMP COleControlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId)
{
    return NoNames(cNames, rgDispId);
}

STDMETHODIMP COleControlSite::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT*)
{
    if (!(wFlags & DISPATCH_PROPERTYGET) || !pVarResult)
        return DISP_E_MEMBERNOTFOUND;
    VariantInit(pVarResult);
    switch (dispIdMember) {
    case DISPID_AMBIENT_USERMODE:
        SetAmbientBool(pVarResult, true);
        return S_OK;
    case DISPID_AMBIENT_UIDEAD:
    case DISPID_AMBIENT_SHOWHATCHING:
    case DISPID_AMBIENT_SHOWGRABHANDLES:
    case DISPID_AMBIENT_DISPLAYASDEFAULT:
    case DISPID_AMBIENT_MESSAGEREFLECT:
        SetAmbientBool(pVarResult, false);
        return S_OK;
    case DISPID_AMBIENT_LOCALEID:
        V_VT(pVarResult) = VT_I4;
        V_I4(pVarResult) = static_cast<LONG>(GetUserDefaultLCID());
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// The event sink

STDMETHODIMP COleControlSite::CEventSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, m_iidEvents))
        return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) COleControlSite::CEventSink::AddRef()
{
    return m_pSite->AddRef();
}

STDMETHODIMP_(ULONG) COleControlSite::CEventSink::Release()
{
    return m_pSite->Release();
}

STDMETHODIMP COleControlSite::CEventSink::GetTypeInfoCount(UINT* pctinfo)
{
    return NoTypeInfoCount(pctinfo);
}

STDMETHODIMP COleControlSite::CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    return NoTypeInfo(ppTInfo);
}

STDMETHODIMP COleControlSite::CEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID,
                                                        DISPID* rgDispId)
{
    return NoNames(cNames, rgDispId);
}

STDMETHODIMP COleControlSite::CEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD,
                                                 DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                                                 UINT*)
{
    if (pVarResult)
        VariantInit(pVarResult);
    COleControlContainer* pContainer = m_pSite->m_pCtrlCont;
    if (!pContainer)
        return S_OK;
    // Keep the site alive while the handler runs: it may close the window.
    CComPtr<IOleClientSite> spHold(m_pSite);
    try {
        pContainer->OnEvent(m_pSite->m_nID, dispIdMember, pDispParams);
    } catch (...) {
    }
    return S_OK;
}
