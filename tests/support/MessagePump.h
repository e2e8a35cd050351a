// The message pump of the test thread, which is the window thread of the dialogs and
// controls under test.
#pragma once

#include <windows.h>

#include <functional>

// Pumps this thread's messages until the condition holds or the time is up; returns
// whether it holds.
inline bool PumpUntil(const std::function<bool()>& done, DWORD dwTimeoutMs = 10000)
{
    const DWORD dwStart = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done())
            return true;
        if (GetTickCount() - dwStart >= dwTimeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline void PumpFor(DWORD dwMs)
{
    PumpUntil([] { return false; }, dwMs);
}
