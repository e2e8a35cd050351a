// Ownership of a mutex for one scope, released on every path. An abandoned mutex (its
// holder ended without releasing it) passes to the waiter and counts as taken.
#pragma once

#include <windows.h>

class CMutexLock {
  public:
    CMutexLock() = default;
    ~CMutexLock() { Release(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // Waits up to the time given; true when the mutex is now held.
    bool Acquire(HANDLE hMutex, DWORD dwMilliseconds)
    {
        Release();
        const DWORD w = WaitForSingleObject(hMutex, dwMilliseconds);
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED)
            m_h = hMutex;
        return m_h != nullptr;
    }
    void Release()
    {
        if (m_h) {
            ReleaseMutex(m_h);
            m_h = nullptr;
        }
    }
    bool IsHeld() const { return m_h != nullptr; }

  private:
    HANDLE m_h = nullptr;
};
