// The two reply decoders of the networked and the serial key on any reply: no access
// outside it, and the reply handed out is the frame's own bytes at their offset, by each
// form of the buffer convention. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "keydev/ComFrame.h"
#include "keydev/NetFrame.h"

namespace {

template <class T, class Decode> void Check(const T* reply, uint32_t len, uint32_t offset, Decode decode)
{
    uint32_t n = 0;
    if (!decode(reply, len, nullptr, &n))
        return;
    if (n == 0 || offset + n > len)
        __builtin_trap();
    std::unique_ptr<T[]> out(new T[n]);
    uint32_t capacity = n;
    if (!decode(reply, len, out.get(), &capacity) || capacity != n)
        __builtin_trap();
    if (std::memcmp(out.get(), reply + offset, n * sizeof(T)) != 0)
        __builtin_trap();
    capacity = n - 1;
    if (decode(reply, len, out.get(), &capacity) || capacity != n)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint32_t len = static_cast<uint32_t>(size - 1);
    // Copies of exactly the input's size, so the sanitizer sees every read past the end.
    if (data[0] & 1) {
        std::unique_ptr<char[]> text(new char[len ? len : 1]);
        std::memcpy(text.get(), data + 1, len);
        Check(text.get(), len, keydev::kNetReplyHeaderChars, keydev::DecodeNetFrame);
    } else {
        std::unique_ptr<uint8_t[]> reply(new uint8_t[len ? len : 1]);
        std::memcpy(reply.get(), data + 1, len);
        Check(reply.get(), len, keydev::kComReplyDataOffset, keydev::DecodeComFrame);
    }
    return 0;
}
