/*
 * Drives a browser control through the site a container creates for it. Create keeps the site and
 * its window handle, the other calls go through that site, and Detach drops both without closing
 * anything. Without a site, calls fail or return null.
 */
#include "shell/Webbrowser.h"

#include "framework/OleControlContainer.h"
#include "framework/OleControlSite.h"
#include "framework/Variant.h"

const CLSID& CWebbrowser::GetClsid()
{
    static const CLSID clsid = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
    return clsid;
}

bool CWebbrowser::Create(const char*, const char*, DWORD dwStyle, const RECT& rect,
                         COleControlContainer* pContainer, UINT nID, void*)
{
    // Refused while a site is held, so the first control is not lost track of; Detach makes it
    // possible again.
    if (!pContainer || m_pCtrlSite)
        return false;
    m_pCtrlSite = pContainer->CreateControl(GetClsid(), nID, rect, dwStyle);
    m_hWnd = m_pCtrlSite ? m_pCtrlSite->GetHwnd() : nullptr;
    return m_pCtrlSite != nullptr;
}

void CWebbrowser::Detach()
{
    m_pCtrlSite = nullptr;
    m_hWnd = nullptr;
}

HRESULT CWebbrowser::Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                               VARIANT* Headers)
{
    if (!m_pCtrlSite)
        return E_UNEXPECTED;
    VARIANT* given[5] = {URL, Flags, TargetFrameName, PostData, Headers};
    VARIANT args[5];
    for (int i = 0; i < 5; ++i) {
        VariantInit(&args[i]);
        if (given[i]) {
            // Only points at the caller's VARIANT, which must stay alive during the call; args
            // owns nothing, so it needs no VariantClear.
            V_VT(&args[i]) = VT_VARIANT | VT_BYREF;
            V_VARIANTREF(&args[i]) = given[i];
        } else {
            V_VT(&args[i]) = VT_ERROR; // an optional argument left out
            V_ERROR(&args[i]) = DISP_E_PARAMNOTFOUND;
        }
    }
    return m_pCtrlSite->InvokeHelper(kNavigate2DispId, DISPATCH_METHOD, args, 5, nullptr);
}

CComPtr<IDispatch> CWebbrowser::GetDocument() const
{
    CComPtr<IDispatch> spDoc;
    if (!m_pCtrlSite)
        return spDoc;
    CVariant doc;
    // The union holds an IDispatch pointer only under VT_DISPATCH, so any other answer, such as
    // VT_EMPTY, gives null.
    if (SUCCEEDED(m_pCtrlSite->InvokeHelper(kDocumentDispId, DISPATCH_PROPERTYGET, nullptr, 0, doc.Get())) &&
        doc.Type() == VT_DISPATCH)
        spDoc = V_DISPATCH(doc.Get());
    return spDoc;
}

bool CWebbrowser::SetWindowPos(HWND hWndAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    return m_pCtrlSite && m_pCtrlSite->SetWindowPos(hWndAfter, x, y, cx, cy, nFlags);
}
