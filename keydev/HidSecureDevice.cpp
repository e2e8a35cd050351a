/*
 * Adds a DES session to the HID device: Open fills m_cipher, and Transmit gets it through GetSM to
 * wrap commands.
 */
#include "keydev/HidSecureDevice.h"

#include "keydev/SessionSetup.h"

namespace keydev {

CHidSecureDevice::CHidSecureDevice(const wchar_t* path, IHidIo& io, IKeyMaterial& material)
    : CHidDevice(path, io), m_material(&material)
{
}

uint32_t CHidSecureDevice::Open()
{
    const uint32_t opened = CHidDevice::Open();
    return opened != 0 ? opened : OpenSession();
}

CSessionCipher* CHidSecureDevice::GetSM()
{
    return &m_cipher;
}

uint32_t CHidSecureDevice::OpenSession()
{
    // The qualifier picks the namespace's function; without it the member would hide it.
    return keydev::OpenSession(*this, *m_material, SessionClass::HidSecure, m_cipher);
}

} // namespace keydev
