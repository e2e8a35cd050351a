// PKCS#1 v1.5 block formatting: 00, block type, padding, and for types 1 and 2 a 00
// separator before the data.
#pragma once

#include <cstdint>

namespace keydev {

// Finds the data of a formatted block and hands it out by the library's buffer
// convention: out null asks for the length; a short out gets the length and false.
bool Pkcs1Unpad(const uint8_t* block, uint32_t blockLen, uint8_t* out, uint32_t* outLen);

} // namespace keydev
