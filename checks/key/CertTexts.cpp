#include "checks/key/CertTexts.h"

#include "checks/system/Clock.h"
#include "framework/CertApi.h"

namespace {

const char kIssuerError[] = "get issuer error";
// CertNameToStr gives at most this many characters, its terminating zero included.
const DWORD kIssuerChars = 256;

} // namespace

CString IssuerDisplayText(const CString& strX500, IssuerForm form)
{
    int at = strX500.Find("O=");
    int skip = 2;
    if (at < 0) {
        at = strX500.Find("CN=");
        skip = 3;
    }
    if (at < 0)
        return kIssuerError;
    const CString rest = strX500.Mid(at + skip);
    if (form == ISSUER_REST_OF_NAME)
        return rest;
    // A value that holds a comma comes quoted (O="A, B"): the value ends at the first
    // comma outside quotes. A doubled quote inside a quoted value toggles twice.
    bool quoted = false;
    for (int i = 0; i < rest.GetLength(); ++i) {
        const char ch = rest.GetAt(i);
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted)
            return rest.Left(i);
    }
    return rest;
}

CString CertSerialText(const BYTE* pbSerial, DWORD cbSerial)
{
    CString text;
    for (DWORD i = cbSerial; pbSerial && i-- > 0;)
        text.AppendFormat("%02X", pbSerial[i]);
    return text;
}

CString CertDateText(const FILETIME& ftUtc)
{
    int year = 0;
    int month = 0;
    int day = 0;
    CString text;
    if (LocalDateOf(ftUtc, year, month, day))
        text.Format("%d-%02d-%02d", year, month, day);
    return text;
}

void StoreCertTexts(PCCERT_CONTEXT pCert, IssuerForm form, CKeyInfoTexts& keyInfo)
{
    const CERT_INFO* pInfo = pCert->pCertInfo;
    char issuer[kIssuerChars] = {};
    certapi::NameToStrA(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&pInfo->Issuer), CERT_X500_NAME_STR,
                        issuer, kIssuerChars);
    issuer[kIssuerChars - 1] = '\0';
    keyInfo.Set(KEYINFO_CERT_ISSUER, IssuerDisplayText(issuer, form));
    keyInfo.Set(KEYINFO_CERT_SN, CertSerialText(pInfo->SerialNumber.pbData, pInfo->SerialNumber.cbData));
    keyInfo.Set(KEYINFO_CERT_NOT_AFTER, CertDateText(pInfo->NotAfter));
    keyInfo.Set(KEYINFO_CERT_NOT_BEFORE, CertDateText(pInfo->NotBefore));
}
