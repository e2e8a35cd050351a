/*
 * Reads the product version from a file's version resource and formats it as four dotted numbers.
 * GetAppFileVersion passes the running program's path to GetFileProductVersion, which loads
 * version.dll at run time, asks for the size of the version block, copies the block and looks up
 * its fixed part. A failure at any of these steps gives an empty string.
 */
#include "shell/AppVersion.h"

#include <windows.h>

#include <vector>

#include "framework/SystemLibrary.h"
#include "framework/WinApp.h"

CString GetFileProductVersion(const char* pszPath)
{
    using GetFileVersionInfoSizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
    using GetFileVersionInfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
    using VerQueryValueFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    CLibrary version;
    if (!version.LoadSystem("version.dll"))
        return CString();
    const auto pfnSize = version.Proc<GetFileVersionInfoSizeFn>("GetFileVersionInfoSizeA");
    const auto pfnInfo = version.Proc<GetFileVersionInfoFn>("GetFileVersionInfoA");
    const auto pfnQuery = version.Proc<VerQueryValueFn>("VerQueryValueA");
    if (!pfnSize || !pfnInfo || !pfnQuery)
        return CString();

    DWORD dwHandle = 0;
    const DWORD nSize = pfnSize(pszPath, &dwHandle);
    if (nSize == 0)
        return CString();
    std::vector<BYTE> data(nSize);
    if (!pfnInfo(pszPath, 0, nSize, data.data()))
        return CString();
    // The query sets pInfo to an address inside data, so data must live until the numbers are
    // read.
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT nLen = 0;
    if (!pfnQuery(data.data(), "\\", reinterpret_cast<void**>(&pInfo), &nLen) || !pInfo ||
        nLen < sizeof(VS_FIXEDFILEINFO))
        return CString();
    CString text;
    text.Format("%d.%d.%d.%d", static_cast<int>(HIWORD(pInfo->dwProductVersionMS)),
                static_cast<int>(LOWORD(pInfo->dwProductVersionMS)),
                static_cast<int>(HIWORD(pInfo->dwProductVersionLS)),
                static_cast<int>(LOWORD(pInfo->dwProductVersionLS)));
    return text;
}

CString GetAppFileVersion()
{
    const CString path = GetAppFilePath();
    if (path.IsEmpty())
        return CString();
    return GetFileProductVersion(path);
}
