// The CD-ROM keys of type 8: a triple-DES session (padding of n bytes of value n) set up
// the other way round from the GET KEY classes. The key answers a SELECT of the master
// file with a PKCS#1 v1.5 block encrypted to the library's own RSA key pair; its payload
// holds the 24-byte session key, then a 24-byte extra key. The private half comes from
// the machine setting (KeyMaterial.h); without it the set-up fails before anything is
// sent. Each successful set-up replaces both keys; any other outcome leaves them.
//
// The SELECT of the master file always goes in plain, so a key left from an earlier
// session is not applied to it; a GET RESPONSE that completes it follows the caller's
// secure messaging like any other command.
#pragma once

#include "keydev/ByteArray.h"
#include "keydev/KeyMaterial.h"
#include "keydev/ScsiDevice.h"
#include "keydev/SessionCipher.h"

namespace keydev {

class CScsiRsaDevice : public CScsiDevice {
  public:
    explicit CScsiRsaDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                            IKeyMaterial& material = EditionKeyMaterial());

    // CKeyDevice::Open, then the set-up; the handle stays open when the set-up fails.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;
    // The extra key: 0 when buffer or length is null or the capacity is below the key's
    // length (nothing written, no length stored); else the key and its length, and 1.
    // Before a successful set-up the key is empty (1, length 0).
    int GetExtraKey(uint8_t* buffer, uint32_t* length) override;
    // The 9-byte SELECT 00 A4 00 00 00 00 02 3F 00 in plain, the rest as the caller asks.
    uint16_t Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, int plainFlag,
                      uint32_t timeoutMs) override;
    // 0, a nonzero result of TransmitApdu, the status results of the GET KEY set-up,
    // CKR_ARGUMENTS_BAD for a missing or bad private key, CKR_DEVICE_ERROR when the RSA
    // operation fails, CKR_GENERAL_ERROR when the block does not hold the two keys.
    uint32_t OpenSession();

  private:
    CDes3Cipher m_cipher;
    CByteArray m_extraKey;
    IKeyMaterial* m_material;
};

} // namespace keydev
