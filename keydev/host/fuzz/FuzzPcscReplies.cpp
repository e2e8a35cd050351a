// What a PC/SC reader hands back: a pipe reply frame into a buffer of the capacity that
// the input's first two bytes give (allocated to that size, so that any write behind it
// shows), and a GET DATA reply read as the pipes' base path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "keydev/DeviceResults.h"
#include "keydev/PcscPipeDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 0x10100)
        return 0;
    const uint32_t capacity = static_cast<uint32_t>(data[0]) << 8 | data[1];
    const uint8_t* frame = data + 2;
    const uint32_t got = static_cast<uint32_t>(size - 2);

    std::unique_ptr<uint8_t[]> resp(new uint8_t[capacity ? capacity : 1]);
    uint32_t len = capacity;
    const uint32_t r = keydev::ParsePipeReply(frame, got, resp.get(), &len);
    if (r == 0) {
        if (len > capacity || len + keydev::kPipeFrameHeader > got)
            __builtin_trap();
        if (len && std::memcmp(resp.get(), frame + keydev::kPipeFrameHeader, len) != 0)
            __builtin_trap();
    } else if (r == keydev::CKR_BUFFER_TOO_SMALL) {
        if (len <= capacity)
            __builtin_trap();
    } else if (r != keydev::CKR_DEVICE_ERROR || len != capacity) {
        __builtin_trap();
    }

    if (got <= 268) {
        std::wstring path;
        if (keydev::ParsePipeBasePath(frame, got, &path) == 0 && !keydev::IsLocalDevicePath(path))
            __builtin_trap();
    }
    return 0;
}
