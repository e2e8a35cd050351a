// The CD-ROM keys of type 22: a triple-DES session (0x80 padding) whose 24-byte key comes
// from the GET KEY variant 80 FE 00 00 02 3F 00 80, bytes 80 to 103 of the opened answer.
// Opened without a reset. The session rules are those of the DES classes
// (ScsiSecureDevice.h): plain until a set-up succeeds, the last key kept otherwise.
#pragma once

#include "keydev/KeyMaterial.h"
#include "keydev/ScsiDevice.h"
#include "keydev/SessionCipher.h"

namespace keydev {

class CScsiDes3Device : public CScsiDevice {
  public:
    explicit CScsiDes3Device(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                             IKeyMaterial& material = EditionKeyMaterial());

    // CKeyDevice::Open, then the set-up; the handle stays open when the set-up fails.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;
    uint32_t OpenSession();

  private:
    CDes3CipherIsoPad m_cipher;
    IKeyMaterial* m_material;
};

} // namespace keydev
