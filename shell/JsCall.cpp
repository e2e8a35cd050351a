/*
 * A call runs against the document that SetDocument bound. GetJScript splits the dotted name into
 * frame names and a function name, walks the frames to the document that holds the function and
 * asks its script object for the dispatch id; CallJScript then invokes that id with the texts as
 * variants. The lookup is done anew for each call, so no script object is kept between calls.
 * Failures come back as false, but m_strError changes only when Invoke or the copy of its result
 * fails; a failed lookup leaves the earlier text in place.
 */
#include "shell/JsCall.h"

#include <new>
#include <vector>

#include "framework/ExcepInfo.h"
#include "framework/LocalMemory.h"
#include "framework/Variant.h"

namespace {

// The walk from the bound document through the named frames to the document that holds
// the function. A document without a frames collection skips the name and stays; a
// name that is not a frame with a document ends the walk.
CComPtr<IHTMLDocument2> FindFrameDocument(IHTMLDocument2* pRoot, const CStringArray& frameNames)
{
    CComPtr<IHTMLDocument2> spDoc(pRoot);
    // Tells a skip in the middle from one at the end. For the names "a" and "b", a skipped "a" is
    // forgiven when "b" is then found, but a skipped "b" gives null below, so the function is not
    // looked up in a document the name did not mean. With no names at all the root itself is
    // returned.
    bool bLastSkipped = false;
    for (int i = 0; i < frameNames.GetSize(); ++i) {
        CComPtr<IHTMLFramesCollection2> spFrames;
        if (FAILED(spDoc->get_frames(spFrames.Receive())) || !spFrames) {
            bLastSkipped = true;
            continue;
        }
        bLastSkipped = false;
        CVariant index;
        index.SetAnsiText(frameNames[i], CP_THREAD_ACP);
        CVariant item;
        const HRESULT hr = spFrames->item(index.Get(), item.Receive());
        CComPtr<IHTMLWindow2> spWindow;
        // The query's result needs no check of its own: when it fails, spWindow stays null and the
        // test below ends the walk.
        if (SUCCEEDED(hr) && item.Type() == VT_DISPATCH && V_DISPATCH(item.Get()))
            V_DISPATCH(item.Get())->QueryInterface(IID_IHTMLWindow2, spWindow.ReceiveVoid());
        CComPtr<IHTMLDocument2> spFrameDoc;
        if (!spWindow || FAILED(spWindow->get_document(spFrameDoc.Receive())) || !spFrameDoc)
            return CComPtr<IHTMLDocument2>();
        spDoc = spFrameDoc;
    }
    if (bLastSkipped)
        return CComPtr<IHTMLDocument2>();
    return spDoc;
}

// Owns the call's argument variants.
class CArgs {
  public:
    // All variants are made empty before any is filled, so the destructor can clear the whole
    // array even when a conversion throws halfway.
    explicit CArgs(size_t n) : m_v(n)
    {
        for (VARIANT& v : m_v)
            VariantInit(&v);
    }
    ~CArgs()
    {
        for (VARIANT& v : m_v)
            VariantClear(&v);
    }
    CArgs(const CArgs&) = delete;
    CArgs& operator=(const CArgs&) = delete;
    VARIANT* Data() { return m_v.empty() ? nullptr : m_v.data(); }
    VARIANT& operator[](size_t i) { return m_v[i]; }

  private:
    std::vector<VARIANT> m_v;
};

} // namespace

bool CJsCall::SetDocument(IDispatch* pDisp)
{
    if (!pDisp)
        return false;
    m_spDoc.Release();
    return SUCCEEDED(pDisp->QueryInterface(IID_IHTMLDocument2, m_spDoc.ReceiveVoid())) && m_spDoc;
}

bool CJsCall::GetJScript(const CString& strFunc, CComPtr<IDispatch>& spScript, DISPID& dispid)
{
    spScript.Release();
    if (!m_spDoc)
        return false;

    CStringArray frameNames;
    CString strName = strFunc;
    // For "top.left.fn" the first round stores "top" and leaves "left.fn", the second stores
    // "left" and leaves "fn", which has no dot and is the function's name.
    for (int nDot = strName.Find('.'); nDot >= 0; nDot = strName.Find('.')) {
        frameNames.Add(strName.Left(nDot));
        strName = strName.Mid(nDot + 1);
    }
    CComPtr<IHTMLDocument2> spDoc = FindFrameDocument(m_spDoc, frameNames);
    if (!spDoc)
        return false;

    if (FAILED(spDoc->get_Script(spScript.Receive())) || !spScript)
        return false;
    CBstr bstrName = CBstr::FromAnsi(strName, CP_THREAD_ACP);
    LPOLESTR pszName = bstrName;
    const LCID kSystemDefaultLocale = 0x800;
    return SUCCEEDED(spScript->GetIDsOfNames(IID_NULL, &pszName, 1, kSystemDefaultLocale, &dispid));
}

bool CJsCall::CallJScript(const CString& strFunc, const CStringArray& paramArray, VARIANT* pVarResult)
{
    try {
        CComPtr<IDispatch> spScript;
        DISPID dispid = DISPID_UNKNOWN;
        if (!GetJScript(strFunc, spScript, dispid))
            return false;

        // Automation takes the arguments last first.
        const int n = paramArray.GetSize();
        CArgs args(static_cast<size_t>(n));
        // With three texts, paramArray[0] goes to args[2] and paramArray[2] to args[0], so the
        // function sees them in the array's order.
        for (int i = 0; i < n; ++i)
            CVariant::SetAnsiText(args[static_cast<size_t>(n - 1 - i)], paramArray[i], CP_THREAD_ACP);

        DISPPARAMS params = {args.Data(), nullptr, static_cast<UINT>(n), 0};
        CVariant result;
        CExcepInfo excep;
        UINT uArgErr = static_cast<UINT>(-1);
        const HRESULT hr = spScript->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result.Get(),
                                            excep.Get(), &uArgErr);
        if (FAILED(hr)) {
            m_strError = GetSystemErrorMessage(hr);
            return false;
        }
        // The result is copied because the local variant still owns the original; a caller that
        // passes null skips this step.
        if (pVarResult) {
            const HRESULT hrCopy = VariantCopy(pVarResult, result.Get());
            if (FAILED(hrCopy)) {
                // The caller sees the failure in its variant and in the result.
                VariantClear(pVarResult);
                V_VT(pVarResult) = VT_ERROR;
                V_ERROR(pVarResult) = hrCopy;
                m_strError = GetSystemErrorMessage(hrCopy);
                return false;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Out of memory for a name or an argument: the call is lost like any failed one.
        return false;
    }
}

CString CJsCall::GetSystemErrorMessage(HRESULT hr) const
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and expects the address of
    // a pointer where a buffer would go, hence the cast. Inserts are ignored because no arguments
    // are passed for placeholders such as %1.
    CLocalMemory<char*> text;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
        reinterpret_cast<char*>(text.Receive()), 0, nullptr);
    if (n == 0 || !text)
        return CString("FormatMessage Native Error");
    return CString(text.Get(), static_cast<int>(n));
}
