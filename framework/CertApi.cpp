/*
 * Looks up each crypt32.dll function on the first call of its wrapper, keeps the pointer in a
 * function-local static and passes arguments and result through unchanged. The static is set once,
 * so a failed lookup is kept too and later calls take the same fallback.
 */
#include "framework/CertApi.h"

#include "framework/SystemLibrary.h"

namespace {

template <typename Fn> Fn Crypt32Proc(const char* pszName)
{
    return SystemProc<Fn>("crypt32.dll", pszName);
}

} // namespace

namespace certapi {

PCCERT_CONTEXT CreateCertificateContext(DWORD dwEncoding, const BYTE* pbEncoded, DWORD cbEncoded)
{
    using Fn = PCCERT_CONTEXT(WINAPI*)(DWORD, const BYTE*, DWORD);
    static const Fn pfn = Crypt32Proc<Fn>("CertCreateCertificateContext");
    if (!pfn) {
        // A caller that asks GetLastError after the null result finds the reason here.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return pfn(dwEncoding, pbEncoded, cbEncoded);
}

BOOL FreeCertificateContext(PCCERT_CONTEXT pCert)
{
    using Fn = BOOL(WINAPI*)(PCCERT_CONTEXT);
    static const Fn pfn = Crypt32Proc<Fn>("CertFreeCertificateContext");
    return pfn ? pfn(pCert) : FALSE;
}

DWORD NameToStrA(DWORD dwEncoding, CERT_NAME_BLOB* pName, DWORD dwStrType, LPSTR psz, DWORD csz)
{
    using Fn = DWORD(WINAPI*)(DWORD, PCERT_NAME_BLOB, DWORD, LPSTR, DWORD);
    static const Fn pfn = Crypt32Proc<Fn>("CertNameToStrA");
    if (!pfn) {
        // Leaves a terminated, empty text for callers that ignore the result; with csz 0 there is
        // no room even for that.
        if (psz && csz)
            psz[0] = '\0';
        return 0;
    }
    return pfn(dwEncoding, pName, dwStrType, psz, csz);
}

DWORD GetNameStringW(PCCERT_CONTEXT pCert, DWORD dwType, DWORD dwFlags, void* pvTypePara, LPWSTR psz,
                     DWORD csz)
{
    // decltype only reads the signature from the header, so naming the function here does not
    // import it.
    static const auto pfn = Crypt32Proc<decltype(&CertGetNameStringW)>("CertGetNameStringW");
    if (!pfn) {
        if (psz && csz)
            psz[0] = L'\0';
        return 1; // the empty text, as the system answers for a missing name
    }
    return pfn(pCert, dwType, dwFlags, pvTypePara, psz, csz);
}

} // namespace certapi
