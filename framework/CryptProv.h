// A CryptoAPI provider context, released on every path.
#pragma once

#include <windows.h>

#include <wincrypt.h>

class CCryptProv {
  public:
    CCryptProv() = default;
    ~CCryptProv() { Release(); }
    CCryptProv(const CCryptProv&) = delete;
    CCryptProv& operator=(const CCryptProv&) = delete;

    // False with the system's error code in GetLastError.
    bool Acquire(const char* pszContainer, const char* pszProvider, DWORD dwProvType, DWORD dwFlags)
    {
        Release();
        if (CryptAcquireContextA(&m_h, pszContainer, pszProvider, dwProvType, dwFlags))
            return true;
        m_h = 0;
        return false;
    }
    void Release()
    {
        if (m_h) {
            CryptReleaseContext(m_h, 0);
            m_h = 0;
        }
    }
    HCRYPTPROV Get() const { return m_h; }
    explicit operator bool() const { return m_h != 0; }

  private:
    HCRYPTPROV m_h = 0;
};
