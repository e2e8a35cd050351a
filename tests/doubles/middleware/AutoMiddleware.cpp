// The first-generation key's middleware library: "ks480aCSP_MVBK.dll" with only
// E_GetAuxFunctionList (left out in the MW_NO_AUX_EXPORT variant). Its auxiliary list
// serves the slot list (offset 38), the token information (46), the PIN record (50)
// and the key container's name (54); every other four-byte entry is a trap that logs
// its offset.
#include <windows.h>

#include <cstring>

#include "MiddlewareDouble.h"

using namespace mwdouble;

namespace {

typedef unsigned long CK;

const CK kOk = 0;
const CK kFunctionFailed = 0x06;

Fixture g_fx;
unsigned char g_aux[64];

CK __cdecl GetSlotList(unsigned char tokenPresent, CK* pList, CK* pCount)
{
    Log("aux SlotList present=%u %s count=%lu", tokenPresent, pList ? "list" : "null", pCount ? *pCount : 0);
    if (g_fx.Fails("SlotList"))
        return kFunctionFailed;
    return AnswerSlotList(g_fx, tokenPresent, pList, pCount);
}

// The 192-byte buffer in the layout of CK_TOKEN_INFO (label 0, serial 80), filled to
// its end.
CK __cdecl GetTokenInfo(CK slot, unsigned char* pInfo)
{
    Log("aux TokenInfo slot=%lu", slot);
    BlockIfAsked(g_fx, "TokenInfo");
    if (g_fx.Fails("TokenInfo") || !g_fx.HasToken(slot))
        return kFunctionFailed;
    FillTokenInfo(g_fx, pInfo, 192, "KS480Auto");
    return kOk;
}

CK __cdecl GetPinInfo(CK slot, unsigned char* pRecord)
{
    return AnswerPinInfo(g_fx, slot, pRecord);
}

// Writes up to 260 bytes: a name of 260 characters or more arrives unterminated.
CK __cdecl GetContainerName(CK slot, char* pszName)
{
    Log("aux ContainerName slot=%lu", slot);
    if (g_fx.Fails("ContainerName") || !g_fx.HasToken(slot))
        return kFunctionFailed;
    const size_t n = g_fx.containerName.size();
    std::memcpy(pszName, g_fx.containerName.data(), n < 260 ? n : 260);
    if (n < 260)
        pszName[n] = '\0';
    return kOk;
}

void Put(size_t nOffset, void* pfn, const char* pszName)
{
    PutEntry(g_aux, nOffset, g_fx.Missing(pszName) ? nullptr : pfn);
}

} // namespace

// The variant without the export keeps the function, unexported.
#ifdef MW_NO_AUX_EXPORT
#define AUX_EXPORT [[maybe_unused]] static
#else
#define AUX_EXPORT extern "C" __declspec(dllexport)
#endif

AUX_EXPORT CK __cdecl E_GetAuxFunctionList(unsigned char** ppList)
{
    g_fx = LoadFixture();
    Log("E_GetAuxFunctionList");
    if (g_fx.Fails("E_GetAuxFunctionList"))
        return kFunctionFailed;
    FillAuxTraps(g_aux);
    Put(38, reinterpret_cast<void*>(&GetSlotList), "SlotList");
    Put(46, reinterpret_cast<void*>(&GetTokenInfo), "TokenInfo");
    Put(50, reinterpret_cast<void*>(&GetPinInfo), "PinInfo");
    Put(54, reinterpret_cast<void*>(&GetContainerName), "ContainerName");
    *ppList = g_aux;
    return kOk;
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    LogAttach(hInstance, dwReason);
    return TRUE;
}
