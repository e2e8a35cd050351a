// A CryptoAPI hash object, destroyed on every path.
#pragma once

#include <windows.h>

#include <wincrypt.h>

class CCryptHash {
  public:
    CCryptHash() = default;
    ~CCryptHash() { Destroy(); }
    CCryptHash(const CCryptHash&) = delete;
    CCryptHash& operator=(const CCryptHash&) = delete;

    // False with the system's error code in GetLastError.
    bool Create(HCRYPTPROV hProv, ALG_ID algId)
    {
        Destroy();
        if (CryptCreateHash(hProv, algId, 0, 0, &m_h))
            return true;
        m_h = 0;
        return false;
    }
    void Destroy()
    {
        if (m_h) {
            CryptDestroyHash(m_h);
            m_h = 0;
        }
    }
    bool Add(const void* pData, DWORD cbData)
    {
        return m_h && CryptHashData(m_h, static_cast<const BYTE*>(pData), cbData, 0);
    }
    // The value into a buffer of cbValue bytes, which must be its exact size.
    bool Value(BYTE* pValue, DWORD cbValue) const
    {
        DWORD cb = cbValue;
        return m_h && CryptGetHashParam(m_h, HP_HASHVAL, pValue, &cb, 0) && cb == cbValue;
    }
    HCRYPTHASH Get() const { return m_h; }
    explicit operator bool() const { return m_h != 0; }

  private:
    HCRYPTHASH m_h = 0;
};
