// The library's buffer convention: a byte buffer travels with a pointer to its length,
// the capacity on entry and the produced length on return. A null buffer asks for the
// length only; a buffer shorter than the output gets the needed length and a failure.
// Every routine with an out buffer (ciphers, length encoders, unpadding, transports,
// the device's kept copies) decides by these two functions and maps the outcome to its
// own result codes.
#pragma once

#include <cstdint>

namespace keydev {

enum class OutFit {
    Query,    // out was null: the needed length is stored
    TooSmall, // the capacity is below the needed length: the needed length is stored
    Fits,     // out takes the needed bytes; the length is left to the caller
};

// outLen must not be null. Nothing is written to out.
OutFit FitOut(const uint8_t* out, uint32_t* outLen, uint32_t needed);

// Copies the n bytes of src when they fit; the length becomes n in every case.
// outLen must not be null.
OutFit PutOut(const void* src, uint32_t n, uint8_t* out, uint32_t* outLen);

} // namespace keydev
