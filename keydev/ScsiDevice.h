// A key that presents a virtual CD-ROM: commands reach its card operating system through
// the SCSI pass-through of the CD-ROM interface, with the key maker's vendor command
// block. Secure messaging, the kept copies and GET RESPONSE chaining are the base's.
#pragma once

#include "keydev/KeyDevice.h"

namespace keydev {

class CScsiDevice : public CKeyDevice {
  public:
    explicit CScsiDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo());

    // The pass-through exchange (ScsiExchange) with the vendor command block, traced.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
};

} // namespace keydev
