// Owned automation values: a VARIANT cleared on every path, a BSTR freed on every
// path, and the program's narrow texts made wide for automation. Narrow texts are in
// the ANSI code page unless a code page is given (the page bridge gives the thread's).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

#include "framework/String.h"

// Narrow text in the ANSI code page to wide text, and back. Out of memory raises
// std::bad_alloc.
inline std::wstring WideFromAnsi(const char* psz, int nLength = -1)
{
    return WideFromNarrow(psz, CP_ACP, nLength);
}
inline CString AnsiFromWide(const wchar_t* pwsz, int nLength = -1)
{
    return NarrowFromWide(pwsz, CP_ACP, nLength);
}
inline CString AnsiFromBstr(BSTR bstr, UINT nCodePage = CP_ACP)
{
    return bstr ? NarrowFromWide(bstr, nCodePage, static_cast<int>(SysStringLen(bstr))) : CString();
}

class CBstr {
  public:
    CBstr() = default;
    // Out of memory raises std::bad_alloc.
    explicit CBstr(const wchar_t* pwsz);
    CBstr(const wchar_t* pwch, UINT nLength);
    static CBstr FromAnsi(const char* psz, UINT nCodePage = CP_ACP);
    ~CBstr() { Free(); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    CBstr(CBstr&& other) noexcept : m_bstr(std::exchange(other.m_bstr, nullptr)) {}
    CBstr& operator=(CBstr&& other) noexcept
    {
        if (this != &other) {
            Free();
            m_bstr = std::exchange(other.m_bstr, nullptr);
        }
        return *this;
    }

    void Free()
    {
        if (m_bstr) {
            SysFreeString(m_bstr);
            m_bstr = nullptr;
        }
    }
    BSTR Detach() { return std::exchange(m_bstr, nullptr); }
    BSTR* Receive()
    {
        Free();
        return &m_bstr;
    }
    BSTR Get() const { return m_bstr; }
    operator BSTR() const { return m_bstr; }
    UINT Length() const { return m_bstr ? SysStringLen(m_bstr) : 0; }
    CString ToAnsi() const { return AnsiFromBstr(m_bstr); }

  private:
    BSTR m_bstr = nullptr;
};

class CVariant {
  public:
    CVariant() { VariantInit(&m_v); }
    ~CVariant() { VariantClear(&m_v); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;

    // A wide string made from narrow text (VT_BSTR), replacing what v holds (v must be
    // initialised). Out of memory raises std::bad_alloc.
    static void SetAnsiText(VARIANT& v, const char* psz, UINT nCodePage = CP_ACP);
    void SetAnsiText(const char* psz, UINT nCodePage = CP_ACP) { SetAnsiText(m_v, psz, nCodePage); }
    void SetText(const wchar_t* pwsz);
    void SetInt(LONG n);
    void SetBool(VARIANT_BOOL b);

    void Clear() { VariantClear(&m_v); }
    // Drops the value and gives the place to fill.
    VARIANT* Receive()
    {
        VariantClear(&m_v);
        return &m_v;
    }
    VARIANT* operator&() = delete;
    VARIANT* Get() { return &m_v; }
    const VARIANT* Get() const { return &m_v; }
    VARTYPE Type() const { return V_VT(&m_v); }
    const VARIANT& operator*() const { return m_v; }
    VARIANT& operator*() { return m_v; }

  private:
    VARIANT m_v;
};
