/*
 * Decides which table of smart-card functions callers get: the one set through SetWinScardApi, or
 * the system's when none is set. A further table stands for a missing service, with real functions
 * that fail, so a caller can call through it without testing entries for null. The one piece of
 * changeable state is an atomic pointer, and the table behind it stays the property of whoever set
 * it.
 */
#include "keydev/WinScard.h"

#include <atomic>

namespace keydev {

namespace {

std::atomic<const WinScardApi*> g_testApi(nullptr);

// The entries of a service that is not there.
ScardResult KEYDEV_SCARD_API NoEstablishContext(uint32_t, const void*, const void*, ScardContext* context)
{
    if (context)
        *context = 0;
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoReleaseContext(ScardContext)
{
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoListReadersW(ScardContext, const wchar_t*, wchar_t*, uint32_t*)
{
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoConnectW(ScardContext, const wchar_t*, uint32_t, uint32_t, ScardHandle* card,
                                        uint32_t*)
{
    if (card)
        *card = 0;
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoReconnect(ScardHandle, uint32_t, uint32_t, uint32_t, uint32_t*)
{
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoDisconnect(ScardHandle, uint32_t)
{
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoStatusW(ScardHandle, wchar_t*, uint32_t*, uint32_t*, uint32_t*, uint8_t*,
                                       uint32_t*)
{
    return kScardNoService;
}
ScardResult KEYDEV_SCARD_API NoTransmit(ScardHandle, const ScardIoRequest*, const uint8_t*, uint32_t,
                                        ScardIoRequest*, uint8_t*, uint32_t*)
{
    return kScardNoService;
}

} // namespace

const WinScardApi& AbsentWinScard()
{
    // The initialisers go by position and must follow the member order of WinScardApi.
    static const WinScardApi api = {NoEstablishContext, NoReleaseContext, NoListReadersW, NoConnectW,
                                    NoReconnect,        NoDisconnect,     NoStatusW,      NoTransmit};
    return api;
}

const WinScardApi& CurrentWinScard()
{
    // Loaded once, so the null test and the dereference see the same pointer even if
    // SetWinScardApi runs in between.
    const WinScardApi* api = g_testApi.load();
    return api ? *api : SystemWinScard();
}

void SetWinScardApi(const WinScardApi* api)
{
    g_testApi.store(api);
}

} // namespace keydev
