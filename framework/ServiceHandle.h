// A handle of the service control manager or of one service, owned: closed on every
// path.
#pragma once

#include <windows.h>

class CServiceHandle {
  public:
    CServiceHandle() = default;
    explicit CServiceHandle(SC_HANDLE h) : m_h(h) {}
    ~CServiceHandle() { Close(); }
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    void Attach(SC_HANDLE h)
    {
        Close();
        m_h = h;
    }
    void Close()
    {
        if (m_h)
            CloseServiceHandle(m_h);
        m_h = nullptr;
    }
    SC_HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

  private:
    SC_HANDLE m_h = nullptr;
};
