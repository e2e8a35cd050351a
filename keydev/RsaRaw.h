// The raw RSA operations of the session-key set-ups (mbed TLS, no padding): 1024-bit keys
// read from big-endian bytes, 128-byte big-endian inputs and results.
#pragma once

#include <cstdint>

#include "keydev/KeyMaterial.h"

namespace keydev {

enum class RsaOutcome {
    Done,
    KeyRejected,     // the key fails mbed TLS's key check
    OperationFailed, // for example an input that is not below the modulus
};

// in^65537 mod the modulus.
RsaOutcome RsaPublicRaw(const uint8_t* modulus, const uint8_t* in, uint8_t* out);
// in^D mod N by the CRT parts, blinded with a freshly seeded random generator.
RsaOutcome RsaPrivateRaw(const CRsaKeyParts& key, const uint8_t* in, uint8_t* out);

} // namespace keydev
