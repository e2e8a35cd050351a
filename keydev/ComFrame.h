// The serial key's wire format: an outer frame with a CRC-16 around the same inner frame
// the networked key uses (NetFrame.h), with the inner tag 53.
//
// Request, L + 12 bytes:
//   5A 10 00 51 | F5 | 54 OR ((L + 3) >> 8) | (L + 3) AND FF | 53 00 | command |
//   XOR of 53 00 command | CRC-16 of everything before, high byte first
//
// Reply, n from its length field (the two low bits of byte 7, then byte 8):
//   "ok" | A5 | 2 bytes | 'R' '_' | n | 2 bytes | the reply, n - 3 bytes | the rest
// A valid reply has n above 3 and at least n + 11 bytes.
#pragma once

#include <cstdint>

namespace keydev {

const uint32_t kComFrameOverhead = 12;
const uint8_t kComInnerTag = 0x53;
const uint32_t kComReplyMinBytes = 15;
const uint32_t kComReplyDataOffset = 11;

// The request frame. 0 for a null command or length pointer, a length of 0 or above
// kNetFrameMaxCommand. A null out asks for the length (L + 12, result 1); a capacity
// below it stores the length and gives 0.
int EncodeComFrame(const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen);

// CRC-16 over the polynomial 0x1021, most significant bit first, initial value 0, no
// final XOR, and the message not followed by two zero bytes: "123456789" gives 0xBEEF
// (CRC-16/XMODEM of the same bytes is 0x31C3). Written as 2 bytes, high byte first, by
// the buffer convention; 0 for null data, length 0 or a null length pointer.
int Crc16(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
// The same value as a number, for data the caller has checked.
uint16_t Crc16Value(const uint8_t* data, uint32_t length);

// Checks the reply frame and extracts its reply by the buffer convention; 1 on success.
// Each failure writes its text to the debug output: "pToDecodeNull", a dump of a reply of
// 14 bytes or fewer under "pToDecode:", "pulDecodedLenNull", "okErr", "A5Err", "52Err",
// "5FErr", "3Err" (a length of 3 or less, or fewer than n + 11 bytes), "LenErr".
int DecodeComFrame(const uint8_t* reply, uint32_t length, uint8_t* out, uint32_t* outLen);

} // namespace keydev
