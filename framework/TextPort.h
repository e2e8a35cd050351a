// The few system text services that the platform-free text code needs: the lead bytes
// of the ANSI code page and the system's locale-aware comparison of narrow texts. The
// product implements them with Win32 (TextPortWin32.cpp); the host build of the parsers
// brings a stand-in of its own.
#pragma once

namespace textport {

// IsDBCSLeadByte: the byte opens a double-byte character of the ANSI code page.
bool IsLeadByte(unsigned char ch);

// lstrcmpA and lstrcmpiA.
int CompareText(const char* a, const char* b);
int CompareTextNoCase(const char* a, const char* b);

// CharLowerBuffW in place.
void LowerWide(wchar_t* pch, unsigned int nLength);

} // namespace textport
