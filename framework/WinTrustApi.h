// The functions of wintrust.dll that the program calls, loaded at run time from the
// system folder rather than imported (wintrust is not a known system DLL). The library
// stays loaded: the trust state it hands out lives in it. Each call fails as the
// system's would when the library or the function is missing.
#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

namespace wintrustapi {

// WinVerifyTrust; TRUST_E_PROVIDER_UNKNOWN when it cannot be called.
LONG VerifyTrust(HWND hWnd, GUID* pgActionId, WINTRUST_DATA* pData);
CRYPT_PROVIDER_DATA* ProvDataFromStateData(HANDLE hStateData);
CRYPT_PROVIDER_SGNR* GetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData, DWORD idxSigner,
                                            BOOL fCounterSigner, DWORD idxCounterSigner);
CRYPT_PROVIDER_CERT* GetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSigner, DWORD idxCert);

} // namespace wintrustapi
