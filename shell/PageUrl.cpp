#include "shell/PageUrl.h"

#include <string>

#include "framework/TextPort.h"

namespace {

int HexDigit(wchar_t ch)
{
    if (ch >= L'0' && ch <= L'9')
        return ch - L'0';
    if (ch >= L'a' && ch <= L'f')
        return ch - L'a' + 10;
    if (ch >= L'A' && ch <= L'F')
        return ch - L'A' + 10;
    return -1;
}

// One spelling for comparing: %-escapes of ASCII characters decoded, back slashes
// for forward ones, lower case.
std::wstring Canonical(const wchar_t* psz)
{
    std::wstring out;
    for (const wchar_t* p = psz; *p; ++p) {
        wchar_t ch = *p;
        if (ch == L'%' && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            const int n = HexDigit(p[1]) * 16 + HexDigit(p[2]);
            if (n > 0 && n < 0x80) {
                ch = static_cast<wchar_t>(n);
                p += 2;
            }
        }
        out += (ch == L'/') ? L'\\' : ch;
    }
    if (!out.empty())
        textport::LowerWide(&out[0], static_cast<unsigned int>(out.size()));
    return out;
}

} // namespace

bool IsPageUrlOfModule(const wchar_t* pszUrl, const wchar_t* pszModulePath)
{
    if (!pszUrl || !pszModulePath || !*pszModulePath)
        return false;
    const std::wstring prefix = Canonical((L"res://" + std::wstring(pszModulePath) + L"/").c_str());
    const std::wstring url = Canonical(pszUrl);
    return url.compare(0, prefix.size(), prefix) == 0 &&
           url.find(L"\\..", prefix.size() - 1) == std::wstring::npos;
}
