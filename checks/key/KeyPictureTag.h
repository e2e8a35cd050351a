// Which picture of the second-generation key the page shows, chosen from the token's
// serial number.
#pragma once

#include "framework/String.h"

extern const char kPictureTagQKey[];    // "ROVEL_QKEY"
extern const char kPictureTagQKeyK71[]; // "ROVEL_QKEY_K71"

// The character at position 6 picks the threshold ("9": 5001, any other: 9001); the
// number in the up to eight characters after it (leading blanks and a sign allowed,
// no digits: 0) at or above the threshold is the K71 key. A serial of fewer than
// seven characters is the plain key.
const char* QKeyPictureTag(const CString& strSerial);
