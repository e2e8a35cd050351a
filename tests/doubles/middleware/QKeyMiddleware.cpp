// The second-generation key's middleware library: "MVBK_nvqkeyCSP.dll" with
// C_GetFunctionList and E_GetAuxFunctionList. Built in variants that leave out one
// export (MW_NO_P11_EXPORT, MW_NO_AUX_EXPORT).
//
// Its layouts are written out here by byte offset and by the entry numbers of the
// PKCS#11 2.x function list, on their own, so that a misreading of a layout in the
// program cannot hide in the same misreading here. Entries of either list that the
// program should never call log "trap" with their number or offset.
#include <windows.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "MiddlewareDouble.h"

using namespace mwdouble;

namespace {

// Four bytes wide on Windows, which the attribute lengths and the structures below depend on.
typedef unsigned long CK;

const CK kOk = 0;
const CK kFunctionFailed = 0x06;
const CK kAttributeTypeInvalid = 0x12;
const CK kObjectHandleInvalid = 0x82;
const CK kSessionHandleInvalid = 0xB3;
const CK kSessionParallelNotSupported = 0xB4;
const CK kTokenNotPresent = 0xE0;
const CK kBufferTooSmall = 0x150;
const CK kNotInitialized = 0x190;
// All bits set is how PKCS#11 marks an attribute length that cannot be given.
const CK kUnavailable = ~0UL;

// The one object handle this library hands out; GetAttributeValue refuses others.
const CK kCertificateObject = 0x1234;

#pragma pack(push, 1)
struct Attribute {
    CK type;
    void* pValue;
    CK ulValueLen;
};
// Packed to one byte, so the entries start right after the version at offset 2; with four-byte
// pointers entry 4 lies at offset 18.
struct FunctionList {
    unsigned char version[2];
    void* entries[68];
};
#pragma pack(pop)

// Replaced by either exported list function. The session state below is not touched then, only by
// the PKCS#11 calls themselves.
Fixture g_fx;
bool g_initialized = false;
std::set<CK> g_sessions;
// Finalize does not set this back, so a handle from before it is not given out again soon after.
CK g_nextSession = 0x100;
// FindObjectsInit decides matches; FindObjects sets returned once it has delivered the
// certificate.
struct Search {
    bool matches = false;
    bool returned = false;
};
// Keyed by session handle. The mere presence of a key means that a search is running, even one
// that will find nothing.
std::map<CK, Search> g_searches;
FunctionList g_list;
unsigned char g_aux[64];

bool IsSlot(CK slot)
{
    for (CK s : g_fx.slots)
        if (s == slot)
            return true;
    return false;
}

CK __cdecl Initialize(void* pArgs)
{
    Log("C_Initialize %s", pArgs ? "args" : "null");
    if (g_fx.Fails("C_Initialize"))
        return kFunctionFailed;
    // 0x191 is the PKCS#11 code for a library that is already initialised, so the library is
    // usable although the call does not answer 0. Other codes leave the flag as it was.
    if (g_fx.initRv == kOk || g_fx.initRv == 0x191)
        g_initialized = true;
    return g_fx.initRv;
}

CK __cdecl Finalize(void* pReserved)
{
    // Logged before the sets are cleared, so the count shows the sessions the caller left open.
    Log("C_Finalize %s open_sessions=%u", pReserved ? "args" : "null",
        static_cast<unsigned>(g_sessions.size()));
    g_initialized = false;
    g_sessions.clear();
    g_searches.clear();
    return kOk;
}

CK __cdecl GetSlotList(unsigned char tokenPresent, CK* pList, CK* pCount)
{
    Log("C_GetSlotList present=%u %s count=%lu", tokenPresent, pList ? "list" : "null", pCount ? *pCount : 0);
    if (!g_initialized)
        return kNotInitialized;
    if (g_fx.Fails("C_GetSlotList"))
        return kFunctionFailed;
    return AnswerSlotList(g_fx, tokenPresent, pList, pCount);
}

// The whole of CK_TOKEN_INFO: after the flags ten counters, two versions and the UTC
// time at 144 (16).
const size_t kTokenInfoBytes = 160;

CK __cdecl GetTokenInfo(CK slot, unsigned char* pInfo)
{
    Log("C_GetTokenInfo slot=%lu", slot);
    // Blocks before the checks, so they see the state after the wait: a C_Finalize made meanwhile
    // turns the answer into 0x190.
    BlockIfAsked(g_fx, "C_GetTokenInfo");
    if (!g_initialized)
        return kNotInitialized;
    if (g_fx.Fails("C_GetTokenInfo") || !IsSlot(slot))
        return kFunctionFailed;
    // With slots=0,1,2 and token_slots=1, slot 2 answers 0xE0 here, while the unlisted slot 7 has
    // already failed with 6.
    if (!g_fx.HasToken(slot))
        return kTokenNotPresent;
    FillTokenInfo(g_fx, pInfo, kTokenInfoBytes, "NV Q-KEY");
    // Exactly sixteen characters without a terminator, ending at the last byte of the structure.
    std::memcpy(pInfo + 144, "2024011012000000", 16);
    return kOk;
}

CK __cdecl OpenSession(CK slot, CK flags, void* pApp, void* pNotify, CK* phSession)
{
    Log("C_OpenSession slot=%lu flags=%lu app=%s notify=%s", slot, flags, pApp ? "set" : "null",
        pNotify ? "set" : "null");
    if (!g_initialized)
        return kNotInitialized;
    if (g_fx.Fails("C_OpenSession"))
        return kFunctionFailed;
    // Bit 0x4 is the serial-session flag, which PKCS#11 requires on each open.
    if (!(flags & 0x4))
        return kSessionParallelNotSupported;
    if (!g_fx.HasToken(slot))
        return kTokenNotPresent;
    *phSession = g_nextSession++;
    g_sessions.insert(*phSession);
    return kOk;
}

CK __cdecl CloseSession(CK hSession)
{
    Log("C_CloseSession %lu", hSession);
    // A search does not outlive its session, but whether one was running has no effect on the
    // answer.
    g_searches.erase(hSession);
    return g_sessions.erase(hSession) ? kOk : kSessionHandleInvalid;
}

// The search the program must make: class certificate (four bytes) and on the token
// (one byte), nothing else.
bool IsCertificateSearch(const Attribute* pTemplate, CK nCount)
{
    bool cls = false;
    bool token = false;
    for (CK i = 0; i < nCount; ++i) {
        const Attribute& a = pTemplate[i];
        const unsigned char* v = static_cast<const unsigned char*>(a.pValue);
        // Compares four bytes in little-endian order, so the value 1 matches only at its full
        // width. The two attributes may come in either order, and an empty template fails because
        // neither flag gets set.
        if (a.type == 0x000 && a.ulValueLen == 4 && v && std::memcmp(v, "\x01\x00\x00\x00", 4) == 0)
            cls = true;
        else if (a.type == 0x001 && a.ulValueLen == 1 && v && v[0] == 1)
            token = true;
        else
            return false;
    }
    return cls && token;
}

CK __cdecl FindObjectsInit(CK hSession, Attribute* pTemplate, CK nCount)
{
    // Worked out before the session check so that the log names the kind of search even when the
    // call is refused.
    const bool search = IsCertificateSearch(pTemplate, nCount);
    Log("C_FindObjectsInit %lu %s", hSession, search ? "certificate-search" : "other-search");
    if (!g_sessions.count(hSession))
        return kSessionHandleInvalid;
    if (g_fx.Fails("C_FindObjectsInit"))
        return kFunctionFailed;
    // Another template, or a fixture without a certificate, still starts a search and answers 0;
    // FindObjects then reports no objects.
    g_searches[hSession].matches = search && !g_fx.cert.empty();
    return kOk;
}

CK __cdecl FindObjects(CK hSession, CK* phObject, CK nMax, CK* pnFound)
{
    Log("C_FindObjects %lu max=%lu", hSession, nMax);
    if (!g_searches.count(hSession))
        return kSessionHandleInvalid;
    if (g_fx.Fails("C_FindObjects"))
        return kFunctionFailed;
    Search& s = g_searches[hSession];
    *pnFound = 0;
    // The first call with room delivers the handle and later ones report zero, which ends a
    // caller's loop. A call with nMax 0 leaves the certificate pending.
    if (s.matches && !s.returned && nMax >= 1) {
        phObject[0] = kCertificateObject;
        *pnFound = 1;
        s.returned = true;
    }
    return kOk;
}

CK __cdecl FindObjectsFinal(CK hSession)
{
    Log("C_FindObjectsFinal %lu", hSession);
    // Erase returns how many entries it removed, so a second call for the same search answers
    // 0xB3.
    return g_searches.erase(hSession) ? kOk : kSessionHandleInvalid;
}

std::string AttributeBytes(CK type, bool& known)
{
    // Tells an unknown type from a known one with no bytes, such as the certificate value when the
    // fixture gives none.
    known = true;
    switch (type) {
    case 0x000:
        // The explicit length is needed because the text holds zero bytes; without it the string
        // would end after the first byte.
        return std::string("\x01\x00\x00\x00", 4);
    case 0x080:
        return std::string(4, '\0');
    case 0x003:
        return "Concierge certificate";
    case 0x101:
        return "subject bytes";
    case 0x102:
        return std::string(20, '\x11');
    case 0x011:
        return std::string(g_fx.cert.begin(), g_fx.cert.end());
    default:
        known = false;
        return std::string();
    }
}

CK __cdecl GetAttributeValue(CK hSession, CK hObject, Attribute* pTemplate, CK nCount)
{
    // Judged by the first attribute alone; testing nCount first keeps an empty template from being
    // read.
    Log("C_GetAttributeValue %lu count=%lu %s", hSession, nCount,
        nCount && pTemplate[0].pValue ? "values" : "sizes");
    if (!g_sessions.count(hSession))
        return kSessionHandleInvalid;
    if (hObject != kCertificateObject)
        return kObjectHandleInvalid;
    if (g_fx.Fails("C_GetAttributeValue"))
        return kFunctionFailed;
    CK rv = kOk;
    // Goes on after a failing attribute, so the rest are still answered; rv keeps the last error
    // met.
    for (CK i = 0; i < nCount; ++i) {
        Attribute& a = pTemplate[i];
        bool known = false;
        const std::string bytes = AttributeBytes(a.type, known);
        if (!known) {
            a.ulValueLen = kUnavailable;
            rv = kAttributeTypeInvalid;
        } else if (!a.pValue) {
            // The fixture's length changes only the size query. With attr_len=0x11:5000 and a
            // certificate of 900 bytes, the caller is told 5000, and the call with a buffer then
            // writes 900 bytes and sets the length to 900. With a reported length of 10, a buffer
            // of that size gets 0x150.
            const auto it = g_fx.reportedLength.find(a.type);
            a.ulValueLen = it != g_fx.reportedLength.end() ? it->second : static_cast<CK>(bytes.size());
        } else if (a.ulValueLen < bytes.size()) {
            a.ulValueLen = kUnavailable;
            rv = kBufferTooSmall;
        } else {
            std::memcpy(a.pValue, bytes.data(), bytes.size());
            a.ulValueLen = static_cast<CK>(bytes.size());
        }
    }
    return rv;
}

CK __cdecl GetPinInfo(CK slot, unsigned char* pRecord)
{
    return AnswerPinInfo(g_fx, slot, pRecord);
}

// One function per entry number, so the log can name the entry that was called.
template <int N> CK __cdecl ListTrap()
{
    Log("trap C_ entry %d", N);
    return kFunctionFailed;
}

template <size_t... I> void FillListTraps(std::index_sequence<I...>)
{
    ((g_list.entries[I] = reinterpret_cast<void*>(&ListTrap<static_cast<int>(I)>)), ...);
}

void Put(size_t nEntry, void* pfn, const char* pszName)
{
    // Has to run after FillListTraps, which would otherwise overwrite it. A missing entry becomes
    // null, not a trap.
    g_list.entries[nEntry] = g_fx.Missing(pszName) ? nullptr : pfn;
}

// Both exports rebuild both lists, so the two follow the fixture read last. The lists are static,
// so pointers handed out earlier see the new entries too.
void BuildLists()
{
    g_list.version[0] = 2;
    g_list.version[1] = 20;
    FillListTraps(std::make_index_sequence<68>());
    Put(0, reinterpret_cast<void*>(&Initialize), "C_Initialize");
    Put(1, reinterpret_cast<void*>(&Finalize), "C_Finalize");
    Put(4, reinterpret_cast<void*>(&GetSlotList), "C_GetSlotList");
    Put(6, reinterpret_cast<void*>(&GetTokenInfo), "C_GetTokenInfo");
    Put(12, reinterpret_cast<void*>(&OpenSession), "C_OpenSession");
    Put(13, reinterpret_cast<void*>(&CloseSession), "C_CloseSession");
    Put(24, reinterpret_cast<void*>(&GetAttributeValue), "C_GetAttributeValue");
    Put(26, reinterpret_cast<void*>(&FindObjectsInit), "C_FindObjectsInit");
    Put(27, reinterpret_cast<void*>(&FindObjects), "C_FindObjects");
    Put(28, reinterpret_cast<void*>(&FindObjectsFinal), "C_FindObjectsFinal");

    FillAuxTraps(g_aux);
    // Offset 10 is the third entry, 2 + 4 * 2. Put writes to the PKCS#11 list, so the null for a
    // missing entry is chosen here.
    PutEntry(g_aux, 10, g_fx.Missing("PinInfo") ? nullptr : reinterpret_cast<void*>(&GetPinInfo));
}

} // namespace

// A variant without an export keeps the function, unexported.
#ifdef MW_NO_P11_EXPORT
#define P11_EXPORT [[maybe_unused]] static
#else
#define P11_EXPORT extern "C" __declspec(dllexport)
#endif
#ifdef MW_NO_AUX_EXPORT
#define AUX_EXPORT [[maybe_unused]] static
#else
#define AUX_EXPORT extern "C" __declspec(dllexport)
#endif

P11_EXPORT CK __cdecl C_GetFunctionList(FunctionList** ppList)
{
    // Loaded before the failure check, since the fixture may name this very function; on failure
    // *ppList stays as the caller left it.
    g_fx = LoadFixture();
    Log("C_GetFunctionList");
    if (g_fx.Fails("C_GetFunctionList"))
        return kFunctionFailed;
    BuildLists();
    *ppList = &g_list;
    return kOk;
}

AUX_EXPORT CK __cdecl E_GetAuxFunctionList(unsigned char** ppList)
{
    // Loads the fixture itself, so this export works without an earlier C_GetFunctionList.
    g_fx = LoadFixture();
    Log("E_GetAuxFunctionList");
    if (g_fx.Fails("E_GetAuxFunctionList"))
        return kFunctionFailed;
    BuildLists();
    *ppList = g_aux;
    return kOk;
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    // Only logs; the fixture is first read when a list is asked for.
    LogAttach(hInstance, dwReason);
    return TRUE;
}
