#include "shell/QAVImpIDispatch.h"

#include <cmath>
#include <climits>

#include "framework/Variant.h"
#include "shell/QAVApp.h"

int SysCallCommandNumber(const VARIANT& arg)
{
    switch (V_VT(&arg)) {
    case VT_I4:
        return V_I4(&arg);
    case VT_R8: {
        const double d = std::trunc(V_R8(&arg));
        if (std::isnan(d) || d < static_cast<double>(INT_MIN) || d > static_cast<double>(INT_MAX))
            return 0;
        return static_cast<int>(d);
    }
    default:
        return 0;
    }
}

STDMETHODIMP CQAVImpIDispatch::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CQAVImpIDispatch::AddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CQAVImpIDispatch::Release()
{
    return static_cast<ULONG>(--m_cRef);
}

STDMETHODIMP CQAVImpIDispatch::GetTypeInfoCount(UINT*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVImpIDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

STDMETHODIMP CQAVImpIDispatch::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (cNames && (!rgszNames || !rgDispId))
        return E_POINTER;
    try {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < cNames; ++i) {
            // Case-sensitive: the page's presence test knows the name exactly.
            if (NarrowFromWide(rgszNames[i], CP_THREAD_ACP) == g_strSysCallName) {
                rgDispId[i] = kSysCallDispId;
            } else {
                rgDispId[i] = DISPID_UNKNOWN;
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CQAVImpIDispatch::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                      VARIANT* pVarResult, EXCEPINFO*, UINT*)
{
    if (dispIdMember != kSysCallDispId)
        return S_OK;
    try {
        // The presence test: a boolean holding 1, which is what the pages have always
        // been given. A method call carries this bit too, so a refused call yields it.
        if (pVarResult)
            VariantInit(pVarResult);
        if ((wFlags & DISPATCH_PROPERTYGET) && pVarResult) {
            V_VT(pVarResult) = VT_BOOL;
            V_BOOL(pVarResult) = 1;
        }
        if (!(wFlags & DISPATCH_METHOD))
            return S_OK;

        // The first script argument is the last of the array. The second (the command's
        // name) is not used; fewer arguments than two read only what was passed.
        int nCommand = 0;
        if (pDispParams && pDispParams->cArgs > 0 && pDispParams->rgvarg)
            nCommand = SysCallCommandNumber(pDispParams->rgvarg[pDispParams->cArgs - 1]);

        CString strAnswer;
        if (m_pTarget && m_pTarget->SysCall(nCommand, strAnswer) && pVarResult) {
            // Replaces the boolean, which holds nothing to free.
            CVariant::SetAnsiText(*pVarResult, strAnswer, CP_THREAD_ACP);
        }
    } catch (...) {
        // The page sees no answer; the script goes on.
    }
    return S_OK;
}
