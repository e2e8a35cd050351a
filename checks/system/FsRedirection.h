// WOW64 file-system redirection of the calling thread. A 32-bit program on 64-bit
// Windows sees the 32-bit system folder under the name of the native one; the checks
// of 64-bit files turn that off for the length of one call.
//
// The pair of system functions is looked up in kernel32 at every call: the 32-bit
// systems before Vista offer neither, and then nothing changes.
//
// While redirection is off, nothing may load a library: the loader would then look in
// the native 64-bit folder and fail, or pick up the wrong file.
#pragma once

#include <windows.h>

// Turns redirection off for the calling thread and stores the previous state in
// *ppOldValue; without the system function it does nothing. Returns 1.
int DisableFsRedirection(PVOID* ppOldValue);

// Restores the state that DisableFsRedirection stored, on the same thread; without the
// system function it does nothing. Returns 1.
int RevertFsRedirection(PVOID pOldValue);

class CWow64RedirectionGuard {
  public:
    // Turns redirection off for the calling thread. On 32-bit Windows, where the
    // system offers no such function, it does nothing.
    CWow64RedirectionGuard();
    // Restores redirection on the same thread.
    ~CWow64RedirectionGuard();
    CWow64RedirectionGuard(const CWow64RedirectionGuard&) = delete;
    CWow64RedirectionGuard& operator=(const CWow64RedirectionGuard&) = delete;

    // True while redirection is off because of this guard.
    bool IsDisabled() const { return m_bDisabled; }

  private:
    PVOID m_pOldValue = nullptr;
    bool m_bDisabled = false;
};

// Finds a kernel32 function by name. Tests replace it to act as a system that lacks
// the pair (Wine always has it); null restores the real lookup. Returns the previous one.
using Kernel32ProcLookup = FARPROC (*)(const char* pszName);
Kernel32ProcLookup SetFsRedirectionLookup(Kernel32ProcLookup pfnLookup);
