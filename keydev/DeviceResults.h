// Result codes of the device layer. The transports answer with PKCS#11 values; the
// APDU layer with 16-bit codes at the top of the range, which no status word reaches
// because status words travel in the reply.
#pragma once

#include <cstdint>

namespace keydev {

const uint32_t CKR_HOST_MEMORY = 0x02; // the interface calls, when memory runs out
const uint32_t CKR_GENERAL_ERROR = 0x05;
const uint32_t CKR_FUNCTION_FAILED = 0x06;
const uint32_t CKR_ARGUMENTS_BAD = 0x07;
const uint32_t CKR_DATA_INVALID = 0x20; // a command that the transport cannot frame
const uint32_t CKR_DEVICE_ERROR = 0x30;
const uint32_t CKR_DEVICE_MEMORY = 0x31;
const uint32_t CKR_BUFFER_TOO_SMALL = 0x150;

const uint16_t APDU_E_SM = 0xFFFC;               // the session cipher could not wrap or unwrap
const uint16_t APDU_E_LAST_TOO_SMALL = 0xFFFD;   // GetLastApdu: a buffer is shorter than the copy
const uint16_t APDU_E_BUFFER_TOO_SMALL = 0xFFFE; // the reply does not fit, or no length pointer
const uint16_t APDU_E_TRANSPORT = 0xFFFF;        // the transport failed, or the reply is malformed

// Session-key set-ups: a status word other than 9000 and 6D00 comes back or-ed with the
// flag; a 9000 answer of the wrong length as SESSION_E_BAD_LENGTH.
const uint32_t SESSION_SW_FLAG = 0x80000000;
const uint32_t SESSION_E_BAD_LENGTH = 0x80009000;

// Every exchange of the library is given this time-out.
const uint32_t kDeviceTimeoutMs = 3000000;

} // namespace keydev
