// Key material for device objects under test: the moduli and the RSA device's private
// key of the test's own pairs, with variants for what the edition or the setting may get
// wrong (a modulus of the wrong length, a broken one, no private key setting).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "doubles/TestRsaKey.h"
#include "keydev/KeyMaterial.h"

class CTestKeyMaterial final : public keydev::IKeyMaterial {
  public:
    // Any bytes; PublicModulus hands out only 128 of them.
    void SetModulus(keydev::SessionClass owner, const Bytes& modulus) { m_moduli[owner] = modulus; }
    void SetPrivateKey(const CTestRsaKey& key) { SetStoredPrivateKey(key.Stored()); }
    // The setting's bytes as they stand, of any length.
    void SetStoredPrivateKey(const Bytes& stored)
    {
        m_stored = stored;
        m_hasPrivateKey = true;
    }
    void RemovePrivateKey() { m_hasPrivateKey = false; }
    uint32_t PrivateKeyReads() const { return m_privateKeyReads; }

    bool PublicModulus(keydev::SessionClass owner, uint8_t* modulus) override
    {
        const auto it = m_moduli.find(owner);
        if (it == m_moduli.end() || it->second.size() != keydev::kRsaModulusSize)
            return false;
        std::memcpy(modulus, it->second.data(), keydev::kRsaModulusSize);
        return true;
    }
    bool RsaDevicePrivateKey(keydev::CRsaKeyParts* key) override
    {
        ++m_privateKeyReads;
        return m_hasPrivateKey && key->FromStored(m_stored.data(), static_cast<uint32_t>(m_stored.size()));
    }

  private:
    std::map<keydev::SessionClass, Bytes> m_moduli;
    Bytes m_stored;
    bool m_hasPrivateKey = false;
    uint32_t m_privateKeyReads = 0;
};
