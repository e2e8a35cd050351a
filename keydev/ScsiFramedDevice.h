// A key whose virtual CD-ROM takes its commands in frames: the pass-through exchange of
// CScsiDevice with command blocks that carry the length of what they move (FA 3A n to
// write, FA 08 n to read, n the same in both), every command sent as 43 00 length and
// the command, every reply received as two bytes that are not looked at, the reply's
// length m and m bytes. The key speaks no secure messaging, and the frames are not kept
// for GetLastApdu.
#pragma once

#include "keydev/ScsiDevice.h"

namespace keydev {

class CScsiFramedDevice : public CScsiDevice {
  public:
    explicit CScsiFramedDevice(const wchar_t* path, IDeviceIo& io = SystemDeviceIo());

    // The exchange of CScsiDevice with the framed command blocks, without trace lines.
    // CKR_DATA_INVALID with nothing sent for more than 255 bytes: n has 8 bits.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;
    // The command in its frame through SendToCOS, the reply out of its frame. Results: 0;
    // CKR_ARGUMENTS_BAD for a null or empty command or a null respLen; CKR_DATA_INVALID
    // with nothing sent for more than 252 command bytes; CKR_BUFFER_TOO_SMALL with the
    // length stored when resp is null or short; APDU_E_TRANSPORT for a reply frame
    // without a status word or one that announces more than came; otherwise the low 16
    // bits of a failed SendToCOS. plainFlag is ignored.
    uint16_t Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, int plainFlag,
                      uint32_t timeoutMs) override;
};

} // namespace keydev
