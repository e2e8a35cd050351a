#include "framework/OleStartup.h"

#include <commctrl.h>
#include <ole2.h>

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
    INITCOMMONCONTROLSEX icc = {sizeof(icc), dwICC};
    return InitCommonControlsEx(&icc) != FALSE;
}
