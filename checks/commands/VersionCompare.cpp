/*
 * Decides whether the installed middleware is new enough for the online update. The registry text
 * is first reshaped into eight digits, then both versions become bytes and are compared from the
 * major part down. An installed version that cannot be read gives 0, and the update command then
 * goes on to download the package.
 */
#include "checks/commands/VersionCompare.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "framework/RegKey.h"
#include "framework/String.h"

namespace {

const DWORD kVersionValueBytes = 260;
const int kVersionDigits = 8;
const int kCompareBytes = 32;

} // namespace

CString NormaliseInstalledVersion(const CString& strInstalled)
{
    std::string v = strInstalled.str();
    // Joins the major and minor part: "1.0.23.0614" becomes "10.23.0614", so q and r below are the
    // dots on either side of the third part.
    const size_t first = v.find('.');
    if (first != std::string::npos)
        v.erase(first, 1);
    const size_t q = v.find('.');
    if (q != std::string::npos) {
        const size_t r = v.find('.', q + 1);
        if (r == std::string::npos) {
            for (char& ch : v)
                ch = ch == '.' ? '0' : ch;
        } else if (r - q == 2) {
            // "10.5.614": the short third part takes a "0" in front of the fourth.
            if (v.size() - r - 1 != 3)
                v.erase(r, 1);
            // Each dot still there turns into the padding "0" of the part after it: "10.5.614"
            // gives "10050614", and so does "10.5.0614", whose second dot has just been removed.
            for (char& ch : v)
                ch = ch == '.' ? '0' : ch;
        } else if (r - q == 3) {
            const bool bThreeAfter = v.size() - r - 1 == 3;
            // This moves the second dot from r to r - 1: "10.23.614" becomes "1023.614" and then
            // "10230614". With four digits behind it the dot is dropped instead.
            v.erase(q, 1);
            if (bThreeAfter)
                v[r - 1] = '0';
            else
                v.erase(r - 1, 1);
        }
    }
    if (v.size() < static_cast<size_t>(kVersionDigits))
        v.append(kVersionDigits - v.size(), '0');
    return CString(v);
}

int IsInstalledVersionAtLeast(const char* pszProductKey, const char* pszRequired)
{
    CString strInstalled;
    {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, pszProductKey ? pszProductKey : "",
                     KEY_QUERY_VALUE | KEY_WOW64_32KEY) != ERROR_SUCCESS)
            return 0;
        DWORD dwType = REG_NONE;
        // Only a text is a version: the bytes of a number would read as some other one.
        if (key.QueryText("Version", strInstalled, kVersionValueBytes, &dwType) != ERROR_SUCCESS ||
            (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
            return 0;
    }
    return CompareHexVersion(NormaliseInstalledVersion(strInstalled), pszRequired) == 1 ? 1 : 0;
}

int CompareHexVersion(const char* pszA, const char* pszB)
{
    if (!pszA)
        return 0;
    if (!pszB)
        return 1;
    unsigned char a[kCompareBytes] = {};
    unsigned char b[kCompareBytes] = {};
    // The arrays start zeroed because a failed conversion writes nothing, and a short text leaves
    // the bytes behind it at zero.
    HexStringToBytes(0, a, kCompareBytes, pszA);
    HexStringToBytes(0, b, kCompareBytes, pszB);
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : 0;
    }
    return a[3] >= b[3] ? 1 : 0;
}

int HexStringToBytes(int nLength, unsigned char* pDest, int cbDest, const char* pszText)
{
    if (!pszText)
        return 0;
    const size_t cchText = nLength > 0 ? static_cast<size_t>(nLength) : std::strlen(pszText);
    const size_t n = cchText / 2;
    // A separate buffer keeps pDest untouched when a bad digit turns up late in the text.
    unsigned char* pWork = new (std::nothrow) unsigned char[n ? n : 1];
    if (!pWork)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        // A zero ends the text: the length given may be longer than the text.
        const int high = HexDigitValue(pszText[2 * i]);
        const int low = high < 0 ? -1 : HexDigitValue(pszText[2 * i + 1]);
        if (low < 0) {
            delete[] pWork;
            return -1;
        }
        pWork[i] = static_cast<unsigned char>(high << 4 | low);
    }
    const size_t nCopy = cbDest > 0 && pDest ? (n < static_cast<size_t>(cbDest) ? n : cbDest) : 0;
    if (nCopy)
        std::memcpy(pDest, pWork, nCopy);
    delete[] pWork;
    return static_cast<int>(n);
}
