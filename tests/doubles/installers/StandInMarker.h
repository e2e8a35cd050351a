// The mark of a test machine. The stand-in installers that the project's own builds
// embed act only where it is present: a build shipped with them would otherwise fake a
// repaired machine. It is a machine-wide registry value (32-bit view) that takes an
// administrator to write, which the tests set for as long as they need it.
#pragma once

#include <windows.h>

#define STANDIN_MARKER_KEY "SOFTWARE\\ConciergeTest"
#define STANDIN_MARKER_VALUE "StandInInstallers"
// The only value that marks the machine.
#define STANDIN_MARKER_DATA 0x5354414EUL

inline bool IsStandInTestMachine()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, STANDIN_MARKER_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwType = 0, dwData = 0, cb = sizeof(dwData);
    const LONG rc =
        RegQueryValueExA(hKey, STANDIN_MARKER_VALUE, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwData), &cb);
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS && dwType == REG_DWORD && cb == sizeof(dwData) &&
           dwData == STANDIN_MARKER_DATA;
}
