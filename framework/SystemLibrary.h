// Libraries looked up at run time are loaded from the system folder by full path,
// never by bare name: the program runs elevated, and the search path may hold a
// planted copy.
#pragma once

#include <windows.h>

#include "framework/String.h"

// The system folder + "\" + file name.
CString SystemLibraryPath(const char* pszFileName);

HMODULE LoadSystemLibrary(const char* pszFileName);

// Confines the process's library search to the system folder (SetDefaultDllDirectories
// with LOAD_LIBRARY_SEARCH_SYSTEM32, looked up at run time); false where the system lacks
// it. The program calls it first thing at start-up.
bool RestrictLibrarySearchToSystem();

// A loaded library, freed on every path.
class CLibrary {
  public:
    CLibrary() = default;
    explicit CLibrary(HMODULE h) : m_h(h) {}
    ~CLibrary() { Free(); }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    bool LoadSystem(const char* pszFileName)
    {
        Free();
        m_h = LoadSystemLibrary(pszFileName);
        return m_h != nullptr;
    }
    void Free()
    {
        if (m_h) {
            FreeLibrary(m_h);
            m_h = nullptr;
        }
    }
    HMODULE Handle() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

    template <typename Fn> Fn Proc(const char* pszName) const
    {
        return m_h ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_h, pszName))) : nullptr;
    }

  private:
    HMODULE m_h = nullptr;
};

// A function of a system library that stays loaded for the rest of the process (WinInet,
// URLMON, WINTRUST, CRYPT32, ...): the library is loaded from the system folder on first
// use and never freed, since handles and contexts it hands out live in it. Null when the
// library or the function is missing. Name the type from the system's own declaration,
// which adds no import: SystemProc<decltype(&InternetOpenA)>("wininet.dll", "InternetOpenA").
FARPROC SystemProcAddress(const char* pszLibrary, const char* pszName);

template <typename Fn> Fn SystemProc(const char* pszLibrary, const char* pszName)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(SystemProcAddress(pszLibrary, pszName)));
}
