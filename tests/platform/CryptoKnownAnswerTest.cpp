// The two crypto libraries are built here from source for the target: prove they link
// and compute what published or independently computed vectors say.
#include "support/Hex.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED // the single-block DES calls are what the key channel uses
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <mbedtls/des.h>
#include <mbedtls/rsa.h>

using testing_support::FromHex;
using testing_support::ToHex;

namespace {

// One 8-byte block per field, as 16 hex digits. Both libraries run the same table, so they are
// held to the same answers.
struct DesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 81 / classic single-DES examples.
const DesVector kDesVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
};

// A 1024-bit key made with the openssl tool; C = M^e mod N computed with Python integers.
const char kN[] =
    "ECC02E86E87F90C1F6FE3B883551502579EDD43EA1D105FC3875530519719A4816C0B362B00ABA820A7573B1ED0C1605"
    "728B81FE1E9BA50F58BBDB2FD8B2821EA1DF41F7924C7E676A2E4CF1D39B452781B48D4183EC09F5DDBA15F581FFA2F9"
    "05E1BA92520DF5697363DCE9FF6AC69E591583C45595BB0640C5768D832FC419";
// The private exponent; only the Mbed TLS test uses it and the two primes, as the OpenSSL test
// needs just the public half.
const char kD[] =
    "951198FA271093641E120C08029255659375558BAE35BF90053892728687CA3E13DD77D5EEC48294F8E2E55B25C7D361"
    "D0B2D8C1DA21E4775A46C68744E979157C718AEB5C5FABD48291FE6137778C9270EE0A9FF6183F4ACC2C5B7403C0C18E"
    "E4147FB7B4FA0574478E8F73EC3E88FC21241D1352E23FF2FA3F1FB927F5CE81";
// The primes are 64 bytes each, half the length of the 128-byte modulus.
const char kP[] =
    "FCE92BF62E8B559FC630386CEAA3DE22835BAD9B510C8E547C3679790E3069BF0D1DCAAAF0EFA6FD840113D7E0009935"
    "AD664DC4C5556B61CB6D1E5614CE0251";
const char kQ[] =
    "EFA47A969BA361388F4CB84AC804FB786CB422655BB9470A5BDAF364975D69AE2BD6C12829511CE1E3520A92E27276D8"
    "6B4339E5D491F5DDA1A55580F455AB49";
// 65537 in four bytes; the leading zero byte does not change the number.
const char kE[] = "00010001";
// Exactly as long as the modulus: 2 bytes, then 10 to 8D, which is 126 more, 128 in all. It starts
// with 00 while N starts with EC, so as a number it is below N, as raw RSA requires.
const char kM[] =
    "0002101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D"
    "3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D"
    "6E6F707172737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D";
// The expected result for both libraries. A change to kM, kE or kN needs a new value here.
const char kC[] =
    "531DA655256D6617338434566B5A7BA63659A114EC691011474ADFC8F528471B2D6D15637B10A89747ABB26B72ED201A"
    "E335D1E3C9EDF7308C35DA4865C109596FD285921541CC3FEF913FAE85917F1A969311076931D31B2E86DCF4737AC1EE"
    "9FF2802F27B960D36D068491482645E9229C834E8E70888A4576DE84CC2396AD";

} // namespace

TEST(OpenSslKnownAnswer, SingleDesEcbEncryptsAndDecryptsPublishedVectors)
{
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.key);
        const auto key = FromHex(v.key);
        const auto plain = FromHex(v.plain);
        DES_cblock k;
        std::copy(key.begin(), key.end(), k);
        DES_key_schedule ks;
        // The unchecked form skips the parity and weak-key tests, so the key bytes of a vector are
        // used as they stand.
        DES_set_key_unchecked(&k, &ks);
        DES_cblock in, out, back;
        std::copy(plain.begin(), plain.end(), in);
        DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
        // The expected text goes through FromHex and ToHex to take on the same spacing and letter
        // case as the actual one.
        EXPECT_EQ(ToHex(FromHex(v.cipher)), ToHex(out, 8));
        // One schedule serves both directions; the last argument picks which. Decrypting the
        // library's own output must give the plain block back.
        DES_ecb_encrypt(&out, &back, &ks, DES_DECRYPT);
        EXPECT_EQ(ToHex(plain), ToHex(back, 8));
    }
}

TEST(OpenSslKnownAnswer, RawRsaPublicOperationFromModulusAndExponentBytes)
{
    const auto n = FromHex(kN);
    const auto e = FromHex(kE);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // Reads the bytes as a big-endian number. The null last argument makes a new BIGNUM, which
    // this test has to free.
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    // The builder refers to the BIGNUM until OSSL_PARAM_BLD_to_param runs, so bn and be must
    // outlive that call.
    ASSERT_TRUE(OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn));
    ASSERT_TRUE(OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    ASSERT_EQ(1, EVP_PKEY_fromdata_init(fctx));
    // The selection asks for a public key only, so N and E are enough.
    ASSERT_EQ(1, EVP_PKEY_fromdata(fctx, &pkey, EVP_PKEY_PUBLIC_KEY, params));

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(ctx));
    // Without padding the operation is plain M^e mod N and gives the same output each time, which
    // lets it be compared with kC. The input must then be as long as the modulus.
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
    const auto m = FromHex(kM);
    std::vector<uint8_t> c(128);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t clen = c.size();
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx, c.data(), &clen, m.data(), m.size()));
    c.resize(clen);
    EXPECT_EQ(ToHex(FromHex(kC)), ToHex(c));

    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(fctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
}

TEST(MbedTlsKnownAnswer, SingleDesEcbEncryptsAndDecryptsPublishedVectors)
{
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.key);
        const auto key = FromHex(v.key);
        const auto plain = FromHex(v.plain);
        mbedtls_des_context ctx;
        mbedtls_des_init(&ctx);
        ASSERT_EQ(0, mbedtls_des_setkey_enc(&ctx, key.data()));
        unsigned char out[8], back[8];
        ASSERT_EQ(0, mbedtls_des_crypt_ecb(&ctx, plain.data(), out));
        EXPECT_EQ(ToHex(FromHex(v.cipher)), ToHex(out, 8));
        // The context holds the schedule of one direction and the crypt call takes no direction,
        // so the key must be set again before decrypting.
        ASSERT_EQ(0, mbedtls_des_setkey_dec(&ctx, key.data()));
        ASSERT_EQ(0, mbedtls_des_crypt_ecb(&ctx, out, back));
        EXPECT_EQ(ToHex(plain), ToHex(back, 8));
        mbedtls_des_free(&ctx);
    }
}

TEST(MbedTlsKnownAnswer, TripleDesWithThreeEqualKeysIsSingleDes)
{
    // The same 8-byte key three times. Triple DES encrypts, decrypts and encrypts again; with
    // equal keys the first two steps cancel out and one single-DES encryption is left, so the
    // answer is that of the first vector.
    const auto key = FromHex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    const auto plain = FromHex("4E6F772069732074");
    mbedtls_des3_context ctx;
    mbedtls_des3_init(&ctx);
    ASSERT_EQ(0, mbedtls_des3_set3key_enc(&ctx, key.data()));
    unsigned char out[8];
    ASSERT_EQ(0, mbedtls_des3_crypt_ecb(&ctx, plain.data(), out));
    EXPECT_EQ("3F A4 0E 8A 98 4D 48 15", ToHex(out, 8));
    mbedtls_des3_free(&ctx);
}

TEST(MbedTlsKnownAnswer, RsaPublicAndPrivateOperationsOnBigEndianKeyBytes)
{
    const auto n = FromHex(kN), e = FromHex(kE), d = FromHex(kD), p = FromHex(kP), q = FromHex(kQ);
    mbedtls_rsa_context rsa;
    // The padding mode given here does not affect the raw public and private calls below.
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    ASSERT_EQ(0, mbedtls_rsa_import_raw(&rsa, n.data(), n.size(), p.data(), p.size(), q.data(), q.size(),
                                        d.data(), d.size(), e.data(), e.size()));
    // Derives the values not imported, such as the CRT parameters, so it must come before the key
    // check and the private operation.
    ASSERT_EQ(0, mbedtls_rsa_complete(&rsa));
    // Tests that the key parts belong together, so a mistyped constant fails here rather than as a
    // wrong result later.
    ASSERT_EQ(0, mbedtls_rsa_check_privkey(&rsa));

    const auto m = FromHex(kM);
    unsigned char c[128], back[128];
    // Takes no lengths: input and output must both hold the 128 bytes of the modulus.
    ASSERT_EQ(0, mbedtls_rsa_public(&rsa, m.data(), c));
    EXPECT_EQ(ToHex(FromHex(kC)), ToHex(c, 128));
    // The null arguments are the random source and its state; without them the operation runs
    // unblinded, with the same numeric result.
    ASSERT_EQ(0, mbedtls_rsa_private(&rsa, nullptr, nullptr, c, back));
    EXPECT_EQ(ToHex(m), ToHex(back, 128));
    mbedtls_rsa_free(&rsa);
}
