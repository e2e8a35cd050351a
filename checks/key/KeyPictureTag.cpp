/*
 * Turns a key type, and for one type the token serial too, into a picture tag. The results point
 * to constants, so callers never free them.
 */
#include "checks/key/KeyPictureTag.h"

#include <cstdlib>

#include "checks/state/KeyTypeState.h"

const char kPictureTag480Auto[] = "ROVEL_480Auto";
const char kPictureTagQKey[] = "ROVEL_QKEY";
const char kPictureTagQKeyK71[] = "ROVEL_QKEY_K71";
const char kPictureTagZKey[] = "ROVEL_ZKEY";

const char* QKeyPictureTag(const CString& strSerial)
{
    const int kModelChar = 6;
    const int kNumberChars = 8;
    if (strSerial.GetLength() <= kModelChar)
        return kPictureTagQKey;
    // With '9' at position 6, "00005001" after it gives the K71 tag; with '8' there, the same
    // digits stay below 9001.
    const long threshold = strSerial.GetAt(kModelChar) == '9' ? 5001 : 9001;
    const CString digits = strSerial.Mid(kModelChar + 1, kNumberChars);
    // Base 10 keeps leading zeros from meaning octal.
    const long number = std::strtol(digits, nullptr, 10);
    return number >= threshold ? kPictureTagQKeyK71 : kPictureTagQKey;
}

const char* KeyPictureTag(int nKeyType, const CString& strSerial)
{
    switch (nKeyType) {
    case KEYTYPE_480AUTO:
        return kPictureTag480Auto;
    case KEYTYPE_QKEY:
        return QKeyPictureTag(strSerial);
    case KEYTYPE_ZKEY:
        return kPictureTagZKey;
    default:
        return "";
    }
}
