/*
 * Passes each text service straight on to its Win32 call, so results follow the system's code page
 * and locale settings.
 */
#include "framework/TextPort.h"

#include <windows.h>

namespace textport {

bool IsLeadByte(unsigned char ch)
{
    return IsDBCSLeadByte(ch) != FALSE;
}

int CompareText(const char* a, const char* b)
{
    return lstrcmpA(a, b);
}

int CompareTextNoCase(const char* a, const char* b)
{
    return lstrcmpiA(a, b);
}

void LowerWide(wchar_t* pch, unsigned int nLength)
{
    // Null or empty text is left alone.
    if (pch && nLength)
        CharLowerBuffW(pch, nLength);
}

} // namespace textport
