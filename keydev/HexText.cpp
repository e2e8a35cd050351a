/*
 * Converts between bytes and hex text, two digits to a byte with the high nibble first.
 */
#include "keydev/HexText.h"

#include <cctype>

namespace keydev {

namespace {

int DigitValue(char ch)
{
    // Either case works: 'c' becomes 'C', 67 - 48 = 19, and less 7 that is 12.
    int v = std::toupper(static_cast<unsigned char>(ch)) - '0';
    if (v > 9)
        v -= 7; // 'A' lies 7 characters behind '9'+1
    return v;
}

} // namespace

void HexToBytes(uint8_t* out, const char* hex, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(DigitValue(hex[2 * i]) * 16 + DigitValue(hex[2 * i + 1]));
}

void BytesToHex(char* out, const uint8_t* bytes, int count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    int i = 0;
    for (; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * i] = '\0';
}

} // namespace keydev
