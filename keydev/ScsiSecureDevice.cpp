/*
 * Opens a key under a DES session: Open brings up the device, resets it, then calls the virtual
 * OpenSession, which picks a set-up by SessionClass and a cipher to key. The set-ups here end in
 * OpenSessionOf, the one place where the device, the key material and the cipher are handed to the
 * shared set-up. GetSM must return the same cipher that the class's OpenSession keys.
 */
#include "keydev/ScsiSecureDevice.h"

#include "keydev/SessionSetup.h"

namespace keydev {

// The material is kept as a pointer and is not owned, so it must outlive the device.
CScsiSecureDevice::CScsiSecureDevice(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiDevice(path, io), m_material(&material)
{
}

uint32_t CScsiSecureDevice::Open()
{
    const uint32_t opened = CKeyDevice::Open();
    if (opened != 0)
        return opened;
    const uint32_t reset = Reset();
    if (reset != 0)
        return reset;
    // Virtual call: the derived class's set-up runs here, on the device that has just been reset.
    return OpenSession();
}

CSessionCipher* CScsiSecureDevice::GetSM()
{
    return &m_cipher;
}

uint32_t CScsiSecureDevice::OpenSession()
{
    return OpenSessionOf(SessionClass::Scsi6, OwnCipher());
}

uint32_t CScsiSecureDevice::OpenSessionOf(SessionClass owner, CSessionCipher& cipher)
{
    // The qualification is needed: inside the class, plain OpenSession finds the member without
    // parameters and hides the namespace function.
    return keydev::OpenSession(*this, *m_material, owner, cipher);
}

uint32_t CScsiSecureDevice23::OpenSession()
{
    return OpenSessionOf(SessionClass::Scsi23, OwnCipher());
}

CScsiSecureDeviceEx::CScsiSecureDeviceEx(SessionClass owner, const wchar_t* path, IDeviceIo& io,
                                         IKeyMaterial& material)
    : CScsiSecureDevice(path, io, material), m_owner(owner)
{
}

CSessionCipher* CScsiSecureDeviceEx::GetSM()
{
    return &m_secondCipher;
}

uint32_t CScsiSecureDeviceEx::OpenSession()
{
    // Keying OwnCipher() here would leave the cipher that GetSM returns without a key.
    return OpenSessionOf(m_owner, m_secondCipher);
}

CScsiSecureDeviceEx13::CScsiSecureDeviceEx13(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx13, path, io, material)
{
}

// Lets type 14 pass its own SessionClass while it stays derived from type 13.
CScsiSecureDeviceEx13::CScsiSecureDeviceEx13(SessionClass owner, const wchar_t* path, IDeviceIo& io,
                                             IKeyMaterial& material)
    : CScsiSecureDeviceEx(owner, path, io, material)
{
}

CScsiSecureDeviceEx14::CScsiSecureDeviceEx14(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx13(SessionClass::ScsiEx14, path, io, material)
{
}

CScsiSecureDeviceEx20::CScsiSecureDeviceEx20(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx20, path, io, material)
{
}

CScsiSecureDeviceEx27::CScsiSecureDeviceEx27(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx27, path, io, material)
{
}

CScsiSecureDeviceEx40::CScsiSecureDeviceEx40(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx40, path, io, material)
{
}

CScsiSecureDeviceEx43::CScsiSecureDeviceEx43(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx43, path, io, material)
{
}

CScsiSecureDeviceEx45::CScsiSecureDeviceEx45(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiSecureDeviceEx(SessionClass::ScsiEx45, path, io, material)
{
}

} // namespace keydev
