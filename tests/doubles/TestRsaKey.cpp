/*
 * Makes 1024-bit pairs on demand and does bare modular exponentiation with them, without padding.
 * Pair fills a slot through Make, which has OpenSSL generate the pair and uses Param to copy each
 * component into a fixed-width array; later calls return the same slot. PublicRaw and PrivateRaw
 * both go through ModExp. Failed key generation surfaces as an exception.
 */
#include "doubles/TestRsaKey.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace {

const int kPairs = 4;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;

Bytes Param(EVP_PKEY* pkey, const char* name, size_t size)
{
    // Starting from null makes OpenSSL allocate the number; Bn then owns it and wipes it on
    // release.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1)
        throw std::runtime_error(name);
    Bn bn(raw);
    Bytes out(size);
    // A component with leading zero bytes keeps its width: a 127-byte d gets one 00 in front. One
    // too large for the width throws.
    if (BN_bn2binpad(bn.get(), out.data(), static_cast<int>(size)) != static_cast<int>(size))
        throw std::runtime_error(name);
    return out;
}

CTestRsaKey Make()
{
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    if (!pkey)
        throw std::runtime_error("RSA key generation failed");
    CTestRsaKey key;
    key.n = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, 128);
    key.d = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, 128);
    key.p = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, 64);
    key.q = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, 64);
    key.dp = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, 64);
    key.dq = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, 64);
    key.qp = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 64);
    return key;
}

Bytes ModExp(const Bytes& in, const Bytes& exponent, const Bytes& modulus)
{
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn x(BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr));
    Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    Bn r(BN_new());
    // Input at or above the modulus is reduced, so the inverse operation would return the
    // remainder and not the input.
    if (!ctx || !x || !e || !n || !r || BN_mod_exp(r.get(), x.get(), e.get(), n.get(), ctx.get()) != 1)
        throw std::runtime_error("BN_mod_exp failed");
    Bytes out(modulus.size());
    BN_bn2binpad(r.get(), out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

const CTestRsaKey& CTestRsaKey::Pair(int index)
{
    static std::once_flag once[kPairs];
    static CTestRsaKey pairs[kPairs];
    if (index < 0 || index >= kPairs)
        throw std::out_of_range("test key pair");
    // One flag per slot, so only requested pairs cost a generation. If Make throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once[index], [index] { pairs[index] = Make(); });
    return pairs[index];
}

Bytes CTestRsaKey::PublicRaw(const Bytes& in) const
{
    return ModExp(in, Bytes{0x01, 0x00, 0x01}, n);
}

Bytes CTestRsaKey::PrivateRaw(const Bytes& in) const
{
    return ModExp(in, d, n);
}

Bytes CTestRsaKey::Stored() const
{
    Bytes out;
    // Fixed widths fix the offsets: p starts at 256, qp at 512, and the total is 576 bytes.
    for (const Bytes* part : {&n, &d, &p, &q, &dp, &dq, &qp})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes CTestRsaKey::ReversedModulus() const
{
    return Bytes(n.rbegin(), n.rend());
}
