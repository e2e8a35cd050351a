#include "checks/system/FsRedirection.h"

namespace {

using FnDisable = BOOL(WINAPI*)(PVOID*);
using FnRevert = BOOL(WINAPI*)(PVOID);

// kernel32 is always mapped: GetModuleHandle loads nothing.
FARPROC Kernel32Proc(const char* pszName)
{
    HMODULE h = GetModuleHandleA("kernel32.dll");
    return h ? GetProcAddress(h, pszName) : nullptr;
}

} // namespace

CWow64RedirectionGuard::CWow64RedirectionGuard()
{
    auto pfn =
        reinterpret_cast<FnDisable>(reinterpret_cast<void*>(Kernel32Proc("Wow64DisableWow64FsRedirection")));
    if (pfn && pfn(&m_pOldValue))
        m_bDisabled = true;
}

CWow64RedirectionGuard::~CWow64RedirectionGuard()
{
    if (!m_bDisabled)
        return;
    auto pfn =
        reinterpret_cast<FnRevert>(reinterpret_cast<void*>(Kernel32Proc("Wow64RevertWow64FsRedirection")));
    if (pfn)
        pfn(m_pOldValue);
}
