// The text port on the host, where the parsers run under sanitizers and the fuzzer: the
// lead bytes of code page 936 and byte-wise comparisons stand in for the system's
// locale-aware ones. It shows memory safety, not the system's collation.
#include <strings.h>

#include <cstring>
#include <cwctype>

#include "framework/TextPort.h"

namespace textport {

bool IsLeadByte(unsigned char ch)
{
    return ch >= 0x81 && ch <= 0xFE;
}

int CompareText(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

int CompareTextNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

void LowerWide(wchar_t* pch, unsigned int nLength)
{
    for (unsigned int i = 0; pch && i < nLength; ++i)
        pch[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(pch[i])));
}

} // namespace textport
