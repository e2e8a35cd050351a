// The session-key set-up of the secure device classes. When a device is opened the key
// hands out a fresh session key in its answer to a GET KEY command, under the private
// half of the RSA key that the device class is paired with; the library opens the
// answer with the class's public modulus (raw RSA, no padding) and keys the device's
// session cipher with a slice of the result. The classes differ only in the command, the
// modulus and the slice: one routine serves them all (SCSI, PC/SC and HID alike).
//
// The set-up travels in plain, so a key left from an earlier session is not applied to
// it, and its answers never appear in the debug trace.
#pragma once

#include <cstdint>

#include "keydev/KeyMaterial.h"

namespace keydev {

class CKeyDevice;
class CSessionCipher;

// The answer buffer of a set-up: 128 data bytes and the status word.
const uint32_t kSessionAnswerSize = 130;

// Reverses len bytes in place (the middle byte of an odd length stays) and returns the
// number of exchanges, len / 2.
uint32_t ReverseBytes(uint8_t* data, uint32_t len);

// Sorts out a set-up answer by its status word (its last two bytes): true for 9000 with
// exactly kSessionAnswerSize bytes. Otherwise false with the set-up's result: 0 for
// 6D00 (the key runs no session), SESSION_E_BAD_LENGTH for 9000 of another length, the
// status word or-ed with SESSION_SW_FLAG for any other.
bool IsSessionAnswer(const uint8_t* answer, uint32_t answerLen, uint32_t* result);

// The set-up of the class `owner` on device, keying cipher. Results: 0 when the key is
// stored or the key answered 6D00 (the cipher then stays as it was); a nonzero result of
// TransmitApdu (16 bits); those of IsSessionAnswer; CKR_ARGUMENTS_BAD when the class's
// modulus is missing or fails the key check; CKR_DEVICE_ERROR when the RSA operation
// fails on the answer.
uint32_t OpenSession(CKeyDevice& device, IKeyMaterial& material, SessionClass owner, CSessionCipher& cipher);

} // namespace keydev
