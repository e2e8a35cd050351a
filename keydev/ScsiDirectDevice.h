// A key whose virtual CD-ROM takes its commands by direct pass-through
// (IOCTL_SCSI_PASS_THROUGH_DIRECT): the driver reads the command straight from the
// caller's buffer and writes the reply into the device's own, where it starts with its
// 2-byte big-endian length. 6-byte command blocks: F1 writes the command; F2 reads, first
// 4 bytes (the length, and a 2-byte reply whole), then, for a longer reply, the length
// and the reply again. No attempt is repeated and nothing waits.
//
// The request is SCSI_PASS_THROUGH_DIRECT of a 32-bit process, built byte by byte: its
// buffer address is 4 bytes wide, so the class works in a 32-bit build only.
#pragma once

#include "keydev/KeyDevice.h"

namespace keydev {

class CScsiDirectDevice : public CKeyDevice {
  public:
    explicit CScsiDirectDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo());

    // Results: 0; CKR_ARGUMENTS_BAD with nothing sent for a null or empty command, a null
    // reply buffer or length, or a capacity of 0; CKR_DEVICE_ERROR for a failed control
    // call or a read that moved less than the reply needs; CKR_DEVICE_MEMORY for a length
    // header outside 2 to 255; CKR_BUFFER_TOO_SMALL with the length stored. The requests
    // always carry a time-out of 300 seconds: timeoutMs is not used.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
};

} // namespace keydev
