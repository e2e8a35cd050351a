// The certificate fields of the key-information texts: issuer, serial number and the
// two validity dates, formed from a decoded certificate.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include "checks/state/KeyTypeState.h"
#include "framework/String.h"

// What the two reads keep of the issuer after its "O=" (else "CN="): the PKCS#11 read
// the rest of the name, the CSP read the value alone.
enum IssuerForm {
    ISSUER_REST_OF_NAME,
    ISSUER_VALUE_ONLY,
};

// The shown issuer of an issuer name in X.500 string form, or "get issuer error" when
// it has neither an organisation nor a common name.
CString IssuerDisplayText(const CString& strX500, IssuerForm form);

// The serial number in upper-case hex, most significant byte first, from CryptoAPI's
// encoding (least significant byte first).
CString CertSerialText(const BYTE* pbSerial, DWORD cbSerial);

// The local date of a UTC time as "%d-%02d-%02d"; empty when it cannot be converted.
CString CertDateText(const FILETIME& ftUtc);

// Stores issuer, serial number, not-after and not-before into indexes 3 to 6.
void StoreCertTexts(PCCERT_CONTEXT pCert, IssuerForm form, CKeyInfoTexts& keyInfo);
