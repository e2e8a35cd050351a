/*
 * Plays a browser page by running the system's JScript engine behind a handful of COM objects.
 * Create starts the engine, which asks the script site for the name `window` and gets an
 * automation object that yields `external`; Eval and Exec then feed more code to the same engine.
 * Frames are further documents of this kind, reached through a collection and a small window
 * object. The document, its site and its window are tied together until Close, which ends the
 * engine first and then cuts the links between them.
 */
#include "tests/doubles/FakeHtmlDocument.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <initializer_list>

namespace {

// The QueryInterface of an object with one interface pointer: pThis for any of iids.
template <class I> HRESULT QueryOne(I* pThis, REFIID riid, void** ppv, std::initializer_list<const IID*> iids)
{
    // pThis must already be cast to the interface being handed out, since that same pointer is
    // returned for every listed id. The result is nulled before the search, so a caller never sees
    // a stale pointer after E_NOINTERFACE.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const IID* pIid : iids) {
        if (IsEqualIID(riid, *pIid)) {
            *ppv = pThis;
            pThis->AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// The window of a frame: all it plays is its document.
class CFrameWindow : public CRefCounted<CHtmlWindow2Stub> {
  public:
    explicit CFrameWindow(IHTMLDocument2* pDoc) : m_spDoc(pDoc) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOne(static_cast<IHTMLWindow2*>(this), riid, ppv,
                        {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLFramesCollection2, &IID_IHTMLWindow2});
    }
    STDMETHODIMP get_document(IHTMLDocument2** p) override
    {
        if (!p)
            return E_POINTER;
        *p = m_spDoc;
        // The caller receives a reference of its own and must release it; a frame without a
        // document gives null with S_OK.
        if (*p)
            (*p)->AddRef();
        return S_OK;
    }

  private:
    CComPtr<IHTMLDocument2> m_spDoc;
};

} // namespace

// The script's `window`: an automation object whose one property is `external`.
class CFakeHtmlDocument::CWindow : public CRefCounted<IDispatch> {
  public:
    explicit CWindow(IDispatch* pExternal) : m_spExternal(pExternal) {}
    // Lets go of `external` even if someone still holds the window. From then on the property
    // reads as a null object, not as an error.
    void Drop() { m_spExternal.Release(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOne(static_cast<IDispatch*>(this), riid, ppv, {&IID_IUnknown, &IID_IDispatch});
    }
    STDMETHODIMP GetTypeInfoCount(UINT* p) override
    {
        if (p)
            *p = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        HRESULT hr = S_OK;
        // Every name is looked up even after a miss, as COM expects: "external" and "x" together
        // give the ids 1 and DISPID_UNKNOWN, and the call as a whole returns DISP_E_UNKNOWNNAME.
        for (UINT i = 0; i < cNames; ++i) {
            if (wcscmp(rgszNames[i], L"external") == 0) {
                rgDispId[i] = kExternal;
            } else {
                rgDispId[i] = DISPID_UNKNOWN;
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pResult, EXCEPINFO*,
                        UINT*) override
    {
        // The flags are a bit mask, and a script engine may ask for a property and a method call
        // at once, so the bit is tested rather than the whole value compared. Writing to the
        // property is refused.
        if (dispid != kExternal || !(wFlags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (pResult) {
            VariantInit(pResult);
            V_VT(pResult) = VT_DISPATCH;
            V_DISPATCH(pResult) = m_spExternal;
            if (m_spExternal)
                m_spExternal->AddRef();
        }
        return S_OK;
    }

  private:
    static const DISPID kExternal = 1;
    CComPtr<IDispatch> m_spExternal;
};

// Points back to the document with a plain pointer, because the document owns the site and a
// counted reference would keep both alive forever. Drop clears that pointer, so an error reported
// late cannot reach a document that is gone.
class CFakeHtmlDocument::CScriptSite : public CRefCounted<IActiveScriptSite> {
  public:
    CScriptSite(CFakeHtmlDocument* pDoc, CWindow* pWindow) : m_pDoc(pDoc), m_spWindow(pWindow) {}
    void Drop()
    {
        m_pDoc = nullptr;
        m_spWindow.Release();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOne(static_cast<IActiveScriptSite*>(this), riid, ppv,
                        {&IID_IUnknown, &IID_IActiveScriptSite});
    }
    STDMETHODIMP GetLCID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem,
                             ITypeInfo** ppti) override
    {
        // Both results are cleared before any check, so a failed lookup leaves no stray pointers.
        // A request for type information alone succeeds with a null result.
        if (ppti)
            *ppti = nullptr;
        if (ppiunkItem)
            *ppiunkItem = nullptr;
        if (!pstrName || wcscmp(pstrName, L"window") != 0 || !m_spWindow)
            return TYPE_E_ELEMENTNOTFOUND;
        if ((dwReturnMask & SCRIPTINFO_IUNKNOWN) && ppiunkItem) {
            *ppiunkItem = static_cast<IDispatch*>(m_spWindow.Get());
            (*ppiunkItem)->AddRef();
        }
        return S_OK;
    }
    STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
    STDMETHODIMP OnScriptError(IActiveScriptError* pError) override
    {
        EXCEPINFO info = {};
        // GetExceptionInfo hands over strings that the caller must free. The description is copied
        // first, and the frees run on every path because SysFreeString accepts null.
        if (pError && SUCCEEDED(pError->GetExceptionInfo(&info)) && m_pDoc)
            m_pDoc->m_strLastError = info.bstrDescription ? info.bstrDescription : L"(script error)";
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        return S_OK;
    }
    STDMETHODIMP OnEnterScript() override { return S_OK; }
    STDMETHODIMP OnLeaveScript() override { return S_OK; }

  private:
    CFakeHtmlDocument* m_pDoc;
    CComPtr<CWindow> m_spWindow;
};

// The document's frames, found by name.
class CFakeHtmlDocument::CFrames : public CRefCounted<CDispatchStub<IHTMLFramesCollection2>> {
  public:
    // Holds the document, so a collection the caller keeps stays usable. This makes no lasting
    // cycle, since the document does not store the collections it hands out.
    explicit CFrames(CFakeHtmlDocument* pDoc) : m_spDoc(pDoc) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOne(static_cast<IHTMLFramesCollection2*>(this), riid, ppv,
                        {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLFramesCollection2});
    }
    STDMETHODIMP item(VARIANT* pvarIndex, VARIANT* pvarResult) override
    {
        if (!pvarIndex || !pvarResult)
            return E_POINTER;
        VariantInit(pvarResult);
        // Frames are found by name only; a numeric index is refused.
        if (V_VT(pvarIndex) != VT_BSTR || !V_BSTR(pvarIndex))
            return E_INVALIDARG;
        for (auto& frame : m_spDoc->m_frames) {
            // The comparison is exact, including letter case, and of two frames with the same name
            // the first one added is found.
            if (frame.first == V_BSTR(pvarIndex)) {
                V_VT(pvarResult) = VT_DISPATCH;
                // A new object starts with a count of one, and that reference passes to the
                // caller, so no AddRef is needed here.
                V_DISPATCH(pvarResult) = new CFrameWindow(frame.second);
                return S_OK;
            }
        }
        return DISP_E_MEMBERNOTFOUND; // what the browser answers for an unknown name
    }
    STDMETHODIMP get_length(LONG* p) override
    {
        if (!p)
            return E_POINTER;
        *p = static_cast<LONG>(m_spDoc->m_frames.size());
        return S_OK;
    }

  private:
    CComPtr<CFakeHtmlDocument> m_spDoc;
};

CComPtr<CFakeHtmlDocument> CFakeHtmlDocument::Create(const wchar_t* pszUrl, const wchar_t* pszScript,
                                                     IDispatch* pExternal, Variant variant)
{
    CComPtr<CFakeHtmlDocument> spDoc;
    // Attach takes over the count of one the object is born with; adding another would keep the
    // document from ever being deleted.
    spDoc.Attach(new CFakeHtmlDocument(pszUrl, variant));
    if (!spDoc->Start(pszScript, pExternal)) {
        // This marks the test as failed but does not stop it, so the caller still has to check for
        // null.
        ADD_FAILURE() << "script engine: "
                      << std::string(spDoc->m_strLastError.begin(), spDoc->m_strLastError.end());
        spDoc->Close();
        return CComPtr<CFakeHtmlDocument>();
    }
    return spDoc;
}

bool CFakeHtmlDocument::Start(const wchar_t* pszScript, IDispatch* pExternal)
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"JScript", &clsid)) || FAILED(m_spEngine.CoCreateInstance(clsid)) ||
        FAILED(m_spEngine.QueryInterface(m_spParse))) {
        m_strLastError = L"no JScript engine";
        return false;
    }
    // The window and the site are held by plain pointers that own their first reference; Close
    // gives it back.
    m_pWindow = new CWindow(pExternal);
    m_pSite = new CScriptSite(this, m_pWindow);
    // The engine needs its site before it is told about `window`, because it asks the site for the
    // object behind that name. The item is visible but its members are not made global, so a
    // script must write window.external.
    if (FAILED(m_spEngine->SetScriptSite(m_pSite)) || FAILED(m_spParse->InitNew()) ||
        FAILED(m_spEngine->AddNamedItem(L"window", SCRIPTITEM_ISVISIBLE)))
        return false;
    // The engine is not yet started, so the text is parsed here and its top-level statements run
    // when the state moves to connected below.
    if (FAILED(m_spParse->ParseScriptText(pszScript, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr)))
        return false;
    return SUCCEEDED(m_spEngine->SetScriptState(SCRIPTSTATE_CONNECTED));
}

void CFakeHtmlDocument::Close()
{
    // The engine goes first because closing it still calls the site and releases its references to
    // the site and the window. Each pointer is nulled once released, so a second Close, such as
    // the one from the destructor, does nothing.
    if (m_spEngine) {
        m_spEngine->Close();
        m_spEngine.Release();
    }
    m_spParse.Release();
    if (m_pSite) {
        // Drop comes before Release because someone else may still hold the object; it must lose
        // its links even if it is not deleted now.
        m_pSite->Drop();
        m_pSite->Release();
        m_pSite = nullptr;
    }
    if (m_pWindow) {
        m_pWindow->Drop();
        m_pWindow->Release();
        m_pWindow = nullptr;
    }
    m_frames.clear();
}

CFakeHtmlDocument::~CFakeHtmlDocument()
{
    Close();
}

void CFakeHtmlDocument::AddFrame(const wchar_t* pszName, CFakeHtmlDocument* pFrameDoc)
{
    m_frames.emplace_back(pszName, CComPtr<CFakeHtmlDocument>(pFrameDoc));
}

std::wstring CFakeHtmlDocument::Eval(const wchar_t* pszExpr)
{
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep = {};
    // The expression flag makes the engine return a value instead of just running the text. After
    // Close there is no parser, and the error text is returned as well.
    if (!m_spParse || FAILED(m_spParse->ParseScriptText(pszExpr, nullptr, nullptr, nullptr, 0, 0,
                                                        SCRIPTTEXT_ISEXPRESSION, &result, &excep))) {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        return L"<error: " + m_strLastError + L">";
    }
    std::wstring text = L"undefined";
    // An undefined value arrives as VT_EMPTY, which would convert to an empty text, so it is left
    // out and keeps the word "undefined". So does a value that cannot be turned into text.
    if (V_VT(&result) != VT_EMPTY && SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR)))
        text = V_BSTR(&result) ? std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))) : L"";
    VariantClear(&result);
    return text;
}

bool CFakeHtmlDocument::Exec(const wchar_t* pszCode)
{
    // False after Close too, when there is no parser left.
    return m_spParse && SUCCEEDED(m_spParse->ParseScriptText(pszCode, nullptr, nullptr, nullptr, 0, 0, 0,
                                                             nullptr, nullptr));
}

STDMETHODIMP CFakeHtmlDocument::QueryInterface(REFIID riid, void** ppv)
{
    return QueryOne(static_cast<IHTMLDocument2*>(this), riid, ppv,
                    {&IID_IUnknown, &IID_IDispatch, &IID_IHTMLDocument, &IID_IHTMLDocument2});
}

STDMETHODIMP CFakeHtmlDocument::get_Script(IDispatch** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    if (m_variant == NoScript || !m_spEngine)
        return E_FAIL;
    // A null item name asks for the engine's global object, where the page's functions live; the
    // caller must release it.
    return m_spEngine->GetScriptDispatch(nullptr, p);
}

STDMETHODIMP CFakeHtmlDocument::get_frames(IHTMLFramesCollection2** p)
{
    if (!p)
        return E_POINTER;
    *p = nullptr;
    if (m_variant == NoFrames)
        return E_NOINTERFACE;
    *p = new CFrames(this);
    return S_OK;
}

STDMETHODIMP CFakeHtmlDocument::get_URL(BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = SysAllocString(m_strUrl.c_str());
    // SysAllocString gives null when memory runs out; otherwise the caller owns the string and
    // must free it.
    return *p ? S_OK : E_OUTOFMEMORY;
}
