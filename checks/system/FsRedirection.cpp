/*
 * Switches the file-system redirection of 32-bit programs off and on again, finding both system
 * functions at run time so that a system without them simply skips the step. The switch applies to
 * the calling thread, so a guard must be destroyed on the thread that created it.
 */
#include "checks/system/FsRedirection.h"

#include <atomic>

namespace {

using FnDisable = BOOL(WINAPI*)(PVOID*);
using FnRevert = BOOL(WINAPI*)(PVOID);

// kernel32 is always mapped: GetModuleHandle loads nothing.
FARPROC Kernel32Proc(const char* pszName)
{
    HMODULE h = GetModuleHandleA("kernel32.dll");
    return h ? GetProcAddress(h, pszName) : nullptr;
}

std::atomic<Kernel32ProcLookup> g_pfnLookup{Kernel32Proc};

template <typename Fn> Fn Lookup(const char* pszName)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(g_pfnLookup.load()(pszName)));
}

// True when redirection went off; the guard needs to know, the callers of
// DisableFsRedirection do not.
bool TurnRedirectionOff(PVOID* ppOldValue)
{
    auto pfn = Lookup<FnDisable>("Wow64DisableWow64FsRedirection");
    return pfn && pfn(ppOldValue);
}

} // namespace

int DisableFsRedirection(PVOID* ppOldValue)
{
    TurnRedirectionOff(ppOldValue);
    return 1;
}

int RevertFsRedirection(PVOID pOldValue)
{
    if (auto pfn = Lookup<FnRevert>("Wow64RevertWow64FsRedirection"))
        pfn(pOldValue);
    return 1;
}

Kernel32ProcLookup SetFsRedirectionLookup(Kernel32ProcLookup pfnLookup)
{
    // Null restores the built-in lookup, so the stored pointer is never null and Lookup can call
    // it untested.
    return g_pfnLookup.exchange(pfnLookup ? pfnLookup : Kernel32Proc);
}

CWow64RedirectionGuard::CWow64RedirectionGuard() : m_bDisabled(TurnRedirectionOff(&m_pOldValue)) {}

CWow64RedirectionGuard::~CWow64RedirectionGuard()
{
    // After a failed switch there is no old value to put back.
    if (m_bDisabled)
        RevertFsRedirection(m_pOldValue);
}
