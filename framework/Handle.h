// Kernel handles owned by RAII. Windows has two "no handle" values: CreateFile and the
// Toolhelp snapshot return INVALID_HANDLE_VALUE, most other calls return null. Neither
// value is ever closed (INVALID_HANDLE_VALUE is also the current process's
// pseudo-handle); the variants differ only in what an empty holder reports by Get().
#pragma once

#include <windows.h>

template <HANDLE (*Invalid)()> class CHandleT {
  public:
    CHandleT() = default;
    explicit CHandleT(HANDLE h) : m_h(h) {}
    ~CHandleT() { Close(); }
    CHandleT(const CHandleT&) = delete;
    CHandleT& operator=(const CHandleT&) = delete;
    CHandleT(CHandleT&& other) noexcept : m_h(other.Detach()) {}
    CHandleT& operator=(CHandleT&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    // Takes ownership of h, closing what was held before.
    void Attach(HANDLE h)
    {
        Close();
        m_h = h;
    }
    HANDLE Detach()
    {
        HANDLE h = m_h;
        m_h = Invalid();
        return h;
    }
    void Close()
    {
        if (IsValid())
            CloseHandle(m_h);
        m_h = Invalid();
    }

    HANDLE Get() const { return m_h; }
    bool IsValid() const { return m_h != Invalid() && m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return IsValid(); }

  private:
    HANDLE m_h = Invalid();
};

inline HANDLE NullHandleValue()
{
    return nullptr;
}
inline HANDLE InvalidHandleValue()
{
    return INVALID_HANDLE_VALUE;
}

// Threads, processes, events, mutexes: null when there is none.
using CHandle = CHandleT<NullHandleValue>;
// Files, devices, snapshots: INVALID_HANDLE_VALUE when there is none.
using CFileHandle = CHandleT<InvalidHandleValue>;
