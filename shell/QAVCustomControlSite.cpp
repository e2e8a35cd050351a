/*
 * Answers the browser's questions about how a hosted page may behave, and shows the messages that
 * its scripts raise. Two small objects inside the site implement the document-host interfaces and
 * forward identity and reference counting to it, so a reference taken on either one counts for the
 * whole site. The constructor enters both in the interface map, which the site's base reads
 * through GetInterfaceMap. The only state they share is the external object, fixed at construction
 * and handed to the page on request.
 */
#include "shell/QAVCustomControlSite.h"

#include "framework/MessageBox.h"
#include "framework/Variant.h"

const char kPageMessageCaption[] = "My Title";

namespace {

// The key-state calls report "down" in the top bit and use the low bit for other things. So 0x8001
// and 0x8000 count as down, while 0x0001, a toggled key that is now up, does not. The cast to
// unsigned keeps sign extension out of the test.
bool IsDown(SHORT nState)
{
    return (static_cast<USHORT>(nState) & 0x8000) != 0;
}

} // namespace

// Both inner objects keep a plain pointer to the site and take no reference, since a counted one
// would keep the site alive for ever. The map holds the addresses of these members, so it is valid
// only for this very object, and the null pair marks its end.
CQAVCustomControlSite::CQAVCustomControlSite(COleControlContainer* pCtrlCont, IDispatch* pExternal)
    : COleControlSite(pCtrlCont), m_pExternal(pExternal), m_xDocHostShowUI(this),
      m_xDocHostUIHandler(this), m_interfaceMap{{&__uuidof(IDocHostShowUI), &m_xDocHostShowUI},
                                                {&__uuidof(IDocHostUIHandler), &m_xDocHostUIHandler},
                                                {nullptr, nullptr}}
{
}

// IDocHostShowUI

STDMETHODIMP CQAVCustomControlSite::XDocHostShowUI::QueryInterface(REFIID riid, void** ppv)
{
    return m_pThis->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CQAVCustomControlSite::XDocHostShowUI::AddRef()
{
    return m_pThis->AddRef();
}

STDMETHODIMP_(ULONG) CQAVCustomControlSite::XDocHostShowUI::Release()
{
    return m_pThis->Release();
}

// Script alerts and confirmations: the program's own message box, so the button
// pressed goes back to the script and the browser shows nothing of its own.
STDMETHODIMP CQAVCustomControlSite::XDocHostShowUI::ShowMessage(HWND hwnd, LPOLESTR lpstrText, LPOLESTR,
                                                                DWORD dwType, LPOLESTR, DWORD,
                                                                LRESULT* plResult)
{
    // No C++ exception may cross a COM call, so whatever the conversion or the message box throws
    // becomes one error code. The page's own caption and help arguments are ignored, while dwType
    // passes through and so keeps the buttons the script asked for.
    try {
        const int nButton =
            QAVMessageBox(hwnd, NarrowFromWide(lpstrText, CP_THREAD_ACP), kPageMessageCaption, dwType);
        if (plResult)
            *plResult = nButton;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CQAVCustomControlSite::XDocHostShowUI::ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*)
{
    return S_OK;
}

// IDocHostUIHandler

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::QueryInterface(REFIID riid, void** ppv)
{
    return m_pThis->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CQAVCustomControlSite::XDocHostUIHandler::AddRef()
{
    return m_pThis->AddRef();
}

STDMETHODIMP_(ULONG) CQAVCustomControlSite::XDocHostUIHandler::Release()
{
    return m_pThis->Release();
}

// Taken: no context menu anywhere in the pages.
STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*)
{
    // S_OK tells the browser that the host has dealt with the menu; S_FALSE would bring up the
    // browser's own.
    return S_OK;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    // Only these two fields are written; the rest of the structure stays as the caller filled it.
    pInfo->dwFlags = kDocHostFlags;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

// The host shows its own user interface: the browser adds no menus or tool bars.
STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::ShowUI(DWORD, IOleInPlaceActiveObject*,
                                                              IOleCommandTarget*, IOleInPlaceFrame*,
                                                              IOleInPlaceUIWindow*)
{
    return S_OK;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::HideUI()
{
    return S_OK;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::UpdateUI()
{
    return S_OK;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::EnableModeless(BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::OnDocWindowActivate(BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::OnFrameWindowActivate(BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return E_NOTIMPL;
}

// Ctrl+O (open), Ctrl+P (print) and Ctrl+N (new window) are taken from the browser;
// every other key keeps its browser meaning.
STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::TranslateAccelerator(LPMSG lpMsg, const GUID*, DWORD)
{
    // S_FALSE means "not handled" and lets the browser process the key, so a null message, a key
    // release and a key without Ctrl all go on unchanged.
    if (!lpMsg || lpMsg->message != WM_KEYDOWN || !IsDown(GetKeyState(VK_CONTROL)))
        return S_FALSE;
    // S_OK swallows the key. The letters are tested by the keyboard's state at this moment, not by
    // the key code in the message.
    if (IsDown(GetAsyncKeyState('O')) || IsDown(GetAsyncKeyState('P')) || IsDown(GetAsyncKeyState('N')))
        return S_OK;
    return S_FALSE;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::GetOptionKeyPath(LPOLESTR* pchKey, DWORD)
{
    if (pchKey)
        *pchKey = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::GetDropTarget(IDropTarget*, IDropTarget** ppDropTarget)
{
    // The out pointer is cleared even though the call is refused, so the caller never finds an
    // undefined pointer in it.
    if (ppDropTarget)
        *ppDropTarget = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::GetExternal(IDispatch** ppDispatch)
{
    if (!ppDispatch)
        return E_POINTER;
    *ppDispatch = m_pThis->m_pExternal;
    // Without an external object the page simply gets none. Otherwise the reference added below
    // belongs to the caller, who releases it under the COM rules.
    if (!*ppDispatch)
        return E_NOTIMPL;
    (*ppDispatch)->AddRef();
    return S_OK;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut)
{
    if (ppchURLOut)
        *ppchURLOut = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CQAVCustomControlSite::XDocHostUIHandler::FilterDataObject(IDataObject*, IDataObject** ppDORet)
{
    if (ppDORet)
        *ppDORet = nullptr;
    return E_NOTIMPL;
}
