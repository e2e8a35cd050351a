#include "keydev/Pkcs1Unpad.h"

#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const uint8_t kBlockType0 = 0; // zero padding: the data cannot begin with a zero byte
const uint8_t kBlockType1 = 1; // FF padding (signatures)
const uint8_t kBlockType2 = 2; // random nonzero padding (encryption)

// The position behind the first zero byte from position 2 on, or blockLen.
uint32_t AfterSeparator(const uint8_t* block, uint32_t blockLen)
{
    for (uint32_t i = 2; i < blockLen; ++i) {
        if (block[i] == 0)
            return i + 1;
    }
    return blockLen;
}

} // namespace

bool Pkcs1Unpad(const uint8_t* block, uint32_t blockLen, uint8_t* out, uint32_t* outLen)
{
    if (!outLen || !block || blockLen < 2 || block[0] != 0)
        return false;

    uint32_t start = blockLen;
    switch (block[1]) {
    case kBlockType0:
        start = 2;
        while (start < blockLen && block[start] == 0)
            ++start;
        break;
    case kBlockType1:
        for (uint32_t i = 2; i < blockLen && block[i] != 0; ++i) {
            if (block[i] != 0xFF)
                return false;
        }
        start = AfterSeparator(block, blockLen);
        break;
    case kBlockType2:
        // The data starts right after the separator: a session key may begin with 00.
        start = AfterSeparator(block, blockLen);
        break;
    default:
        return false;
    }

    return PutOut(block + start, blockLen - start, out, outLen) != OutFit::TooSmall;
}

} // namespace keydev
