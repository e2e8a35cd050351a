// The state the page commands share, owned by the main dialog and handed to each
// command by reference. Commands run one at a time on worker threads, but the window
// thread reads the owner window and the key-arrival handler reads the key mutex.
#pragma once

#include <windows.h>

#include <atomic>

#include "checks/key/CheckBase.h"
#include "checks/system/ComonCheck.h"
#include "framework/Handle.h"

class CCommandContext {
  public:
    CCommandContext() = default;
    CCommandContext(const CCommandContext&) = delete;
    CCommandContext& operator=(const CCommandContext&) = delete;

    // The window that owns the commands' message boxes; null before it exists.
    std::atomic<HWND> m_hOwnerWnd{nullptr};

    std::atomic<bool> m_bOSSupported{false};
    std::atomic<bool> m_bIEAbove5{false};
    std::atomic<int> m_nDaysToCertExpiry{0};
    CHandle m_hKeyMutex; // serialises key reads; created by the dialog when it opens
    CComonCheck m_ComonCheck;
    CCheckBase m_CheckBase; // the key middleware reads; one at a time by a lock of its own
};
