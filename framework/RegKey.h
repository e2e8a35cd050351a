// A registry key handle, owned: closed on every path.
#pragma once

#include <windows.h>

#include "framework/String.h"

class CRegKey {
  public:
    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // Opens an existing key; never creates one.
    LONG Open(HKEY hRoot, const char* pszSubKey, REGSAM access);
    LONG Open(HKEY hRoot, const wchar_t* pszSubKey, REGSAM access);
    LONG Create(HKEY hRoot, const char* pszSubKey, REGSAM access);
    LONG Create(HKEY hRoot, const wchar_t* pszSubKey, REGSAM access);
    void Close();
    HKEY Handle() const { return m_hKey; }
    operator HKEY() const { return m_hKey; }
    bool IsOpen() const { return m_hKey != nullptr; }

    // Reads a text value into a buffer of nCapacity bytes. The text ends at the first
    // zero byte or at the length the registry reports, so a value stored without its
    // terminating zero reads the same; a value larger than the buffer fails.
    LONG QueryText(const char* pszName, CString& text, DWORD nCapacity, DWORD* pType = nullptr) const;
    LONG SetText(const char* pszName, const char* pszText);
    LONG SetText(const wchar_t* pszName, const wchar_t* pszText);
    // The number of subkeys, or -1 when it cannot be read.
    int SubKeyCount() const;

  private:
    HKEY m_hKey = nullptr;
};

// Deletes the subkey with everything below it (RegDeleteTree is not on every system
// the program supports). ERROR_FILE_NOT_FOUND when there is no such key.
LONG DeleteKeyTree(HKEY hParent, const wchar_t* pszSubKey);

// The machine's classes key, HKLM\SOFTWARE\Classes: what HKEY_CLASSES_ROOT means for a
// registration that serves every user (HKEY_CLASSES_ROOT itself may write to the
// user's own classes).
LONG OpenMachineClassesRoot(CRegKey& key, REGSAM access);

// For as long as it lives, HKEY_CLASSES_ROOT in this process stands for the given key,
// so that system calls that write there (RegisterTypeLib) write to it instead.
class CClassesRootOverride {
  public:
    explicit CClassesRootOverride(HKEY hKey) : m_rc(RegOverridePredefKey(HKEY_CLASSES_ROOT, hKey)) {}
    ~CClassesRootOverride()
    {
        if (m_rc == ERROR_SUCCESS)
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    CClassesRootOverride(const CClassesRootOverride&) = delete;
    CClassesRootOverride& operator=(const CClassesRootOverride&) = delete;
    LONG Result() const { return m_rc; }

  private:
    const LONG m_rc;
};

// The text in a registry value buffer: up to the first zero, never beyond nLength bytes.
CString RegistryBufferText(const BYTE* pData, DWORD nLength);
