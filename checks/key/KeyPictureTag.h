// Which picture of the key the page shows: one per key type, and for the
// second-generation key one of two, chosen from the token's serial number.
#pragma once

#include "framework/String.h"

extern const char kPictureTag480Auto[]; // "ROVEL_480Auto"
extern const char kPictureTagQKey[];    // "ROVEL_QKEY"
extern const char kPictureTagQKeyK71[]; // "ROVEL_QKEY_K71"
extern const char kPictureTagZKey[];    // "ROVEL_ZKEY"

// The character at position 6 picks the threshold ("9": 5001, any other: 9001); the
// number in the up to eight characters after it (leading blanks and a sign allowed,
// no digits: 0) at or above the threshold is the K71 key. A serial of fewer than
// seven characters is the plain key.
const char* QKeyPictureTag(const CString& strSerial);

// The tag of a key type: 11 and 13 their own, 12 by the serial number (an empty one,
// as after a failed read, is the plain key), every other type the empty text.
const char* KeyPictureTag(int nKeyType, const CString& strSerial);
