/*
 * Builds full paths into the system folder and loads libraries from them. SystemProcAddress keeps
 * one handle per library name in a table shared under a lock, and looks functions up in it.
 */
#include "framework/SystemLibrary.h"

#include <map>
#include <mutex>
#include <string>

CString SystemLibraryPath(const char* pszFileName)
{
    char dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // When the buffer is too small the call returns the size needed, so n >= MAX_PATH means dir
    // holds no path.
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

FARPROC SystemProcAddress(const char* pszLibrary, const char* pszName)
{
    if (!pszLibrary || !pszName)
        return nullptr;
    // Loaded once per name and kept: a library the process has handed out objects of must
    // not go away under them. A failed load is tried again on the next call.
    static std::mutex s_lock;
    // Never deleted, so calls made while static objects are destroyed still find it.
    static std::map<std::string, HMODULE>* s_pModules = new std::map<std::string, HMODULE>;
    HMODULE hModule = nullptr;
    try {
        std::lock_guard<std::mutex> hold(s_lock);
        // A reference into the map: the assignment below stores the handle, and a failed load
        // leaves null there.
        HMODULE& h = (*s_pModules)[pszLibrary];
        if (!h)
            h = LoadSystemLibrary(pszLibrary);
        hModule = h;
    } catch (...) {
        return nullptr;
    }
    return hModule ? GetProcAddress(hModule, pszName) : nullptr;
}
