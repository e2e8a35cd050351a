// Probes of the desktop user: the local group of whoever runs the desktop shell.
#pragma once

#include <windows.h>

#include <vector>

#include "framework/String.h"
#include "framework/SystemLibrary.h"

class CComonCheck {
  public:
    CComonCheck() = default;
    virtual ~CComonCheck() = default;
    CComonCheck(const CComonCheck&) = delete;
    CComonCheck& operator=(const CComonCheck&) = delete;

    // 1 with the group name in pszGroup (260 bytes), 0 on failure, -1 when not NT.
    int GetUserLocalGroup(char* pszGroup);
    bool FindAdminGroup(const char* pszUser, char* pszGroup);

    CLibrary m_netApi;
    OSVERSIONINFOA m_osvi = {};
    FARPROC m_pfnNetUserGetLocalGroups = nullptr;
};

// The group that decides the user type: the first whose lower-cased name contains
// "administrators", else the last one, else nothing; lower-cased, at most 259 bytes.
CString SelectLocalGroup(const std::vector<CString>& groups);

// 1 with the account and domain of the desktop shell's user (260 bytes each), else 0.
int GetExplorerUserName(char* pszUser, char* pszDomain);

// 1 when the access token of a process with that executable name was opened.
int FindProcessToken(const char* pszExeName, HANDLE* phToken);

// "IE " + the recorded browser version, or "unknow".
CString GetIEVersionString();
CString GetIEVersionString(HKEY hRoot, const char* pszSubKey); // the same read below another key
