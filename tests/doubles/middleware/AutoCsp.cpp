// The first-generation key's CryptoAPI provider: "ks480aCSP_MVBK_s.dll", registered by
// the tests under the provider name "MVBK KS480Auto CSP v1.0". advapi32 loads it and
// calls its CP entries. It holds the fixture's containers; each has an exchange and a
// signature key, and the key named by cert_key in the container cert_container holds
// the fixture's certificate. Entries a key read never needs log "unexpected".
#include <windows.h>

#include <wincrypt.h>

#include <cstring>
#include <map>
#include <string>

#include "MiddlewareDouble.h"

using namespace mwdouble;

namespace {

// Loaded afresh by every CPAcquireContext and shared by all open providers, so a later acquire
// also changes what handles opened earlier see.
Fixture g_fx;

// Each open context keeps its own place in the container list, so two enumerations do not disturb
// each other.
struct Provider {
    std::string container; // empty: opened without one
    size_t nextName = 0;
};
// Remembers which provider the key came from, since the container is looked up through it when the
// certificate is asked for.
struct Key {
    HCRYPTPROV hProv;
    DWORD dwKeySpec;
};
std::map<HCRYPTPROV, Provider> g_providers;
std::map<HCRYPTKEY, Key> g_keys;
// Providers and keys draw from the same counter, so no handle is zero at the start and a key's
// number never equals a provider's.
ULONG_PTR g_nextHandle = 0x40;

// Returns FALSE so that an entry can set the error and leave in one statement.
BOOL Fail(DWORD dwError)
{
    SetLastError(dwError);
    return FALSE;
}

bool HasContainer(const std::string& name)
{
    for (const std::string& c : g_fx.containers)
        if (c == name)
            return true;
    return false;
}

// True only when the fixture has a certificate, the provider was opened on the container that
// holds it, and the key is of the right kind. Any certKey other than "signature" means the
// exchange key.
bool HoldsCertificate(const Key& key)
{
    const Provider& p = g_providers[key.hProv];
    const DWORD spec = g_fx.certKey == "signature" ? AT_SIGNATURE : AT_KEYEXCHANGE;
    return !g_fx.cert.empty() && !p.container.empty() && p.container == g_fx.certContainer &&
           key.dwKeySpec == spec;
}

// The log line is what tells a test that such an entry was reached; the caller just sees a failed
// call.
BOOL Unexpected(const char* pszName)
{
    Log("unexpected %s", pszName);
    return Fail(static_cast<DWORD>(E_NOTIMPL));
}

} // namespace

#define CSP_EXPORT extern "C" __declspec(dllexport) BOOL WINAPI

// The first matching refusal wins: a scripted failure of this entry, then acquireError, which
// applies only when no container is named, then an unknown container. The outcome is logged before
// returning, so refused attempts show too.
CSP_EXPORT CPAcquireContext(HCRYPTPROV* phProv, CHAR* pszContainer, DWORD dwFlags, void*)
{
    g_fx = LoadFixture();
    // A null and an empty name both count as opening without a container; only the log tells them
    // apart.
    const std::string container = pszContainer ? pszContainer : "";
    DWORD dwError = 0;
    if (g_fx.Fails("CPAcquireContext"))
        dwError = static_cast<DWORD>(NTE_FAIL);
    else if (container.empty() && g_fx.acquireError)
        dwError = g_fx.acquireError;
    else if (!container.empty() && !HasContainer(container))
        dwError = static_cast<DWORD>(NTE_BAD_KEYSET);
    Log("CPAcquireContext %s %s flags=%lu", dwError ? "refused" : "ok",
        pszContainer ? pszContainer : "(none)", dwFlags);
    if (dwError)
        return Fail(dwError);
    *phProv = g_nextHandle++;
    g_providers[*phProv].container = container;
    return TRUE;
}

// Logs how many keys are open across all providers, before anything is released; a number above
// zero means a key was not destroyed first. Releasing a provider leaves its keys in g_keys.
CSP_EXPORT CPReleaseContext(HCRYPTPROV hProv, DWORD)
{
    Log("CPReleaseContext open_keys=%u", static_cast<unsigned>(g_keys.size()));
    return g_providers.erase(hProv) ? TRUE : Fail(static_cast<DWORD>(NTE_BAD_UID));
}

// Enumerates the container names, one per successful read. CRYPT_FIRST starts over, and the end of
// the list gives ERROR_NO_MORE_ITEMS, as does a scripted failure.
CSP_EXPORT CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pcbData, DWORD dwFlags)
{
    Log("CPGetProvParam %lu len=%lu flags=%lu", dwParam, pcbData ? *pcbData : 0, dwFlags);
    if (!g_providers.count(hProv))
        return Fail(static_cast<DWORD>(NTE_BAD_UID));
    if (dwParam != PP_ENUMCONTAINERS)
        return Fail(static_cast<DWORD>(NTE_BAD_TYPE));
    Provider& p = g_providers[hProv];
    if (dwFlags & CRYPT_FIRST)
        p.nextName = 0;
    if (g_fx.Fails("CPGetProvParam") || p.nextName >= g_fx.containers.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const std::string& name = g_fx.containers[p.nextName];
    // Counts the closing zero: "abc" needs 4 bytes.
    const DWORD need = static_cast<DWORD>(name.size() + 1);
    // A size query gives the size of the next name alone, not of the longest, and does not move
    // on, so the read that follows gets that same name.
    if (!pbData) {
        *pcbData = need;
        return TRUE;
    }
    // Too small a buffer does not move on either; the caller can retry with the size given here.
    if (*pcbData < need) {
        *pcbData = need;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbData, name.c_str(), need);
    *pcbData = need;
    ++p.nextName;
    return TRUE;
}

// Every call hands out a new handle, even for the same key, and each needs its own CPDestroyKey.
CSP_EXPORT CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey)
{
    Log("CPGetUserKey %lu", dwKeySpec);
    // Tested with count first, because indexing the map with an unknown handle would add an entry
    // for it.
    if (!g_providers.count(hProv))
        return Fail(static_cast<DWORD>(NTE_BAD_UID));
    if (g_providers[hProv].container.empty() || (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE))
        return Fail(static_cast<DWORD>(NTE_NO_KEY));
    *phUserKey = g_nextHandle++;
    g_keys[*phUserKey] = Key{hProv, dwKeySpec};
    return TRUE;
}

// Follows the usual two steps, a size query with a null buffer and then the read. A key without
// the certificate gets the same error as an unsupported parameter.
CSP_EXPORT CPGetKeyParam(HCRYPTPROV, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pcbData, DWORD)
{
    Log("CPGetKeyParam %lu %s len=%lu", dwParam, pbData ? "read" : "size", pcbData ? *pcbData : 0);
    if (!g_keys.count(hKey))
        return Fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (dwParam != KP_CERTIFICATE || !HoldsCertificate(g_keys[hKey]))
        return Fail(static_cast<DWORD>(NTE_BAD_TYPE));
    const DWORD size = static_cast<DWORD>(g_fx.cert.size());
    // A certSize of zero or more replaces the true size in this answer only. With a certificate of
    // 1000 bytes and certSize 10, the query says 10, but a read with 10 bytes fails with
    // ERROR_MORE_DATA and reports 1000.
    if (!pbData) {
        *pcbData = g_fx.certSize >= 0 ? static_cast<DWORD>(g_fx.certSize) : size;
        return TRUE;
    }
    if (*pcbData < size) {
        *pcbData = size;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbData, g_fx.cert.data(), size);
    *pcbData = size;
    return TRUE;
}

// Needs no living provider, so a key can still be destroyed after its context is released. A
// second destroy of the same handle fails with NTE_BAD_KEY.
CSP_EXPORT CPDestroyKey(HCRYPTPROV, HCRYPTKEY hKey)
{
    Log("CPDestroyKey");
    return g_keys.erase(hKey) ? TRUE : Fail(static_cast<DWORD>(NTE_BAD_KEY));
}

// From here to CPVerifySignature the entries leave their arguments and the shared maps untouched;
// they log their name and fail.
CSP_EXPORT CPCreateHash(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)
{
    return Unexpected("CPCreateHash");
}
CSP_EXPORT CPDecrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*)
{
    return Unexpected("CPDecrypt");
}
CSP_EXPORT CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*)
{
    return Unexpected("CPDeriveKey");
}
CSP_EXPORT CPDestroyHash(HCRYPTPROV, HCRYPTHASH)
{
    return Unexpected("CPDestroyHash");
}
CSP_EXPORT CPEncrypt(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD)
{
    return Unexpected("CPEncrypt");
}
CSP_EXPORT CPExportKey(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*)
{
    return Unexpected("CPExportKey");
}
CSP_EXPORT CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*)
{
    return Unexpected("CPGenKey");
}
CSP_EXPORT CPGenRandom(HCRYPTPROV, DWORD, BYTE*)
{
    return Unexpected("CPGenRandom");
}
CSP_EXPORT CPGetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)
{
    return Unexpected("CPGetHashParam");
}
CSP_EXPORT CPHashData(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD)
{
    return Unexpected("CPHashData");
}
CSP_EXPORT CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD)
{
    return Unexpected("CPHashSessionKey");
}
CSP_EXPORT CPImportKey(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*)
{
    return Unexpected("CPImportKey");
}
CSP_EXPORT CPSetHashParam(HCRYPTPROV, HCRYPTHASH, DWORD, const BYTE*, DWORD)
{
    return Unexpected("CPSetHashParam");
}
CSP_EXPORT CPSetKeyParam(HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD)
{
    return Unexpected("CPSetKeyParam");
}
CSP_EXPORT CPSetProvParam(HCRYPTPROV, DWORD, const BYTE*, DWORD)
{
    return Unexpected("CPSetProvParam");
}
CSP_EXPORT CPSignHash(HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*)
{
    return Unexpected("CPSignHash");
}
CSP_EXPORT CPVerifySignature(HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD)
{
    return Unexpected("CPVerifySignature");
}

// Passes every reason on to LogAttach and never refuses the load.
BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    LogAttach(hInstance, dwReason);
    return TRUE;
}
