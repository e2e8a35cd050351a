// A HID key of reports A that works under a DES session (type 36): opening it sets up
// the session key (GET KEY in plain, SessionSetup; no reset is sent), and Transmit then
// wraps whole command APDUs under the key chain of its CDesSessionCipher. A set-up that
// fails or that the key answers 6D00 leaves the cipher as it was, and the handles open.
#pragma once

#include "keydev/HidDevice.h"
#include "keydev/KeyMaterial.h"
#include "keydev/SessionCipher.h"

namespace keydev {

class CHidSecureDevice : public CHidDevice {
  public:
    explicit CHidSecureDevice(const wchar_t* path, IHidIo& io = SystemHidIo(),
                              IKeyMaterial& material = EditionKeyMaterial());

    // CHidDevice's Open, then OpenSession when that gave 0.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;
    uint32_t OpenSession();

  private:
    CDesSessionCipher m_cipher;
    IKeyMaterial* m_material;
};

} // namespace keydev
