/*
 * Brings the address and the module's res: prefix to one spelling, then requires the prefix at the
 * start and no parent step after it.
 */
#include "shell/PageUrl.h"

#include <string>

#include "framework/String.h"
#include "framework/TextPort.h"

namespace {

// One spelling for comparing: %-escapes of ASCII characters decoded, back slashes
// for forward ones, lower case.
std::wstring Canonical(const wchar_t* psz)
{
    std::wstring out;
    for (const wchar_t* p = psz; *p; ++p) {
        wchar_t ch = *p;
        if (ch == L'%' && HexDigitValue(p[1]) >= 0 && HexDigitValue(p[2]) >= 0) {
            const int n = HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]);
            // "%2E" gives 2 * 16 + 14 = 46, a dot, so an escaped parent step is found too; %00 and
            // values from 0x80 up stay as written.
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
    // The search starts on the prefix's closing slash, so a ".." directly behind it counts.
    return url.compare(0, prefix.size(), prefix) == 0 &&
           url.find(L"\\..", prefix.size() - 1) == std::wstring::npos;
}
