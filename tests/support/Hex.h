// Hex texts for test vectors ("01 23 AB" or "0123AB"; blanks and '|' are ignored).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Digits pair up across separators, so "0 1" gives the single byte 0x01; newlines and colons are
// skipped too. Any other character, or a digit left without a partner, throws
// std::invalid_argument.
inline std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    // -1 means no first digit is waiting; 0 could not mark that, being a valid digit.
    int hi = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch == ' ' || ch == '|' || ch == '\n' || ch == ':')
            continue;
        else
            throw std::invalid_argument("bad hex text");
        if (hi < 0) {
            hi = v;
        } else {
            // "AB" gives 10 << 4 | 11 = 0xAB.
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd hex text");
    return out;
}

// Bytes 0x01 0xAB give "01 AB", which FromHex reads back; n = 0 gives an empty text without
// touching p.
inline std::string ToHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const std::vector<uint8_t>& v)
{
    return ToHex(v.data(), v.size());
}

} // namespace testing_support
