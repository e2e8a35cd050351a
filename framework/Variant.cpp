/*
 * Builds each string completely in a CBstr before the VARIANT gives up its old value, then hands
 * the string over with Detach.
 */
#include "framework/Variant.h"

#include <new>

CBstr::CBstr(const wchar_t* pwsz) : CBstr(pwsz, pwsz ? static_cast<UINT>(wcslen(pwsz)) : 0) {}

CBstr::CBstr(const wchar_t* pwch, UINT nLength)
{
    // Null text arrives with length 0 and still yields an allocated empty BSTR, so a null result
    // means that memory ran out.
    m_bstr = SysAllocStringLen(pwch, nLength);
    if (!m_bstr)
        throw std::bad_alloc();
}

CBstr CBstr::FromAnsi(const char* psz, UINT nCodePage)
{
    const std::wstring w = WideFromNarrow(psz, nCodePage);
    return CBstr(w.c_str(), static_cast<UINT>(w.size()));
}

void CVariant::SetAnsiText(VARIANT& v, const char* psz, UINT nCodePage)
{
    // Made first: if this throws, v still holds its old value.
    CBstr bstr = CBstr::FromAnsi(psz, nCodePage);
    VariantClear(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = bstr.Detach();
}

void CVariant::SetText(const wchar_t* pwsz)
{
    CBstr bstr(pwsz);
    VariantClear(&m_v);
    V_VT(&m_v) = VT_BSTR;
    V_BSTR(&m_v) = bstr.Detach();
}

void CVariant::SetInt(LONG n)
{
    VariantClear(&m_v);
    V_VT(&m_v) = VT_I4;
    V_I4(&m_v) = n;
}

void CVariant::SetBool(VARIANT_BOOL b)
{
    VariantClear(&m_v);
    V_VT(&m_v) = VT_BOOL;
    V_BOOL(&m_v) = b;
}
