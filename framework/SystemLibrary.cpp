#include "framework/SystemLibrary.h"

CString SystemLibraryPath(const char* pszFileName)
{
    char dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !pszFileName || !*pszFileName)
        return CString();
    return CString(dir, static_cast<int>(n)) + "\\" + pszFileName;
}

HMODULE LoadSystemLibrary(const char* pszFileName)
{
    const CString path = SystemLibraryPath(pszFileName);
    if (path.IsEmpty())
        return nullptr;
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
