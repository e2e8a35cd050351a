// A self-signed RSA key and certificate for a TLS test server, made fresh per test
// program, so no key lives in the repository.
#pragma once

#include <string>

// The PEM private key followed by the PEM certificate (subject "localhost"); empty when
// OpenSSL failed.
const std::string& SelfSignedServerPem();
