/*
 * Runs one raw RSA operation per call on a key built from the caller's bytes. Both functions read
 * the key numbers into a local context, let mbed TLS check them, and only then touch the input.
 * The private operation also seeds a random generator of its own for blinding. Nothing is shared
 * or kept between calls, and the local objects release their contexts on each return path.
 */
#include "keydev/RsaRaw.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

namespace keydev {

namespace {

// Told apart from other users of the random generator.
const unsigned char kBlindingPersonalisation[] = "keydev rsa blinding";

// The key's numbers are zeroised by mbedtls_rsa_free on every path.
class CRsaKey {
  public:
    CRsaKey()
    {
        mbedtls_rsa_init(&m_ctx, MBEDTLS_RSA_PKCS_V15, 0);
        // Set by hand because the numbers are read straight into the context's fields. The library
        // takes len as the byte size of the modulus and of the input and output blocks.
        m_ctx.len = kRsaModulusSize;
    }
    ~CRsaKey() { mbedtls_rsa_free(&m_ctx); }
    CRsaKey(const CRsaKey&) = delete;
    CRsaKey& operator=(const CRsaKey&) = delete;

    mbedtls_rsa_context* Get() { return &m_ctx; }

  private:
    mbedtls_rsa_context m_ctx;
};

class CBlindingRandom {
  public:
    CBlindingRandom()
    {
        mbedtls_entropy_init(&m_entropy);
        mbedtls_ctr_drbg_init(&m_drbg);
        // The size less 1 leaves the string's terminating zero out of the personalisation. A
        // failed seed is only remembered here; the caller must ask IsSeeded before using Get.
        m_seeded = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, kBlindingPersonalisation,
                                         sizeof(kBlindingPersonalisation) - 1) == 0;
    }
    ~CBlindingRandom()
    {
        // The generator goes first because it holds a pointer to the entropy context it was seeded
        // from.
        mbedtls_ctr_drbg_free(&m_drbg);
        mbedtls_entropy_free(&m_entropy);
    }
    CBlindingRandom(const CBlindingRandom&) = delete;
    CBlindingRandom& operator=(const CBlindingRandom&) = delete;

    bool IsSeeded() const { return m_seeded; }
    mbedtls_ctr_drbg_context* Get() { return &m_drbg; }

  private:
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
    bool m_seeded = false;
};

bool ReadNumber(mbedtls_mpi* x, const uint8_t* bytes, uint32_t size)
{
    return mbedtls_mpi_read_binary(x, bytes, size) == 0;
}

} // namespace

RsaOutcome RsaPublicRaw(const uint8_t* modulus, const uint8_t* in, uint8_t* out)
{
    CRsaKey key;
    mbedtls_rsa_context* ctx = key.Get();
    // The || chain stops at the first number that cannot be read, so the key check runs only on a
    // complete key.
    if (!ReadNumber(&ctx->N, modulus, kRsaModulusSize) ||
        !ReadNumber(&ctx->E, kRsaPublicExponent, sizeof(kRsaPublicExponent)) ||
        mbedtls_rsa_check_pubkey(ctx) != 0)
        return RsaOutcome::KeyRejected;
    return mbedtls_rsa_public(ctx, in, out) == 0 ? RsaOutcome::Done : RsaOutcome::OperationFailed;
}

RsaOutcome RsaPrivateRaw(const CRsaKeyParts& parts, const uint8_t* in, uint8_t* out)
{
    CRsaKey key;
    mbedtls_rsa_context* ctx = key.Get();
    if (!ReadNumber(&ctx->N, parts.n, kRsaModulusSize) ||
        !ReadNumber(&ctx->E, kRsaPublicExponent, sizeof(kRsaPublicExponent)) ||
        !ReadNumber(&ctx->D, parts.d, kRsaModulusSize) || !ReadNumber(&ctx->P, parts.p, kRsaHalfSize) ||
        !ReadNumber(&ctx->Q, parts.q, kRsaHalfSize) || !ReadNumber(&ctx->DP, parts.dp, kRsaHalfSize) ||
        !ReadNumber(&ctx->DQ, parts.dq, kRsaHalfSize) || !ReadNumber(&ctx->QP, parts.qp, kRsaHalfSize) ||
        mbedtls_rsa_check_privkey(ctx) != 0)
        return RsaOutcome::KeyRejected;
    // Seeded only after the key has passed its check, so a rejected key costs no entropy
    // gathering.
    CBlindingRandom random;
    if (!random.IsSeeded())
        return RsaOutcome::OperationFailed;
    return mbedtls_rsa_private(ctx, mbedtls_ctr_drbg_random, random.Get(), in, out) == 0
               ? RsaOutcome::Done
               : RsaOutcome::OperationFailed;
}

} // namespace keydev
