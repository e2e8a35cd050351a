// The framework's window object: a window handle and nothing more. The handle is set
// while the window exists; the object does not own the window.
#pragma once

#include <windows.h>

class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }

    HWND m_hWnd = nullptr;
};
