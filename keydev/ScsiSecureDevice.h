// The CD-ROM keys that work under a DES session: opening the device also resets the key
// and sets up the session key (SessionSetup), which Transmit then wraps every command
// and reply under. Until a set-up succeeds the device works in plain; a set-up that
// fails or that the key answers 6D00 leaves the cipher as it was, so an object opened
// again keeps the key of its last successful set-up. Close leaves the key in place.
//
// One class per device type family; they differ only in the set-up's command, modulus
// and, for the ExNN classes, the cipher: those key a second cipher of their own, which
// GetSM hands to Transmit, and never the inherited one.
#pragma once

#include "keydev/KeyMaterial.h"
#include "keydev/ScsiDevice.h"
#include "keydev/SessionCipher.h"

namespace keydev {

// Type 6.
class CScsiSecureDevice : public CScsiDevice {
  public:
    explicit CScsiSecureDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                               IKeyMaterial& material = EditionKeyMaterial());

    // CKeyDevice::Open, then Reset, then OpenSession; each only after the one before
    // returned 0, and the first nonzero result is the result. The handle stays open
    // after a failed Reset or set-up.
    uint32_t Open() override;
    CSessionCipher* GetSM() override;
    // The class's set-up (SessionSetup's OpenSession).
    virtual uint32_t OpenSession();

  protected:
    uint32_t OpenSessionOf(SessionClass owner, CSessionCipher& cipher);
    // The class's own cipher, which the ExNN classes never key.
    CSessionCipher& OwnCipher() { return m_cipher; }

  private:
    CDesSessionCipher m_cipher;
    IKeyMaterial* m_material;
};

// Types 23 and 24: GET KEY with class byte 80.
class CScsiSecureDevice23 : public CScsiSecureDevice {
  public:
    using CScsiSecureDevice::CScsiSecureDevice;
    uint32_t OpenSession() override;
};

// The ExNN classes: the set-up keys the second cipher.
class CScsiSecureDeviceEx : public CScsiSecureDevice {
  public:
    CSessionCipher* GetSM() override;
    uint32_t OpenSession() override;

  protected:
    CScsiSecureDeviceEx(SessionClass owner, const wchar_t* path, IDeviceIo& io, IKeyMaterial& material);

  private:
    SessionClass m_owner;
    CDesSessionCipher m_secondCipher;
};

class CScsiSecureDeviceEx13 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx13(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());

  protected:
    CScsiSecureDeviceEx13(SessionClass owner, const wchar_t* path, IDeviceIo& io, IKeyMaterial& material);
};

// Type 14 is type 13 with a set-up of its own.
class CScsiSecureDeviceEx14 : public CScsiSecureDeviceEx13 {
  public:
    explicit CScsiSecureDeviceEx14(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

class CScsiSecureDeviceEx20 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx20(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

class CScsiSecureDeviceEx27 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx27(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

class CScsiSecureDeviceEx40 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx40(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

// Its modulus is stored least-significant byte first and reversed before use.
class CScsiSecureDeviceEx43 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx43(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

class CScsiSecureDeviceEx45 : public CScsiSecureDeviceEx {
  public:
    explicit CScsiSecureDeviceEx45(const wchar_t* path, IDeviceIo& io = SystemDeviceIo(),
                                   IKeyMaterial& material = EditionKeyMaterial());
};

} // namespace keydev
