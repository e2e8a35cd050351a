/*
 * Forwards calls to wintrust.dll through pointers that are looked up once and kept, null included.
 * The calls build on each other: VerifyTrust leaves a state handle in the WINTRUST_DATA, which
 * leads to the provider data, then to a signer and then to a certificate of its chain. Each helper
 * can return null, so test every step before passing its result to the next.
 */
#include "framework/WinTrustApi.h"

#include "framework/SystemLibrary.h"

namespace {

template <typename Fn> Fn WinTrustProc(const char* pszName)
{
    return SystemProc<Fn>("wintrust.dll", pszName);
}

} // namespace

namespace wintrustapi {

LONG VerifyTrust(HWND hWnd, GUID* pgActionId, WINTRUST_DATA* pData)
{
    using Fn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
    static const Fn pfn = WinTrustProc<Fn>("WinVerifyTrust");
    // Success is 0, so a missing function must give a nonzero code; otherwise an unchecked file
    // would count as verified.
    return pfn ? pfn(hWnd, pgActionId, pData) : TRUST_E_PROVIDER_UNKNOWN;
}

CRYPT_PROVIDER_DATA* ProvDataFromStateData(HANDLE hStateData)
{
    static const auto pfn =
        WinTrustProc<decltype(&WTHelperProvDataFromStateData)>("WTHelperProvDataFromStateData");
    return pfn ? pfn(hStateData) : nullptr;
}

CRYPT_PROVIDER_SGNR* GetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData, DWORD idxSigner,
                                            BOOL fCounterSigner, DWORD idxCounterSigner)
{
    static const auto pfn =
        WinTrustProc<decltype(&WTHelperGetProvSignerFromChain)>("WTHelperGetProvSignerFromChain");
    return pfn ? pfn(pProvData, idxSigner, fCounterSigner, idxCounterSigner) : nullptr;
}

CRYPT_PROVIDER_CERT* GetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSigner, DWORD idxCert)
{
    static const auto pfn =
        WinTrustProc<decltype(&WTHelperGetProvCertFromChain)>("WTHelperGetProvCertFromChain");
    return pfn ? pfn(pSigner, idxCert) : nullptr;
}

} // namespace wintrustapi
