/*
 * Opens the device handle first and sets up the session only if that worked; the set-up is given
 * m_cipher, the same object that GetSM hands out.
 */
#include "keydev/ScsiDes3Device.h"

#include "keydev/SessionSetup.h"

namespace keydev {

CScsiDes3Device::CScsiDes3Device(const wchar_t* path, IDeviceIo& io, IKeyMaterial& material)
    : CScsiDevice(path, io), m_material(&material)
{
}

uint32_t CScsiDes3Device::Open()
{
    const uint32_t opened = CKeyDevice::Open();
    if (opened != 0)
        return opened;
    return OpenSession();
}

CSessionCipher* CScsiDes3Device::GetSM()
{
    return &m_cipher;
}

uint32_t CScsiDes3Device::OpenSession()
{
    // The namespace must be spelled out: the plain name would find this member, which takes no
    // arguments.
    return keydev::OpenSession(*this, *m_material, SessionClass::ScsiDes3, m_cipher);
}

} // namespace keydev
