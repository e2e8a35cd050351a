// WinInet handles (sessions, connections, requests) owned by RAII. They are not kernel
// handles: they close with InternetCloseHandle, and null is the only "no handle" value.
// Declare a request after its connection and the connection after its session, so they
// close child first. They close through the library loaded at run time, so holding one
// adds no wininet import.
#pragma once

#include <windows.h>

#include <wininet.h>

#include "framework/WinInetApi.h"

class CInternetHandle {
  public:
    CInternetHandle() = default;
    explicit CInternetHandle(HINTERNET h) : m_h(h) {}
    ~CInternetHandle() { Close(); }
    CInternetHandle(const CInternetHandle&) = delete;
    CInternetHandle& operator=(const CInternetHandle&) = delete;
    CInternetHandle(CInternetHandle&& other) noexcept : m_h(other.Detach()) {}
    CInternetHandle& operator=(CInternetHandle&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    // Takes ownership of h, closing what was held before.
    void Attach(HINTERNET h)
    {
        Close();
        m_h = h;
    }
    HINTERNET Detach()
    {
        HINTERNET h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close()
    {
        if (m_h)
            wininetapi::CloseHandle(m_h);
        m_h = nullptr;
    }

    HINTERNET Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

  private:
    HINTERNET m_h = nullptr;
};
