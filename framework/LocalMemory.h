// Memory that a system call allocated with LocalAlloc for its caller (FormatMessage,
// the security-descriptor converters), freed with LocalFree on every path.
#pragma once

#include <windows.h>

template <typename T> class CLocalMemory {
  public:
    CLocalMemory() = default;
    ~CLocalMemory() { Free(); }
    CLocalMemory(const CLocalMemory&) = delete;
    CLocalMemory& operator=(const CLocalMemory&) = delete;

    // For the call's output parameter; frees what was held before.
    T* Receive()
    {
        Free();
        return &m_p;
    }
    void Free()
    {
        if (m_p)
            LocalFree(reinterpret_cast<HLOCAL>(m_p));
        m_p = nullptr;
    }
    T Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T m_p = nullptr;
};
