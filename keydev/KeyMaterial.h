// The key material that the session-key set-ups open the keys' answers with.
//
// Every secure device class is paired with one RSA-1024 key: the keys of its device types
// hold the private half and hand out the session key under it, the library holds the
// public modulus (with the exponent 65537 for all). The moduli are edition constants
// (cmake/KeyDeviceEdition.cmake). The RSA device class works the other way round: its
// keys encrypt the session key to the library's own key pair, whose private half is a
// secret. It is never built in: the installation writes it to the machine setting
// below, and each set-up reads it afresh and wipes it when done.
//
// The private key setting: HKLM\SOFTWARE\Rovel\KeyDevice (32-bit view), value
// "RsaDevicePrivateKey", REG_BINARY of 576 bytes, every part big-endian and zero-filled
// at the front: N (128), D (128), P, Q, DP, DQ, QP (64 each).
#pragma once

#include <cstdint>

namespace keydev {

const uint32_t kRsaModulusSize = 128;
const uint32_t kRsaHalfSize = 64; // a prime and the CRT parts of a 1024-bit key
// 65537, the public exponent of every class.
const uint8_t kRsaPublicExponent[4] = {0x00, 0x01, 0x00, 0x01};

const char kRsaDeviceKeyValue[] = "RsaDevicePrivateKey";

// The classes that recover a session key with a built-in public modulus.
enum class SessionClass {
    Scsi6,    // CScsiSecureDevice
    Scsi23,   // CScsiSecureDevice23, types 23 and 24
    ScsiEx13, // the ExNN classes, one each
    ScsiEx14,
    ScsiEx20,
    ScsiEx27,
    ScsiEx40,
    ScsiEx43, // its modulus is stored least-significant byte first
    ScsiEx45,
    ScsiDes3,   // CScsiDes3Device, type 22
    PcscSecure, // type 37
    HidCrypt,   // type 11
    HidSecure,  // type 36
};

// An RSA-1024 private key in CRT form; wiped when it goes.
struct CRsaKeyParts {
    uint8_t n[kRsaModulusSize];
    uint8_t d[kRsaModulusSize];
    uint8_t p[kRsaHalfSize];
    uint8_t q[kRsaHalfSize];
    uint8_t dp[kRsaHalfSize];
    uint8_t dq[kRsaHalfSize];
    uint8_t qp[kRsaHalfSize];

    CRsaKeyParts();
    ~CRsaKeyParts();
    CRsaKeyParts(const CRsaKeyParts&) = delete;
    CRsaKeyParts& operator=(const CRsaKeyParts&) = delete;

    // The setting's layout: the parts in the order above.
    static const uint32_t kStoredSize = 2 * kRsaModulusSize + 5 * kRsaHalfSize;
    // false unless size is exactly kStoredSize.
    bool FromStored(const uint8_t* stored, uint32_t size);
};

class IKeyMaterial {
  public:
    // The class's 128 modulus bytes as stored; false when there is none of that length.
    virtual bool PublicModulus(SessionClass owner, uint8_t* modulus) = 0;
    // The RSA device's private key; false when no valid setting is there.
    virtual bool RsaDevicePrivateKey(CRsaKeyParts* key) = 0;

  protected:
    // Not destroyed through this interface. Kept trivial, so the edition's provider is never
    // torn down at exit before the device objects of process-wide tables are done.
    ~IKeyMaterial() = default;
};

// The edition's moduli and the machine setting.
IKeyMaterial& EditionKeyMaterial();

} // namespace keydev
