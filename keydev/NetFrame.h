// The networked key's wire format. Its address is host:port:name; every command travels
// inside the key's F5 frame, and frame and reply go over the connection as hexadecimal
// text. The serial transport (ComFrame.h) carries the same inner frame.
//
// F5 request frame, L + 6 bytes:
//   F5 | 54 OR ((L + 3) >> 8) | (L + 3) AND FF | 13 00 | command | XOR of 13 00 command
// L + 3 counts the bytes after the length field; its high part has only the two low bits
// of byte 1, so the longest command that fits is kNetFrameMaxCommand bytes.
//
// Reply text of n characters: "5F", four more header bytes, the reply (status word
// included, n - 12 characters), a check byte. Only the "5F" and the length are checked.
#pragma once

#include <cstdint>
#include <string>

namespace keydev {

// Each part of an address passes through a work buffer of 1024 characters.
const uint32_t kNetAddressPartMaxChars = 1023;

// L + 3 must fit ten bits.
const uint32_t kNetFrameMaxCommand = 1020;
const uint32_t kNetFrameOverhead = 6;
const uint8_t kNetFrameStart = 0xF5;
const uint8_t kNetFrameLengthFlag = 0x54;
// What follows the length field before the command; the serial frame has its own.
const uint8_t kNetFrameTag = 0x13;

// The reply text: header, check byte, and the shortest text that is examined at all.
const uint32_t kNetReplyHeaderChars = 10;
const uint32_t kNetReplyOverheadChars = 12;
const uint32_t kNetReplyMinChars = 15;

// Splits host:port:name at its first two colons (the name keeps any further colons). The
// outputs are emptied first; parts are filled in order up to the first one that is
// missing or longer than kNetAddressPartMaxChars, and the others stay empty. 1 when all
// three were found, else 0; a null address gives 0 and touches nothing.
int ParseNetAddress(const wchar_t* address, std::wstring* host, std::wstring* port, std::wstring* name);

// The F5 frame of the command (bytes, not yet text). 0 for a null command or length
// pointer, a length of 0 or above kNetFrameMaxCommand. A null out asks for the length
// (L + 6, result 1); a capacity below it stores the length and gives 0.
int EncodeNetFrame(const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen);
// The same frame with another tag byte: the serial frame's inner frame.
int EncodeInnerFrame(uint8_t tag, const uint8_t* cmd, uint32_t length, uint8_t* out, uint32_t* outLen);

// 1 and the XOR of the bytes, or 0 for null data, length 0 or a null out pointer.
int XorChecksum(const uint8_t* data, uint32_t length, uint8_t* out);

// The reply part of a reply text (n - 12 characters from character 10, still hex) by the
// buffer convention; 1 on success. Fails without a line for 14 characters or fewer, and
// with "pToDecodeNull", "pulDecodedLenNull", "okErr" or "LenErr" in the debug output.
int DecodeNetFrame(const char* text, uint32_t n, char* out, uint32_t* outLen);

} // namespace keydev
