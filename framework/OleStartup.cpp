#include "framework/OleStartup.h"

#include <commctrl.h>
#include <ole2.h>

#include "framework/SystemLibrary.h"

namespace {
thread_local bool t_bOleStarted = false;
}

bool OleStartup()
{
    if (t_bOleStarted)
        return true;
    t_bOleStarted = SUCCEEDED(OleInitialize(nullptr));
    return t_bOleStarted;
}

void OleShutdown()
{
    if (!t_bOleStarted)
        return;
    t_bOleStarted = false;
    OleUninitialize();
}

bool IsOleStarted()
{
    return t_bOleStarted;
}

bool InitCommonControlClasses(DWORD dwICC)
{
    // Loaded from the system folder rather than imported (an imported library that is
    // not a known system DLL is looked for beside the program first), and kept loaded:
    // the classes it registers live in it.
    using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    static const HMODULE s_hComctl = LoadSystemLibrary("comctl32.dll");
    const auto pfn = s_hComctl ? reinterpret_cast<InitCommonControlsExFn>(reinterpret_cast<void*>(
                                     GetProcAddress(s_hComctl, "InitCommonControlsEx")))
                               : nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof(icc), dwICC};
    return pfn && pfn(&icc) != FALSE;
}
