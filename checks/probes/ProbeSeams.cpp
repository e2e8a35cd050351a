/*
 * Routes the probes' system calls through function pointers that a test can exchange. Each slot is
 * an atomic pointer where null stands for the system's call; the forwarding function loads it once
 * and calls either the replacement or the default. The network test address is a text rather than
 * a pointer, so a mutex guards it. Replacements may be set from another thread, but one call
 * already under way finishes with the function it loaded.
 */
#include "checks/probes/ProbeSeams.h"

#include <atomic>
#include <mutex>

#include "checks/key/KeyDetect.h"
#include "checks/state/KeyTypeState.h"

namespace {

// Initialised with constants, so the slots are ready before any constructor of a global object
// runs.
std::atomic<OSFactsSource> g_pfnOSFacts{nullptr};
std::atomic<LocalGroupQuery> g_pfnLocalGroup{nullptr};
std::atomic<DiskSpaceLookup> g_pfnDiskSpace{nullptr};
std::atomic<KeyTypeDetection> g_pfnDetect{nullptr};
std::atomic<UrlCacheHeaderLookup> g_pfnUrlCacheHeader{nullptr};

struct CNetTestUrl {
    std::mutex lock;
    CString strUrl;
};

// Built on first use, which C++ makes thread-safe, so it does not depend on the construction order
// of globals.
CNetTestUrl& TestUrlOverride()
{
    static CNetTestUrl url;
    return url;
}

// GetModuleHandleA adds no reference to the module, so there is nothing to free. Null means the
// function is missing, which GetDiskFreeBytes tests for.
FARPROC Kernel32Proc(const char* pszName)
{
    const HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    return hKernel ? GetProcAddress(hKernel, pszName) : nullptr;
}

template <typename Fn> Fn ProcOf(HMODULE hModule, const char* pszName)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

// Both pointers stay null without a module or under Wine. Otherwise they point into hWininet, so
// the caller must keep the library loaded while it uses them, as ClearSslCache does.
UrlCacheHeaderCalls SystemUrlCacheHeaderCalls(HMODULE hWininet)
{
    UrlCacheHeaderCalls calls;
    // Wine's wininet has GetUrlCacheHeaderData only as a stub that ends the process, so
    // under Wine neither header call is made (the pair belongs together).
    if (!hWininet || IsRunningOnWine())
        return calls;
    calls.pfnGet = ProcOf<UrlCacheHeaderFn>(hWininet, "GetUrlCacheHeaderData");
    calls.pfnIncrement = ProcOf<UrlCacheHeaderFn>(hWininet, "IncrementUrlCacheHeaderData");
    return calls;
}

} // namespace

// The exchange stores the new function and returns the old one in a single step, so a test can
// hand the result back afterwards to restore it.
OSFactsSource SetOSFactsSource(OSFactsSource pfnSource)
{
    return g_pfnOSFacts.exchange(pfnSource);
}

OSFacts CurrentOSFacts()
{
    // Loaded into a local so that the null test and the call see the same pointer even if a setter
    // runs in between.
    const OSFactsSource pfn = g_pfnOSFacts.load();
    return pfn ? pfn() : CollectOSFacts();
}

LocalGroupQuery SetLocalGroupQuery(LocalGroupQuery pfnQuery)
{
    return g_pfnLocalGroup.exchange(pfnQuery);
}

int QueryUserLocalGroup(CComonCheck& check, char* pszGroup)
{
    const LocalGroupQuery pfn = g_pfnLocalGroup.load();
    return pfn ? pfn(check, pszGroup) : check.GetUserLocalGroup(pszGroup);
}

DiskSpaceLookup SetDiskSpaceLookup(DiskSpaceLookup pfnLookup)
{
    return g_pfnDiskSpace.exchange(pfnLookup);
}

FARPROC LookUpDiskSpaceFunction(const char* pszName)
{
    const DiskSpaceLookup pfn = g_pfnDiskSpace.load();
    return pfn ? pfn(pszName) : Kernel32Proc(pszName);
}

KeyTypeDetection SetKeyTypeDetection(KeyTypeDetection pfnDetect)
{
    return g_pfnDetect.exchange(pfnDetect);
}

int DetectAttachedKeyType()
{
    const KeyTypeDetection pfn = g_pfnDetect.load();
    return pfn ? pfn() : DetectKeyType();
}

UrlCacheHeaderLookup SetUrlCacheHeaderLookup(UrlCacheHeaderLookup pfnLookup)
{
    return g_pfnUrlCacheHeader.exchange(pfnLookup);
}

UrlCacheHeaderCalls LookUpUrlCacheHeaderCalls(HMODULE hWininet)
{
    const UrlCacheHeaderLookup pfn = g_pfnUrlCacheHeader.load();
    return pfn ? pfn(hWininet) : SystemUrlCacheHeaderCalls(hWininet);
}

// ntdll is mapped into every Windows process, so looking up the loaded module is enough and
// nothing needs to be loaded.
bool IsRunningOnWine()
{
    const HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    return hNtdll && GetProcAddress(hNtdll, "wine_get_version");
}

void SetNetTestUrl(const char* pszUrl)
{
    CNetTestUrl& url = TestUrlOverride();
    std::lock_guard<std::mutex> hold(url.lock);
    url.strUrl = pszUrl;
}

// The returned text is built before the lock is released, so a SetNetTestUrl on another thread
// cannot change it halfway.
CString NetTestUrl()
{
    CNetTestUrl& url = TestUrlOverride();
    std::lock_guard<std::mutex> hold(url.lock);
    return url.strUrl.IsEmpty() ? g_strNetTestHost : url.strUrl;
}
