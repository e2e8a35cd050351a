// What the five page commands need of the window that runs them, and the commands
// themselves. The main dialog derives from this class: the commands run as its
// methods on worker threads and report through SendMsgToJs, which the shell
// implements (one result triple, handed to the page before the call returns).
#pragma once

#include <windows.h>

#include <atomic>

#include "checks/system/ComonCheck.h"
#include "framework/String.h"

class CCommandHost {
  public:
    virtual ~CCommandHost() = default;

    // One result triple [name, result id, value] to the page; returns when the page
    // has handled it (or at once when there is no page to hand it to).
    virtual void SendMsgToJs(const CString& strName, const CString& strId, const CString& strValue) = 0;

    // The window that owns the commands (owner of message boxes, device notifications).
    virtual HWND GetHostWindow() const = 0;

    // The five page commands, run on the command's worker thread.
    virtual void GetEnvInfo();
    virtual void CheckAll();
    virtual void RepairAll();
    virtual void UpdateDriver();
    virtual void GetUSBKeyInfo();

    // The silent machine fixes that the worker makes before and after every command's
    // operation, also for a command number that runs no operation.
    virtual void PreCommandFixes();
    virtual void PostCommandFixes();

    std::atomic<bool> m_bOSSupported{false};
    std::atomic<bool> m_bIEAbove5{false};
    std::atomic<int> m_nDaysToCertExpiry{0};
    HANDLE m_hKeyMutex = nullptr; // serialises key reads; owned by the dialog
    CComonCheck m_ComonCheck;
};
