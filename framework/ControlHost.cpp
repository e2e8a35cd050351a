/*
 * Registers a window class with no behaviour of its own, since its messages go straight to
 * DefWindowProcA.
 */
#include "framework/ControlHost.h"

const char kControlHostClass[] = "QAVControlHost";

bool EnableControlContainer()
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kControlHostClass;
    // A repeat call fails with ERROR_CLASS_ALREADY_EXISTS, which counts as success.
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
