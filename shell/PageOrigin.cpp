#include "shell/PageOrigin.h"

#include <mshtml.h>

#include <cwchar>
#include <string>

#include "framework/ComPtr.h"
#include "framework/Variant.h"
#include "framework/WinApp.h"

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
        CharLowerBuffW(&out[0], static_cast<DWORD>(out.size()));
    return out;
}

std::wstring OwnPagePrefix()
{
    const std::wstring path = GetAppFilePathW();
    if (path.empty())
        return std::wstring();
    return Canonical((L"res://" + path + L"/").c_str());
}

} // namespace

bool IsOwnPageUrl(const wchar_t* pszUrl)
{
    if (!pszUrl)
        return false;
    const std::wstring prefix = OwnPagePrefix();
    const std::wstring url = Canonical(pszUrl);
    // No way out of the module through a parent step.
    return !prefix.empty() && url.compare(0, prefix.size(), prefix) == 0 &&
           url.find(L"\\..", prefix.size() - 1) == std::wstring::npos;
}

bool IsAllowedNavigation(const wchar_t* pszUrl)
{
    return pszUrl && (IsOwnPageUrl(pszUrl) || _wcsicmp(pszUrl, L"about:blank") == 0);
}

bool IsOwnPageDocument(IDispatch* pDoc)
{
    CComPtr<IHTMLDocument2> spDoc;
    if (!pDoc || FAILED(pDoc->QueryInterface(IID_IHTMLDocument2, spDoc.ReceiveVoid())) || !spDoc)
        return false;
    CBstr url;
    return SUCCEEDED(spDoc->get_URL(url.Receive())) && url.Get() && IsOwnPageUrl(url);
}
