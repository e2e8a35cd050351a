#include "framework/Variant.h"

#include <new>

std::wstring WideFromAnsi(const char* psz, int nLength)
{
    if (!psz || nLength == 0)
        return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, psz, nLength, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, psz, nLength, &w[0], n);
    if (nLength < 0)
        w.resize(static_cast<size_t>(n - 1)); // the counted zero
    return w;
}

CString AnsiFromWide(const wchar_t* pwsz, int nLength)
{
    if (!pwsz || nLength == 0)
        return CString();
    const int n = WideCharToMultiByte(CP_ACP, 0, pwsz, nLength, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return CString();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, pwsz, nLength, &s[0], n, nullptr, nullptr);
    if (nLength < 0)
        s.resize(static_cast<size_t>(n - 1));
    return CString(std::move(s));
}

CBstr::CBstr(const wchar_t* pwsz) : CBstr(pwsz, pwsz ? static_cast<UINT>(wcslen(pwsz)) : 0) {}

CBstr::CBstr(const wchar_t* pwch, UINT nLength)
{
    m_bstr = SysAllocStringLen(pwch, nLength);
    if (!m_bstr)
        throw std::bad_alloc();
}

CBstr CBstr::FromAnsi(const char* psz)
{
    const std::wstring w = WideFromAnsi(psz);
    return CBstr(w.c_str(), static_cast<UINT>(w.size()));
}

void CVariant::SetAnsiText(VARIANT& v, const char* psz)
{
    CBstr bstr = CBstr::FromAnsi(psz);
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
