/*
 * Tells the program's own pages from others by comparing a URL with the module's path; a document
 * is judged by the URL it reports, and one that gives none is refused.
 */
#include "shell/PageOrigin.h"

#include <mshtml.h>

#include <string>

#include "framework/ComPtr.h"
#include "framework/Variant.h"
#include "framework/WinApp.h"
#include "shell/PageUrl.h"

bool IsOwnPageUrl(const wchar_t* pszUrl)
{
    return IsPageUrlOfModule(pszUrl, GetAppFilePathW().c_str());
}

bool IsAllowedNavigation(const wchar_t* pszUrl)
{
    // The blank page must match as a whole, so "about:blank#x" is refused.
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
