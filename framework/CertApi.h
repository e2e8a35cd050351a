// The certificate functions of crypt32.dll that the program calls, loaded at run time
// from the system folder rather than imported (crypt32 is not a known system DLL, so
// an imported one would be looked for beside the program first). The library stays
// loaded: the certificate contexts it hands out live in it. Each call fails as the
// system's would when the library or the function is missing.
#pragma once

#include <windows.h>

#include <wincrypt.h>

namespace certapi {

PCCERT_CONTEXT CreateCertificateContext(DWORD dwEncoding, const BYTE* pbEncoded, DWORD cbEncoded);
BOOL FreeCertificateContext(PCCERT_CONTEXT pCert);
DWORD NameToStrA(DWORD dwEncoding, CERT_NAME_BLOB* pName, DWORD dwStrType, LPSTR psz, DWORD csz);
DWORD GetNameStringW(PCCERT_CONTEXT pCert, DWORD dwType, DWORD dwFlags, void* pvTypePara, LPWSTR psz,
                     DWORD csz);

} // namespace certapi
