#include "shell/AppVersion.h"

#include <windows.h>

#include <vector>

#include "framework/WinApp.h"

CString GetFileProductVersion(const char* pszPath)
{
    DWORD dwHandle = 0;
    const DWORD nSize = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (nSize == 0)
        return CString();
    std::vector<BYTE> data(nSize);
    if (!GetFileVersionInfoA(pszPath, 0, nSize, data.data()))
        return CString();
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT nLen = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&pInfo), &nLen) || !pInfo ||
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
