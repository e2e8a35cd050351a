// The functions of wininet.dll that the program calls, loaded at run time from the system
// folder rather than imported (wininet is not a known system DLL, so an imported one
// would be looked for beside the program first). The library stays loaded: its handles
// and its worker threads live in it. Each call fails as the system's would when the
// library or the function is missing (ERROR_PROC_NOT_FOUND).
#pragma once

#include <windows.h>

#include <wininet.h>

namespace wininetapi {

HINTERNET Open(LPCSTR pszAgent, DWORD dwAccessType, LPCSTR pszProxy, LPCSTR pszProxyBypass, DWORD dwFlags);
INTERNET_STATUS_CALLBACK SetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK pfnCallback);
BOOL SetOption(HINTERNET hInternet, DWORD dwOption, LPVOID pBuffer, DWORD cbBuffer);
BOOL CrackUrl(LPCSTR pszUrl, DWORD cchUrl, DWORD dwFlags, LPURL_COMPONENTSA pComponents);
HINTERNET Connect(HINTERNET hSession, LPCSTR pszServer, INTERNET_PORT nPort, LPCSTR pszUser,
                  LPCSTR pszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext);
HINTERNET OpenRequest(HINTERNET hConnect, LPCSTR pszVerb, LPCSTR pszObject, LPCSTR pszVersion,
                      LPCSTR pszReferrer, LPCSTR* ppszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);
BOOL SendRequest(HINTERNET hRequest, LPCSTR pszHeaders, DWORD cchHeaders, LPVOID pOptional, DWORD cbOptional);
BOOL QueryInfo(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID pBuffer, LPDWORD pcbBuffer, LPDWORD pdwIndex);
BOOL ReadFile(HINTERNET hFile, LPVOID pBuffer, DWORD cbToRead, LPDWORD pcbRead);
HINTERNET OpenUrl(HINTERNET hSession, LPCSTR pszUrl, LPCSTR pszHeaders, DWORD cchHeaders, DWORD dwFlags,
                  DWORD_PTR dwContext);
BOOL QueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID pBuffer, LPDWORD pcbBuffer);
// These two have the system's calling convention: they stand in where a function
// pointer to the system's function is expected.
BOOL WINAPI GetConnectedState(LPDWORD pdwFlags, DWORD dwReserved);
DWORD WINAPI ErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, LPVOID* ppvData);
BOOL CloseHandle(HINTERNET hInternet);
BOOL DeleteUrlCacheEntry(LPCSTR pszUrl);

} // namespace wininetapi
