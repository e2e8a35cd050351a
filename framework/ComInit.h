// COM on the current thread for as long as the guard lives: OleInitialize for a thread
// that hosts controls, CoInitializeEx for a worker that only makes COM calls. The
// matching uninitialise runs only after a successful initialise (S_FALSE counts: the
// thread was already initialised and the count still went up).
#pragma once

#include <windows.h>
#include <ole2.h>

class COleInitGuard {
  public:
    COleInitGuard() : m_hr(OleInitialize(nullptr)) {}
    ~COleInitGuard()
    {
        if (SUCCEEDED(m_hr))
            OleUninitialize();
    }
    COleInitGuard(const COleInitGuard&) = delete;
    COleInitGuard& operator=(const COleInitGuard&) = delete;
    bool Succeeded() const { return SUCCEEDED(m_hr); }

  private:
    const HRESULT m_hr;
};

class CComInitGuard {
  public:
    explicit CComInitGuard(DWORD dwCoInit = COINIT_APARTMENTTHREADED)
        : m_hr(CoInitializeEx(nullptr, dwCoInit))
    {
    }
    ~CComInitGuard()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CComInitGuard(const CComInitGuard&) = delete;
    CComInitGuard& operator=(const CComInitGuard&) = delete;
    bool Succeeded() const { return SUCCEEDED(m_hr); }

  private:
    const HRESULT m_hr;
};
