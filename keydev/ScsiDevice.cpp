/*
 * Forwards each command to ScsiExchange on the base's handle with the vendor command blocks, and
 * returns its result unchanged; the class adds no state of its own.
 */
#include "keydev/ScsiDevice.h"

#include "keydev/ScsiExchange.h"

namespace keydev {

CScsiDevice::CScsiDevice(const wchar_t* path, IDeviceIo& io) : CKeyDevice(path, io) {}

uint32_t CScsiDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                uint32_t timeoutMs)
{
    return ScsiExchange(Io(), Handle(), VendorExchangeForm(), cmd, cmdLen, resp, respLen, timeoutMs);
}

} // namespace keydev
