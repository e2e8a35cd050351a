/*
 * Reads and writes single text settings below one machine registry key, opening that key anew for
 * each call with just the right it needs, so no handle or cached value outlives a call.
 */
#include "checks/state/Settings.h"

#include <windows.h>

#include "checks/state/KeyTypeState.h"
#include "framework/RegKey.h"

const char kKeyTypeCheckedValue[] = "KeyType_Checked";

namespace {
const DWORD kValueCapacity = 260;
}

CString GetSettingsKeyPath()
{
    return CString("SOFTWARE\\Rovel\\Concierge_") + g_strBankTag;
}

int ReadConfigValue(const char* pszName, CString& strValue)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), KEY_QUERY_VALUE | KEY_WOW64_32KEY) !=
        ERROR_SUCCESS)
        return 0;
    CString text;
    if (key.QueryText(pszName, text, kValueCapacity) != ERROR_SUCCESS) {
        // RestoreKeyType takes this text for a missing setting.
        strValue = "-1";
        return 0;
    }
    strValue = text;
    return 1;
}

int WriteConfigValue(const char* pszName, const CString& strValue)
{
    CRegKey key;
    // The same registry view as the read; without the flag a 64-bit build would write where
    // ReadConfigValue does not look.
    if (key.Open(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(), KEY_SET_VALUE | KEY_WOW64_32KEY) != ERROR_SUCCESS)
        return 0;
    return key.SetText(pszName, strValue) == ERROR_SUCCESS ? 1 : 0;
}
