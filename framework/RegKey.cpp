#include "RegKey.h"

#include <vector>

LONG CRegKey::Open(HKEY hRoot, const char* pszSubKey, REGSAM access)
{
    Close();
    HKEY h = nullptr;
    const LONG rc = RegOpenKeyExA(hRoot, pszSubKey, 0, access, &h);
    if (rc == ERROR_SUCCESS)
        m_hKey = h;
    return rc;
}

LONG CRegKey::Open(HKEY hRoot, const wchar_t* pszSubKey, REGSAM access)
{
    Close();
    HKEY h = nullptr;
    const LONG rc = RegOpenKeyExW(hRoot, pszSubKey, 0, access, &h);
    if (rc == ERROR_SUCCESS)
        m_hKey = h;
    return rc;
}

LONG CRegKey::Create(HKEY hRoot, const wchar_t* pszSubKey, REGSAM access)
{
    Close();
    HKEY h = nullptr;
    const LONG rc = RegCreateKeyExW(hRoot, pszSubKey, 0, nullptr, 0, access, nullptr, &h, nullptr);
    if (rc == ERROR_SUCCESS)
        m_hKey = h;
    return rc;
}

LONG CRegKey::Create(HKEY hRoot, const char* pszSubKey, REGSAM access)
{
    Close();
    HKEY h = nullptr;
    const LONG rc = RegCreateKeyExA(hRoot, pszSubKey, 0, nullptr, 0, access, nullptr, &h, nullptr);
    if (rc == ERROR_SUCCESS)
        m_hKey = h;
    return rc;
}

void CRegKey::Close()
{
    if (m_hKey) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

LONG CRegKey::QueryText(const char* pszName, CString& text, DWORD nCapacity, DWORD* pType) const
{
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    std::vector<BYTE> buffer(nCapacity ? nCapacity : 1, 0);
    DWORD size = nCapacity;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(m_hKey, pszName, nullptr, &type, buffer.data(), &size);
    if (pType)
        *pType = type;
    if (rc == ERROR_SUCCESS)
        text = RegistryBufferText(buffer.data(), size < nCapacity ? size : nCapacity);
    return rc;
}

LONG CRegKey::SetText(const char* pszName, const char* pszText)
{
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    const DWORD size = static_cast<DWORD>(lstrlenA(pszText) + 1);
    return RegSetValueExA(m_hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszText), size);
}

LONG CRegKey::SetText(const wchar_t* pszName, const wchar_t* pszText)
{
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    const DWORD size = static_cast<DWORD>((lstrlenW(pszText) + 1) * sizeof(wchar_t));
    return RegSetValueExW(m_hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszText), size);
}

int CRegKey::SubKeyCount() const
{
    DWORD n = 0;
    if (!m_hKey || RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return -1;
    return static_cast<int>(n);
}

LONG DeleteKeyTree(HKEY hParent, const wchar_t* pszSubKey)
{
    {
        CRegKey key;
        LONG rc = key.Open(hParent, pszSubKey, KEY_READ | KEY_WRITE | DELETE);
        if (rc != ERROR_SUCCESS)
            return rc;
        // Always the first subkey: the list shrinks as each one goes. Key names are at
        // most 255 characters.
        for (;;) {
            wchar_t name[256];
            DWORD n = 256;
            rc = RegEnumKeyExW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS)
                return rc;
            rc = DeleteKeyTree(key, name);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
    }
    return RegDeleteKeyW(hParent, pszSubKey);
}

LONG OpenMachineClassesRoot(CRegKey& key, REGSAM access)
{
    return key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes", access);
}

CString RegistryBufferText(const BYTE* pData, DWORD nLength)
{
    return TextUpToZero(pData, nLength);
}
