// Hexadecimal text and bytes, as the networked key's wire format carries them.
#pragma once

#include <cstdint>

namespace keydev {

// Reads 2 * count characters of hex and writes count bytes; characters are not checked.
void HexToBytes(uint8_t* out, const char* hex, int count);
// Writes 2 * count upper-case hex digits and a terminating zero (2 * count + 1 bytes).
void BytesToHex(char* out, const uint8_t* bytes, int count);

} // namespace keydev
