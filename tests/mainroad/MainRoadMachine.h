// The main road's test machine: a customer's PC with a second-generation key as it
// looks before a repair. The preparer (mainroad_machine.exe, run once in a fresh clone
// of the test prefix by machine.sh) writes it; the main-road test reads it back after
// every step through the functions below.
//
// Faults the repair mends: hosts lines for both bank hosts, a CD-ROM upper filter, no
// second-generation middleware (its PKCS#11 library alone is in the system folder, so
// the key can be read), no security controls, three conflicting services set to start
// automatically and running. Right from the start: the zone map and zone settings, the
// certificate keys, the stored key type, the update publisher's CA in the root store,
// and the mark of a test machine, where the repair's stand-in installers act.
#pragma once

#include <windows.h>

#include <string>

namespace mainroad {

// The services of other software that the repair sets to manual start and stops.
const char* const kServices[] = {"METrsptSvr", "DGPNPSEV", "XLServicePlatform"};

// The filter driver that sits on the CD-ROM class before the repair.
const char kCdromFilter[] = "mvcdfilt";

const char kCdromClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E965-E325-11CE-BFC1-08002BE10318}";

struct CServiceFacts {
    bool bFound = false;
    DWORD dwStartType = 0; // as the service manager has it
    DWORD dwRegStart = 0;  // the "Start" value of its registry key
    DWORD dwState = 0;     // SERVICE_RUNNING, SERVICE_STOPPED ...
};

inline CServiceFacts ServiceFacts(const char* pszName)
{
    CServiceFacts facts;
    SC_HANDLE hManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!hManager)
        return facts;
    if (SC_HANDLE hService = OpenServiceA(hManager, pszName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)) {
        BYTE buffer[8192];
        DWORD cbNeeded = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
        SERVICE_STATUS status = {};
        if (QueryServiceConfigA(hService, config, sizeof(buffer), &cbNeeded) &&
            QueryServiceStatus(hService, &status)) {
            facts.bFound = true;
            facts.dwStartType = config->dwStartType;
            facts.dwState = status.dwCurrentState;
        }
        CloseServiceHandle(hService);
    }
    CloseServiceHandle(hManager);
    HKEY hKey = nullptr;
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + pszName;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD cb = sizeof(facts.dwRegStart);
        RegQueryValueExA(hKey, "Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&facts.dwRegStart), &cb);
        RegCloseKey(hKey);
    }
    return facts;
}

// True when the value exists (in the program's 32-bit view unless one is given).
inline bool ValueExists(HKEY hRoot, const std::string& strKey, const char* pszName,
                        REGSAM view = KEY_WOW64_32KEY)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_QUERY_VALUE | view, &hKey) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExA(hKey, pszName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(hKey);
    return found;
}

inline bool KeyExists(HKEY hRoot, const std::string& strKey, REGSAM view = KEY_WOW64_32KEY)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_QUERY_VALUE | view, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

inline std::string TextValue(HKEY hRoot, const std::string& strKey, const char* pszName,
                             REGSAM view = KEY_WOW64_32KEY)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_QUERY_VALUE | view, &hKey) != ERROR_SUCCESS)
        return "<no key>";
    char text[512] = {};
    DWORD cb = sizeof(text) - 1;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(text), &cb);
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string("<no text>");
}

} // namespace mainroad
