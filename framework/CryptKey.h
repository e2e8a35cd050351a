// A CryptoAPI key handle, destroyed on every path (before its provider is released).
#pragma once

#include <windows.h>

#include <wincrypt.h>

class CCryptKey {
  public:
    CCryptKey() = default;
    ~CCryptKey() { Destroy(); }
    CCryptKey(const CCryptKey&) = delete;
    CCryptKey& operator=(const CCryptKey&) = delete;

    // The container's key of that kind (AT_KEYEXCHANGE, AT_SIGNATURE).
    bool GetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec)
    {
        Destroy();
        if (CryptGetUserKey(hProv, dwKeySpec, &m_h))
            return true;
        m_h = 0;
        return false;
    }
    void Destroy()
    {
        if (m_h) {
            CryptDestroyKey(m_h);
            m_h = 0;
        }
    }
    HCRYPTKEY Get() const { return m_h; }
    explicit operator bool() const { return m_h != 0; }

  private:
    HCRYPTKEY m_h = 0;
};
