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

bool RestrictLibrarySearchToSystem()
{
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    const auto pfn = hKernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                   GetProcAddress(hKernel, "SetDefaultDllDirectories")))
                             : nullptr;
    return pfn && pfn(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
