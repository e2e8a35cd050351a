/*
 * Converts in two passes, one asking the system for the length and one filling a string of that
 * size, with null or zero-length input answered early.
 */
#include <windows.h>

#include "framework/String.h"

std::wstring WideFromNarrow(const char* psz, unsigned int nCodePage, int nLength)
{
    if (!psz || nLength == 0)
        return std::wstring();
    const int n = MultiByteToWideChar(nCodePage, 0, psz, nLength, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(nCodePage, 0, psz, nLength, &w[0], n);
    // With length -1 the system counts the terminating zero too: "abc" gives 4, cut to 3. An
    // explicit length adds none, so nothing is cut.
    if (nLength < 0)
        w.resize(static_cast<size_t>(n - 1)); // the counted zero
    return w;
}

CString NarrowFromWide(const wchar_t* pwsz, unsigned int nCodePage, int nLength)
{
    if (!pwsz || nLength == 0)
        return CString();
    const int n = WideCharToMultiByte(nCodePage, 0, pwsz, nLength, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return CString();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(nCodePage, 0, pwsz, nLength, &s[0], n, nullptr, nullptr);
    if (nLength < 0)
        s.resize(static_cast<size_t>(n - 1));
    return CString(std::move(s));
}
