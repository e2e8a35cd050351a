/*
 * Builds the serial request frame around a command and takes the reply out of an answer frame.
 * Encoding runs from the inside out: head, inner frame, then the CRC over both. Decoding checks
 * the fixed bytes and the length field before it copies anything. The functions with an output
 * buffer let FitOut decide between a length query, a buffer that is too small and a real write.
 */
#include "keydev/ComFrame.h"

#include <cstring>

#include "keydev/DebugLog.h"
#include "keydev/NetFrame.h"
#include "keydev/OutBuffer.h"

namespace keydev {

namespace {

const uint8_t kComFrameHead[] = {0x5A, 0x10, 0x00, 0x51};
const uint32_t kCrcSize = 2;

// Entry i: i * 256 reduced by the polynomial in eight shift steps.
struct CCrcTable {
    uint16_t entry[256];
    CCrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            // A bit shifted out at the top is replaced by the polynomial. For i = 1, c starts at
            // 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
            for (int bit = 0; bit < 8; ++bit)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            entry[i] = c;
        }
    }
};

const CCrcTable& CrcTable()
{
    // Built on the first call; the language makes this initialisation happen once even when
    // threads race for it.
    static const CCrcTable table;
    return table;
}

void DecodeError(const char* text)
{
    LogWrite(GetPlainLog(), text);
}

} // namespace

// Each byte enters at the low end while the byte leaving at the top selects the table entry. The
// first two bytes therefore pass unreduced: 12 34 gives 0x1234.
uint16_t Crc16Value(const uint8_t* data, uint32_t length)
{
    const CCrcTable& table = CrcTable();
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>(((crc << 8) | data[i]) ^ table.entry[crc >> 8]);
    return crc;
}

int Crc16(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen)
{
    if (!data || length == 0 || !outLen)
        return 0;
    const OutFit fit = FitOut(out, outLen, kCrcSize);
    // A length query succeeds without computing a CRC.
    if (fit != OutFit::Fits)
        return fit == OutFit::Query ? 1 : 0;
    const uint16_t crc = Crc16Value(data, length);
    out[0] = static_cast<uint8_t>(crc >> 8);
    out[1] = static_cast<uint8_t>(crc & 0xFF);
    *outLen = kCrcSize;
    return 1;
}

int EncodeComFrame(const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen)
{
    if (!cmd || length == 0 || length > kNetFrameMaxCommand || !outLen)
        return 0;
    const uint32_t size = length + kComFrameOverhead;
    const OutFit fit = FitOut(out, outLen, size);
    if (fit != OutFit::Fits)
        return fit == OutFit::Query ? 1 : 0;
    std::memcpy(out, kComFrameHead, sizeof(kComFrameHead));
    // The inner frame fills exactly the space between the 4 head bytes and the 2 CRC bytes. A
    // 5-byte command makes an inner frame of 11 bytes and 17 in all.
    uint32_t inner = length + kNetFrameOverhead;
    EncodeInnerFrame(kComInnerTag, cmd, length, out + sizeof(kComFrameHead), &inner);
    uint32_t crcLen = kCrcSize;
    // Must come last, since it covers the head and the finished inner frame: for 17 bytes, the
    // first 15, with the result at offset 15.
    Crc16(out, size - kCrcSize, out + size - kCrcSize, &crcLen);
    *outLen = size;
    return 1;
}

int DecodeComFrame(const uint8_t* reply, uint32_t length, uint8_t* out, uint32_t* outLen)
{
    if (!reply) {
        DecodeError("pToDecodeNull");
        return 0;
    }
    // Guards the fixed offsets read below, up to byte 8. The smallest valid length field, 4, needs
    // 4 + 11 = 15 bytes.
    if (length < kComReplyMinBytes) {
        LogHexDump(GetPlainLog(), "pToDecode:", reply, length);
        return 0;
    }
    if (!outLen) {
        DecodeError("pulDecodedLenNull");
        return 0;
    }
    if (reply[0] != 'o' || reply[1] != 'k') {
        DecodeError("okErr");
        return 0;
    }
    if (reply[2] != 0xA5) {
        DecodeError("A5Err");
        return 0;
    }
    if (reply[5] != 0x52) {
        DecodeError("52Err");
        return 0;
    }
    if (reply[6] != 0x5F) {
        DecodeError("5FErr");
        return 0;
    }
    // The upper six bits of byte 7 are ignored. Bytes 01 05 give n = 261, so the frame needs at
    // least 272 bytes and carries a reply of 258.
    const uint32_t n = (static_cast<uint32_t>(reply[7] & 0x03) << 8) | reply[8];
    // Refusing n up to 3 also keeps the unsigned n - 3 below from wrapping.
    if (n <= 3 || length < n + kComReplyDataOffset) {
        DecodeError("3Err");
        return 0;
    }
    const uint32_t part = n - 3;
    const OutFit fit = FitOut(out, outLen, part);
    if (fit == OutFit::TooSmall) {
        DecodeError("LenErr");
        return 0;
    }
    if (fit == OutFit::Fits) {
        std::memcpy(out, reply + kComReplyDataOffset, part);
        *outLen = part;
    }
    return 1;
}

} // namespace keydev
