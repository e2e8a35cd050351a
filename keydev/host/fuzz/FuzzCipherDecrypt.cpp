// One session cipher's Decrypt on any reply: the first FUZZ_KEY_SIZE bytes are the key,
// the rest the reply. No access outside the buffers, the length query agrees with the
// real call, a short buffer learns the length, and nothing longer than the reply comes
// out. With a raw decrypt, the unpadded text is a prefix of the raw one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "keydev/SessionCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t keySize = FUZZ_KEY_SIZE;
    if (size < keySize || size - keySize > 8256)
        return 0;
    keydev::FUZZ_CIPHER cipher;
    if (cipher.SetKey(data, keySize) != 1 || cipher.IsKeyInvalid())
        __builtin_trap();
    // A copy of exactly the reply's size, so a read past it is caught.
    const uint32_t inLen = static_cast<uint32_t>(size - keySize);
    std::unique_ptr<uint8_t[]> in(new uint8_t[inLen ? inLen : 1]);
    if (inLen)
        std::memcpy(in.get(), data + keySize, inLen);

    uint32_t needed = 0;
    if (!cipher.Decrypt(in.get(), inLen, nullptr, &needed))
        return 0;
    if (needed > inLen || inLen % 8 != 0)
        __builtin_trap();

    std::unique_ptr<uint8_t[]> out(new uint8_t[needed ? needed : 1]);
    uint32_t capacity = needed;
    if (cipher.Decrypt(in.get(), inLen, out.get(), &capacity) != 1 || capacity != needed)
        __builtin_trap();
    if (needed) {
        capacity = needed - 1;
        if (cipher.Decrypt(in.get(), inLen, out.get(), &capacity) != 0 || capacity != needed)
            __builtin_trap();
    }
#if defined(FUZZ_HAS_RAW)
    std::unique_ptr<uint8_t[]> raw(new uint8_t[inLen]);
    capacity = inLen;
    if (cipher.DecryptRaw(in.get(), inLen, raw.get(), &capacity) != 1 || capacity != inLen)
        __builtin_trap();
    if (needed && std::memcmp(raw.get(), out.get(), needed) != 0)
        __builtin_trap();
    // Padding removed is never more than its value says.
    if (inLen - needed > 7)
        __builtin_trap();
#endif
    return 0;
}
