// The settings store: one machine key in the 32-bit registry view. The program opens
// it but never creates it; the installation provides it.
#pragma once

#include "framework/String.h"

extern const char kKeyTypeCheckedValue[]; // "KeyType_Checked"

// "SOFTWARE\Rovel\Concierge_" + bank tag, below HKEY_LOCAL_MACHINE.
CString GetSettingsKeyPath();

// 1 when the value was read into strValue. 0 when the key is missing (strValue
// unchanged) or the value is missing or too long (strValue becomes "-1").
int ReadConfigValue(const char* pszName, CString& strValue);

// 1 when the value was set as REG_SZ; 0 when the key is missing or the write failed.
int WriteConfigValue(const char* pszName, const CString& strValue);
