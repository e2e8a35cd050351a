// Narrow text and text array of the window framework stand-in, and the conversions
// between narrow and wide text.
// Texts are bytes in the ANSI code page (936 for the Chinese texts); only the two
// conversions at the end convert. Case mapping touches ASCII letters only and steps over the trail byte
// of a double-byte character, so a Chinese text never changes under MakeUpper.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

class CString {
  public:
    CString() = default;
    CString(const char* psz) : m_s(psz ? psz : "") {}
    CString(const char* pch, int nLength)
        : m_s(pch ? std::string(pch, nLength > 0 ? nLength : 0) : std::string())
    {
    }
    CString(char ch, int nRepeat) : m_s(nRepeat > 0 ? nRepeat : 0, ch) {}
    CString(const std::string& s) : m_s(s) {}
    CString(std::string&& s) : m_s(std::move(s)) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }

    const char* GetString() const { return m_s.c_str(); }
    operator const char*() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }

    char GetAt(int i) const { return m_s.at(static_cast<size_t>(i)); }
    void SetAt(int i, char ch) { m_s.at(static_cast<size_t>(i)) = ch; }

    CString& operator=(const char* psz)
    {
        m_s = psz ? psz : "";
        return *this;
    }
    CString& operator+=(const CString& s)
    {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(const char* psz)
    {
        if (psz)
            m_s += psz;
        return *this;
    }
    CString& operator+=(char ch)
    {
        m_s += ch;
        return *this;
    }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }

    // Byte-wise comparisons (the texts are compared as stored).
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }
    int Compare(const char* psz) const { return m_s.compare(psz ? psz : ""); }
    // ASCII letters without regard to case; other bytes exactly.
    int CompareNoCase(const char* psz) const;

    int Find(const char* pszSub, int nStart = 0) const;
    int Find(char ch, int nStart = 0) const;
    int ReverseFind(char ch) const;

    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;

    int Replace(const char* pszOld, const char* pszNew);
    int Replace(char chOld, char chNew);
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();

    void Format(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;
    void FormatV(const char* pszFormat, va_list args);
    void AppendFormat(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(gnu_printf, 2, 3)))
#endif
        ;

    // Direct access for APIs that fill a caller's buffer: GetBuffer(n) gives room for
    // n characters plus a zero; ReleaseBuffer(-1) takes the text up to its first zero.
    char* GetBuffer(int nMinLength);
    void ReleaseBuffer(int nNewLength = -1);

  private:
    std::string m_s;
};

class CStringArray {
  public:
    int GetSize() const { return static_cast<int>(m_a.size()); }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_a.empty(); }
    void SetSize(int n) { m_a.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    int Add(const CString& s)
    {
        m_a.push_back(s);
        return GetSize() - 1;
    }
    const CString& GetAt(int i) const { return m_a.at(static_cast<size_t>(i)); }
    void SetAt(int i, const CString& s) { m_a.at(static_cast<size_t>(i)) = s; }
    CString& operator[](int i) { return m_a.at(static_cast<size_t>(i)); }
    const CString& operator[](int i) const { return m_a.at(static_cast<size_t>(i)); }
    void RemoveAt(int i) { m_a.erase(m_a.begin() + i); }
    void RemoveAll() { m_a.clear(); }

  private:
    std::vector<CString> m_a;
};

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(wchar_t ch)
{
    return ch >= L'0' && ch <= L'9'   ? ch - L'0'
           : ch >= L'a' && ch <= L'f' ? ch - L'a' + 10
           : ch >= L'A' && ch <= L'F' ? ch - L'A' + 10
                                      : -1;
}

// Narrow text in the given code page to wide text and back: CP_ACP for the system's
// ANSI texts (the probes, names the system hands over), CP_THREAD_ACP for the page
// bridge, whose texts follow the thread's locale. nLength -1: up to the terminating
// zero. A text that does not convert gives the empty text; out of memory raises
// std::bad_alloc.
std::wstring WideFromNarrow(const char* psz, unsigned int nCodePage, int nLength = -1);
CString NarrowFromWide(const wchar_t* pwsz, unsigned int nCodePage, int nLength = -1);

// The text in a byte buffer: up to its first zero, never beyond nLength bytes.
CString TextUpToZero(const void* pData, size_t nLength);
