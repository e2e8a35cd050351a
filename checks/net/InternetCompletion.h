// WinInet calls with a deadline.
//
// A blocking WinInet call cannot be bounded everywhere: Wine applies no receive
// time-out while a TLS handshake waits for the server, and closing the handle from
// another thread does not wake the blocked call. So the probes open their sessions in
// asynchronous mode: the work runs on WinInet's own threads, the caller waits with a
// deadline, and when it passes the caller closes its handles and goes on.
//
// A late completion may still arrive after its waiter has gone. The context value of
// every handle is therefore an id looked up in a table, never a pointer: a completion
// whose waiter is gone is dropped.
#pragma once

#include <windows.h>

#include <wininet.h>

#include "framework/Handle.h"

class CInternetCompletion {
  public:
    // Registers under a fresh id.
    CInternetCompletion();
    // Unregisters; from then on a completion for this id is dropped.
    ~CInternetCompletion();
    CInternetCompletion(const CInternetCompletion&) = delete;
    CInternetCompletion& operator=(const CInternetCompletion&) = delete;

    // The context value for the handles whose calls this object waits for.
    DWORD_PTR Context() const { return m_id; }

    // Runs one call that may complete later: pfnCall returns the call's own result (a
    // handle or TRUE, 0 on failure with the error in GetLastError). Returns the final
    // result with its error in dwError; 0 with bTimedOut set when the call did not
    // complete within nDeadlineMs.
    template <typename Fn> DWORD_PTR Run(Fn pfnCall, DWORD nDeadlineMs, DWORD& dwError, bool& bTimedOut)
    {
        bTimedOut = false;
        Arm();
        const DWORD_PTR result = pfnCall();
        dwError = result ? ERROR_SUCCESS : GetLastError();
        if (result || dwError != ERROR_IO_PENDING)
            return result;
        DWORD_PTR completed = 0;
        if (!Wait(nDeadlineMs, completed, dwError)) {
            bTimedOut = true;
            dwError = ERROR_INTERNET_TIMEOUT;
            return 0;
        }
        return completed;
    }

    // The status callback of an asynchronous session; its child handles inherit it.
    static void CALLBACK StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwStatus,
                                        LPVOID pvInfo, DWORD cbInfo);

  private:
    void Arm();
    bool Wait(DWORD nDeadlineMs, DWORD_PTR& dwResult, DWORD& dwError);

    DWORD_PTR m_id = 0;
    CHandle m_event;
    // Written by the callback, read by the waiter, both under the table's lock.
    DWORD_PTR m_dwResult = 0;
    DWORD m_dwError = ERROR_SUCCESS;
};
