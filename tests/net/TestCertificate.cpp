/*
 * Builds an RSA key and a self-signed X.509 certificate in memory and returns both as one PEM
 * text. The accessor runs the builder on its first call and keeps the result in a function-local
 * static, so later calls in the process see the same key. A failed build is kept too: the empty
 * string stays, with no second try.
 */
#include "net/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};

std::string MakePem()
{
    std::unique_ptr<EVP_PKEY, Free> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, Free> cert(X509_new());
    if (!key || !cert)
        return std::string();
    // The field counts from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    // Issuer equal to subject makes it self-signed; fields must be set before X509_sign, which
    // covers them.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        return std::string();

    std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
    if (!out || !PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(out.get(), cert.get()))
        return std::string();
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

} // namespace

const std::string& SelfSignedServerPem()
{
    static const std::string pem = MakePem();
    return pem;
}
