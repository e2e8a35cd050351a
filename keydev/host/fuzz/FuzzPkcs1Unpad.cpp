// Pkcs1Unpad on any block: no access outside it, and the data handed out is the block's
// tail, by each form of the buffer convention.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "keydev/Pkcs1Unpad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const uint32_t len = static_cast<uint32_t>(size);
    uint32_t n = 0;
    if (!keydev::Pkcs1Unpad(data, len, nullptr, &n))
        return 0;
    if (n + 2 > len)
        __builtin_trap();

    std::unique_ptr<uint8_t[]> out(new uint8_t[n + 1]);
    uint32_t capacity = n;
    if (!keydev::Pkcs1Unpad(data, len, out.get(), &capacity) || capacity != n)
        __builtin_trap();
    if (n && std::memcmp(out.get(), data + len - n, n) != 0)
        __builtin_trap();
    if (n) {
        capacity = n - 1;
        if (keydev::Pkcs1Unpad(data, len, out.get(), &capacity) || capacity != n)
            __builtin_trap();
    }
    return 0;
}
