#include "shell/BrowserPageHost.h"

#include <exdispid.h>

#include "framework/Variant.h"
#include "shell/NewWindow.h"
#include "shell/PageOrigin.h"

namespace {

// The browser's BeforeNavigate2 arguments, last first: cancel flag, headers, post
// data, target frame, flags, URL, the navigating window.
const UINT kBeforeNavigate2Args = 7;
const UINT kUrlArg = 5;
const UINT kCancelArg = 0;
// NewWindow3's arguments, last first: URL, URL of the page asking, flags, cancel flag,
// the new window's place. NewWindow2's: cancel flag, the new window's place.
const UINT kNewWindow3Args = 5;
const UINT kNewWindow3UrlArg = 0;
const UINT kNewWindow3CancelArg = 3;
const UINT kNewWindow2Args = 2;
const UINT kNewWindow2CancelArg = 0;

const VARIANT* Deref(const VARIANT& v)
{
    if (V_VT(&v) == (VT_VARIANT | VT_BYREF))
        return V_VARIANTREF(&v);
    return &v;
}

bool Cancel(const VARIANT& cancel)
{
    if (V_VT(&cancel) != (VT_BOOL | VT_BYREF) || !V_BOOLREF(&cancel))
        return false;
    *V_BOOLREF(&cancel) = VARIANT_TRUE;
    return true;
}

} // namespace

CBrowserPageHost::~CBrowserPageHost()
{
    Detach();
}

bool CBrowserPageHost::Attach(HWND hDialog, int nControlId, INavigationSink* pSink)
{
    Detach();
    m_hHost = GetDlgItem(hDialog, nControlId);
    if (!m_hHost)
        return false;
    m_pSink = pSink;
    try {
        m_pContainer = std::make_unique<COleControlContainer>(m_hHost, static_cast<CControlEventSink*>(this));
    } catch (...) {
        return false;
    }
    RECT rc = {};
    GetClientRect(m_hHost, &rc);
    return m_browser.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rc, m_pContainer.get(),
                            static_cast<UINT>(nControlId));
}

void CBrowserPageHost::Place(const RECT& rc)
{
    if (!m_hHost)
        return;
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    SetWindowPos(m_hHost, HWND_TOP, rc.left, rc.top, cx, cy, 0);
    m_browser.SetWindowPos(HWND_TOP, 0, 0, cx, cy, 0);
}

bool CBrowserPageHost::Navigate(const CString& strUrl)
{
    try {
        CVariant url;
        url.SetAnsiText(strUrl);
        CVariant flags, target, postData, headers;
        return SUCCEEDED(
            m_browser.Navigate2(url.Get(), flags.Get(), target.Get(), postData.Get(), headers.Get()));
    } catch (...) {
        return false;
    }
}

bool CBrowserPageHost::BindDocument()
{
    CComPtr<IDispatch> spDoc = GetPageDocument();
    if (spDoc && !IsOwnPageDocument(spDoc))
        return false;
    return m_js.SetDocument(spDoc);
}

bool CBrowserPageHost::CallPageFunction(const CString& strName, const CStringArray& args)
{
    return m_js.CallJScript(strName, args);
}

void CBrowserPageHost::Detach()
{
    m_js.ReleaseDocument();
    m_browser.Detach();
    m_pContainer.reset(); // closes the browser control
    m_hHost = nullptr;
    m_pSink = nullptr;
}

CComPtr<IDispatch> CBrowserPageHost::GetPageDocument()
{
    return m_browser.GetDocument();
}

void CBrowserPageHost::OnControlEvent(UINT, DISPID dispid, DISPPARAMS* pParams)
{
    if (dispid == DISPID_BEFORENAVIGATE2)
        OnBeforeNavigate2(pParams);
    else if (dispid == DISPID_NEWWINDOW3)
        OnNewWindow3(pParams);
    else if (dispid == DISPID_NEWWINDOW2)
        OnNewWindow2(pParams);
}

// No window of the embedded browser opens; the address alone may go to the user's
// browser (shell/NewWindow.h).
void CBrowserPageHost::OnNewWindow3(DISPPARAMS* pParams)
{
    if (!pParams || pParams->cArgs != kNewWindow3Args || !pParams->rgvarg ||
        !Cancel(pParams->rgvarg[kNewWindow3CancelArg]))
        return;
    const VARIANT* pUrl = Deref(pParams->rgvarg[kNewWindow3UrlArg]);
    if (pUrl && V_VT(pUrl) == VT_BSTR && V_BSTR(pUrl))
        OnNewWindowRequest(V_BSTR(pUrl));
}

void CBrowserPageHost::OnNewWindow2(DISPPARAMS* pParams)
{
    if (pParams && pParams->cArgs == kNewWindow2Args && pParams->rgvarg)
        Cancel(pParams->rgvarg[kNewWindow2CancelArg]);
}

// For every navigation, the top page's and each frame's: the dialog's rules first (the
// bank-side page, the busy refusal); then nothing but the program's own pages shows.
void CBrowserPageHost::OnBeforeNavigate2(DISPPARAMS* pParams)
{
    if (!pParams || pParams->cArgs != kBeforeNavigate2Args || !pParams->rgvarg)
        return;
    const VARIANT* pUrl = Deref(pParams->rgvarg[kUrlArg]);
    const VARIANT& cancel = pParams->rgvarg[kCancelArg];
    if (V_VT(&cancel) != (VT_BOOL | VT_BYREF) || !V_BOOLREF(&cancel))
        return;
    const wchar_t* pszUrl = (pUrl && V_VT(pUrl) == VT_BSTR && V_BSTR(pUrl)) ? V_BSTR(pUrl) : L"";

    bool bCancel = m_pSink && m_pSink->OnBeforeNavigate2(pszUrl);
    if (!bCancel && !IsAllowedNavigation(pszUrl))
        bCancel = true;
    if (bCancel)
        *V_BOOLREF(&cancel) = VARIANT_TRUE;
}
