/*
 * Forwards each call to a wininet.dll function that is looked up by name on the wrapper's first
 * use. The pointer is kept in a static local of the wrapper, and Found tests it before every call.
 * When it is null, the wrapper sets the last error and returns the failure value that suits its
 * return type: a null handle, FALSE, an invalid callback or an error code. Arguments and results
 * otherwise pass through unchanged, so ownership of handles and the meaning of buffers are those
 * of WinINet itself.
 */
#include "framework/WinInetApi.h"

#include "framework/SystemLibrary.h"

namespace {

// Fn is not checked against pszName: the type and the string at each call must name the same
// function, or the call goes through a wrong signature.
template <typename Fn> Fn WinInetProc(const char* pszName)
{
    return SystemProc<Fn>("wininet.dll", pszName);
}

// True when the function is there; otherwise the system's error for a missing one.
template <typename Fn> bool Found(Fn pfn)
{
    // Set on every call, not just at the lookup: the null pointer is cached, so later calls do no
    // lookup that could leave an error behind.
    if (!pfn)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return pfn != nullptr;
}

} // namespace

namespace wininetapi {

HINTERNET Open(LPCSTR pszAgent, DWORD dwAccessType, LPCSTR pszProxy, LPCSTR pszProxyBypass, DWORD dwFlags)
{
    // The static is initialised once, even when several threads arrive together, and a failed
    // lookup is kept too, so it is not tried again. decltype only takes the type from the header;
    // it does not use the function, so no import of wininet.dll arises.
    static const auto pfn = WinInetProc<decltype(&InternetOpenA)>("InternetOpenA");
    return Found(pfn) ? pfn(pszAgent, dwAccessType, pszProxy, pszProxyBypass, dwFlags) : nullptr;
}

INTERNET_STATUS_CALLBACK SetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK pfnCallback)
{
    static const auto pfn = WinInetProc<decltype(&InternetSetStatusCallbackA)>("InternetSetStatusCallbackA");
    // Null would be a valid answer here, meaning that no callback was set before, so a missing
    // function needs the distinct invalid value.
    return Found(pfn) ? pfn(hInternet, pfnCallback) : INTERNET_INVALID_STATUS_CALLBACK;
}

BOOL SetOption(HINTERNET hInternet, DWORD dwOption, LPVOID pBuffer, DWORD cbBuffer)
{
    static const auto pfn = WinInetProc<decltype(&InternetSetOptionA)>("InternetSetOptionA");
    return Found(pfn) ? pfn(hInternet, dwOption, pBuffer, cbBuffer) : FALSE;
}

BOOL CrackUrl(LPCSTR pszUrl, DWORD cchUrl, DWORD dwFlags, LPURL_COMPONENTSA pComponents)
{
    static const auto pfn = WinInetProc<decltype(&InternetCrackUrlA)>("InternetCrackUrlA");
    // On failure pComponents is not touched here, so its fields still hold what the caller put
    // there.
    return Found(pfn) ? pfn(pszUrl, cchUrl, dwFlags, pComponents) : FALSE;
}

HINTERNET Connect(HINTERNET hSession, LPCSTR pszServer, INTERNET_PORT nPort, LPCSTR pszUser,
                  LPCSTR pszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext)
{
    static const auto pfn = WinInetProc<decltype(&InternetConnectA)>("InternetConnectA");
    // The returned handle is separate from hSession and needs its own CloseHandle.
    return Found(pfn) ? pfn(hSession, pszServer, nPort, pszUser, pszPassword, dwService, dwFlags, dwContext)
                      : nullptr;
}

HINTERNET OpenRequest(HINTERNET hConnect, LPCSTR pszVerb, LPCSTR pszObject, LPCSTR pszVersion,
                      LPCSTR pszReferrer, LPCSTR* ppszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext)
{
    static const auto pfn = WinInetProc<decltype(&HttpOpenRequestA)>("HttpOpenRequestA");
    return Found(pfn) ? pfn(hConnect, pszVerb, pszObject, pszVersion, pszReferrer, ppszAcceptTypes, dwFlags,
                            dwContext)
                      : nullptr;
}

BOOL SendRequest(HINTERNET hRequest, LPCSTR pszHeaders, DWORD cchHeaders, LPVOID pOptional, DWORD cbOptional)
{
    static const auto pfn = WinInetProc<decltype(&HttpSendRequestA)>("HttpSendRequestA");
    // FALSE covers both a missing function and a failed request; the last error tells them apart.
    // In asynchronous use it may also be ERROR_IO_PENDING, which is no failure.
    return Found(pfn) ? pfn(hRequest, pszHeaders, cchHeaders, pOptional, cbOptional) : FALSE;
}

BOOL QueryInfo(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID pBuffer, LPDWORD pcbBuffer, LPDWORD pdwIndex)
{
    static const auto pfn = WinInetProc<decltype(&HttpQueryInfoA)>("HttpQueryInfoA");
    return Found(pfn) ? pfn(hRequest, dwInfoLevel, pBuffer, pcbBuffer, pdwIndex) : FALSE;
}

// Inside this namespace the name hides the Win32 ReadFile, as CloseHandle below does; the two
// kinds of handle must not be mixed.
BOOL ReadFile(HINTERNET hFile, LPVOID pBuffer, DWORD cbToRead, LPDWORD pcbRead)
{
    static const auto pfn = WinInetProc<decltype(&InternetReadFile)>("InternetReadFile");
    // TRUE with a count of 0 marks the end of the data, so a read loop has to test both the result
    // and the count.
    return Found(pfn) ? pfn(hFile, pBuffer, cbToRead, pcbRead) : FALSE;
}

HINTERNET OpenUrl(HINTERNET hSession, LPCSTR pszUrl, LPCSTR pszHeaders, DWORD cchHeaders, DWORD dwFlags,
                  DWORD_PTR dwContext)
{
    static const auto pfn = WinInetProc<decltype(&InternetOpenUrlA)>("InternetOpenUrlA");
    return Found(pfn) ? pfn(hSession, pszUrl, pszHeaders, cchHeaders, dwFlags, dwContext) : nullptr;
}

BOOL QueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID pBuffer, LPDWORD pcbBuffer)
{
    static const auto pfn = WinInetProc<decltype(&InternetQueryOptionA)>("InternetQueryOptionA");
    return Found(pfn) ? pfn(hInternet, dwOption, pBuffer, pcbBuffer) : FALSE;
}

BOOL WINAPI GetConnectedState(LPDWORD pdwFlags, DWORD dwReserved)
{
    static const auto pfn = WinInetProc<decltype(&InternetGetConnectedState)>("InternetGetConnectedState");
    if (Found(pfn))
        return pfn(pdwFlags, dwReserved);
    // Clears the flags so that a caller who looks at them despite FALSE does not read an
    // uninitialised value. The pointer is optional on this path.
    if (pdwFlags)
        *pdwFlags = 0;
    return FALSE;
}

DWORD WINAPI ErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, LPVOID* ppvData)
{
    static const auto pfn = WinInetProc<decltype(&InternetErrorDlg)>("InternetErrorDlg");
    // The error code is itself the result here, so the caller need not ask GetLastError for it.
    return Found(pfn) ? pfn(hWnd, hRequest, dwError, dwFlags, ppvData) : ERROR_PROC_NOT_FOUND;
}

BOOL CloseHandle(HINTERNET hInternet)
{
    static const auto pfn = WinInetProc<decltype(&InternetCloseHandle)>("InternetCloseHandle");
    return Found(pfn) ? pfn(hInternet) : FALSE;
}

BOOL DeleteUrlCacheEntry(LPCSTR pszUrl)
{
    static const auto pfn = WinInetProc<decltype(&DeleteUrlCacheEntryA)>("DeleteUrlCacheEntryA");
    return Found(pfn) ? pfn(pszUrl) : FALSE;
}

} // namespace wininetapi
