// Small helpers of the page-bridge tests: a plain top-level window, child placement,
// the test thread's message pump and an in-memory dialog template.
#pragma once

#include <windows.h>

#include <ostream>
#include <vector>

#include "tests/support/MessagePump.h"

inline bool operator==(const RECT& a, const RECT& b)
{
    return EqualRect(&a, &b) != FALSE;
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r)
{
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

inline HWND CreateTestWindow(int cx, int cy)
{
    static const char kClass[] = "BridgeTestWindow";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    return CreateWindowA(kClass, "bridge test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, cx, cy, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

// The child's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND hParent, HWND hChild)
{
    RECT rc = {};
    GetWindowRect(hChild, &rc);
    MapWindowPoints(nullptr, hParent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// An empty dialog of cx by cy dialog units, no controls, no menu, the system font.
class CDialogTemplate {
  public:
    CDialogTemplate(short cx, short cy) : m_words(32, 0)
    {
        auto* p = reinterpret_cast<DLGTEMPLATE*>(m_words.data());
        p->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        p->cx = cx;
        p->cy = cy;
        // menu, class and title: three empty words after the header
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

  private:
    std::vector<WORD> m_words; // WORD-aligned, as the template must be; DWORD-aligned by vector
};
