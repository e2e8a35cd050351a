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
    LONG Create(HKEY hRoot, const char* pszSubKey, REGSAM access);
    void Close();
    HKEY Handle() const { return m_hKey; }
    operator HKEY() const { return m_hKey; }
    bool IsOpen() const { return m_hKey != nullptr; }

    // Reads a text value into a buffer of nCapacity bytes. The text ends at the first
    // zero byte or at the length the registry reports, so a value stored without its
    // terminating zero reads the same; a value larger than the buffer fails.
    LONG QueryText(const char* pszName, CString& text, DWORD nCapacity, DWORD* pType = nullptr) const;
    LONG SetText(const char* pszName, const char* pszText);

  private:
    HKEY m_hKey = nullptr;
};

// The text in a registry value buffer: up to the first zero, never beyond nLength bytes.
CString RegistryBufferText(const BYTE* pData, DWORD nLength);
