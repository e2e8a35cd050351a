/*
 * Encodes APDU lengths into a small local array and leaves the size query and capacity check to
 * PutLength, shared by the short and extended forms.
 */
#include "keydev/Apdu.h"

#include "keydev/OutBuffer.h"

namespace keydev {

int CApdu::PutLength(const uint8_t* encoded, uint32_t size, uint8_t* out, uint32_t* outLen)
{
    // Without outLen neither capacity nor size can be passed, so the call fails with 0.
    if (!outLen)
        return 0;
    return PutOut(encoded, size, out, outLen) == OutFit::TooSmall ? 0 : 1;
}

int CApdu::EncodeLength(uint16_t length, uint8_t* out, uint32_t* outLen)
{
    if (length < 256) {
        const uint8_t encoded[1] = {static_cast<uint8_t>(length)};
        return PutLength(encoded, 1, out, outLen);
    }
    // 255 still fits the one-byte form as FF; 256 becomes 00 01 00.
    const uint8_t encoded[3] = {0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return PutLength(encoded, 3, out, outLen);
}

int CExtApdu::EncodeLength(uint16_t length, uint8_t* out, uint32_t* outLen)
{
    // Small values keep three bytes too: 5 becomes 00 00 05.
    const uint8_t encoded[3] = {0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return PutLength(encoded, 3, out, outLen);
}

} // namespace keydev
