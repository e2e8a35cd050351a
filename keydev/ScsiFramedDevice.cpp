/*
 * Wraps each command in a short frame, sends it through the shared pass-through exchange and
 * unwraps the reply. Transmit does the framing and calls SendToCOS, which puts the frame's length
 * into both command blocks. Transmit replaces the base's version without calling it. A caller that
 * uses SendToCOS directly must supply a finished frame.
 */
#include "keydev/ScsiFramedDevice.h"

#include <cstring>

#include "keydev/OutBuffer.h"
#include "keydev/ScsiExchange.h"

namespace keydev {

namespace {

const uint32_t kLongestBlockLength = 0xFF;
const uint32_t kFrameHeaderSize = 3;
// 255 - 3 = 252, so that the frame with its header still fits the 8-bit length in the command
// block.
const uint32_t kLongestCommand = kLongestBlockLength - kFrameHeaderSize;
const uint8_t kFrameTag = 0x43;
const uint32_t kReplyLengthAt = 2;
const uint32_t kStatusWordSize = 2;
const uint32_t kReplyBufferSize = 2048;

} // namespace

CScsiFramedDevice::CScsiFramedDevice(const wchar_t* path, IDeviceIo& io) : CScsiDevice(path, io) {}

uint32_t CScsiFramedDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                      uint32_t timeoutMs)
{
    if (cmdLen > kLongestBlockLength)
        return CKR_DATA_INVALID;
    const uint8_t n = static_cast<uint8_t>(cmdLen);
    const ScsiExchangeForm form = {
        {0xFA, 0x3A, n, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFA, 0x08, n, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        false,
    };
    return ScsiExchange(Io(), Handle(), form, cmd, cmdLen, resp, respLen, timeoutMs);
}

uint16_t CScsiFramedDevice::Transmit(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                                     int, uint32_t timeoutMs)
{
    if (!cmd || cmdLen == 0 || !respLen)
        return CKR_ARGUMENTS_BAD;
    if (cmdLen > kLongestCommand)
        return CKR_DATA_INVALID;

    CWipedBuffer<kLongestBlockLength> frame;
    frame.Data()[0] = kFrameTag;
    frame.Data()[1] = 0x00;
    // Counts the command without the header, while the command block counts both: a 5-byte command
    // goes out as 43 00 05 and its 5 bytes, with n = 8.
    frame.Data()[2] = static_cast<uint8_t>(cmdLen);
    std::memcpy(frame.Data() + kFrameHeaderSize, cmd, cmdLen);

    CWipedBuffer<kReplyBufferSize> reply;
    // With the buffer zeroed, a reply of fewer than 3 bytes shows a length of 0 and is refused
    // below.
    std::memset(reply.Data(), 0, reply.Size());
    uint32_t got = reply.Size();
    const uint32_t r = SendToCOS(frame.Data(), kFrameHeaderSize + cmdLen, reply.Data(), &got, timeoutMs);
    if (r != 0)
        return static_cast<uint16_t>(r);

    // The length byte is believed only as far as the bytes that came.
    const uint32_t m = reply.Data()[kReplyLengthAt];
    // With m = 10 the frame needs 13 bytes, so 12 received are refused; bytes beyond the frame are
    // ignored.
    if (m < kStatusWordSize || kFrameHeaderSize + m > got)
        return APDU_E_TRANSPORT;
    if (PutOut(reply.Data() + kFrameHeaderSize, m, resp, respLen) != OutFit::Fits)
        return CKR_BUFFER_TOO_SMALL;
    return 0;
}

} // namespace keydev
