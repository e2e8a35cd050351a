// repair_service: a service that does nothing but run until it is told to stop, so that
// the repair's stop request can be seen to end it. Installed by the tests under the
// names of the services that the repair stops.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
HANDLE g_hStop = nullptr;

void Report(DWORD dwState)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = dwState;
    status.dwControlsAccepted = dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_hStatus, &status);
}

DWORD WINAPI Handler(DWORD dwControl, DWORD, LPVOID, LPVOID)
{
    if (dwControl == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_hStop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR* ppszArgs)
{
    g_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_hStatus = RegisterServiceCtrlHandlerExA(ppszArgs[0], Handler, nullptr);
    if (!g_hStatus || !g_hStop)
        return;
    Report(SERVICE_RUNNING);
    // Bounded: a service left running by a failed test ends on its own.
    WaitForSingleObject(g_hStop, 120000);
    Report(SERVICE_STOPPED);
}

} // namespace

int main()
{
    char name[] = "";
    const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
