// The middleware versions of the online update: the installed version is a dotted text
// in the product key's "Version" value ("1.0.23.0614"); the required one is eight
// hexadecimal digits from the version file ("10230614"), one digit each for the major
// and minor part, two for the third and four for the fourth.
#pragma once

#include "framework/String.h"

// The installed text in the required form: the dots of "1.0.23.0614", "1.0.23.614",
// "1.0.5.0614" or "1.0.5.614" give way so that each part takes its digits, then "0"s
// are appended up to eight characters. A text of another shape keeps its dots (and then
// compares as zeros).
CString NormaliseInstalledVersion(const CString& strInstalled);

// 1 when the "Version" value of the product key (HKLM, 32-bit view) is at least the
// required version; 0 when it is older, or when the key or the value cannot be read.
int IsInstalledVersionAtLeast(const char* pszProductKey, const char* pszRequired);

// 1 when a is at least b, else 0; a missing a gives 0, a missing b 1. Only the first
// eight hexadecimal digits count; a text that is not hexadecimal compares as zeros.
int CompareHexVersion(const char* pszA, const char* pszB);

// Converts pairs of hexadecimal digits of pszText (nLength characters, 0: all of it; an
// odd last one is ignored) into bytes, the first digit the high half. Returns the number
// of bytes the text holds, of which at most cbDest are copied to pDest; -1 for a
// character that is not a hexadecimal digit, and 0 when no work memory is available,
// both with pDest unchanged. The text is never read past its terminating zero.
int HexStringToBytes(int nLength, unsigned char* pDest, int cbDest, const char* pszText);
