// TransmitApdu over replies taken from the input, from a transport that may report other
// lengths than it delivers and fail at any step, and through a Transmit of its own that
// passes the transport's lengths up unchecked. No access outside the buffers, the chain
// ends, a success hands out a whole reply with its final status word, and every other
// failure but a short buffer leaves the caller's buffer and length as they were.
//
// Input: one byte of options (bit 0: pass-through Transmit, bit 1: null reply buffer,
// bits 2-7: capacity in steps of 130 bytes), then replies, each a 2-byte big-endian
// length, one byte of mode (0: as long as it is; 1: reports more; 2: reports less;
// 3: the transport fails) and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "doubles/ScriptedKeyDevice.h"

namespace {

const uint8_t kGuardByte = 0xA5;
const uint32_t kGuard = 32;
const uint32_t kUntouched = 0xC0FFEE;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    const uint8_t options = data[0];
    const bool passThrough = options & 1;
    const bool nullReply = options & 2;
    const uint32_t capacity = (options >> 2) * 130u;

    CScriptedKeyDevice device;
    device.PassThroughTransmit(passThrough);
    size_t at = 1;
    uint32_t replies = 0;
    while (at + 3 <= size) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        const uint8_t mode = data[at + 2] & 3;
        at += 3;
        if (n > size - at)
            n = size - at;
        const std::vector<uint8_t> bytes(data + at, data + at + n);
        at += n;
        const uint32_t len = static_cast<uint32_t>(n);
        switch (mode) {
        case 0:
            device.Push(bytes);
            break;
        case 1:
            device.PushReported(bytes, len + 1 + bytes.size() % 5000);
            break;
        case 2:
            device.PushReported(bytes, len / 2);
            break;
        default:
            device.PushFailure(keydev::CKR_DEVICE_ERROR);
            break;
        }
        ++replies;
    }

    std::vector<uint8_t> buffer(capacity + kGuard, kGuardByte);
    uint32_t respLen = nullReply ? kUntouched : capacity;
    const uint8_t cmd[] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    const uint16_t r = device.TransmitApdu(cmd, sizeof(cmd), nullReply ? nullptr : buffer.data(), &respLen, 0,
                                           keydev::kDeviceTimeoutMs);

    // Each step takes one scripted reply, and one more fails when they run out.
    if (device.Commands().size() > replies + 1)
        __builtin_trap();
    for (uint32_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte)
            __builtin_trap();
    }
    if (r == 0) {
        if (nullReply || respLen > capacity || respLen < 2 || buffer[respLen - 2] == 0x61)
            __builtin_trap();
        for (uint32_t i = respLen; i < capacity; ++i) {
            if (buffer[i] != kGuardByte)
                __builtin_trap();
        }
    } else if (r == keydev::APDU_E_BUFFER_TOO_SMALL) {
        if (respLen > keydev::kApduReplyMax || (!nullReply && respLen <= capacity))
            __builtin_trap();
    } else {
        if (respLen != (nullReply ? kUntouched : capacity))
            __builtin_trap();
        for (uint8_t b : buffer) {
            if (b != kGuardByte)
                __builtin_trap();
        }
    }
    return 0;
}
