// RSA-1024 key pairs that OpenSSL makes for the tests (public exponent 65537), with the
// raw operations done by OpenSSL's big numbers, apart from the library's mbed TLS. Each
// pair is made once per test process.
#pragma once

#include <cstdint>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct CTestRsaKey {
    // Big-endian, zero-filled at the front: n and d 128 bytes, the others 64.
    Bytes n, d, p, q, dp, dq, qp;

    // Pair number index of this process (a handful are enough for any test).
    static const CTestRsaKey& Pair(int index);

    // in^65537 mod n and in^d mod n, 128 bytes each; in is taken as a big-endian number.
    Bytes PublicRaw(const Bytes& in) const;
    Bytes PrivateRaw(const Bytes& in) const;
    // The private key in the layout of the machine setting: n, d, p, q, dp, dq, qp.
    Bytes Stored() const;
    // n with its bytes in reverse order.
    Bytes ReversedModulus() const;
};
