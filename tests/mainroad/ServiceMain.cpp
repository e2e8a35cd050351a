// mainroad_service: stands in for the three services of other software that the repair
// sets to manual start and stops. One program serves under any name (each service is a
// process of its own); it runs until the service manager asks it to stop. Unlike the
// repair tests' service it sets itself no time limit: the machine's services run from
// the preparer's start until the road's repair, however long a busy test run takes to
// get there; the machine's wineserver ends them at the latest.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
HANDLE g_hStop = nullptr;

void Report(DWORD dwState)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = dwState;
    status.dwControlsAccepted =
        dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(g_hStatus, &status);
}

DWORD WINAPI Handler(DWORD dwControl, DWORD, void*, void*)
{
    if (dwControl == SERVICE_CONTROL_STOP || dwControl == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_hStop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv)
{
    g_hStatus = RegisterServiceCtrlHandlerExA(argc > 0 ? argv[0] : "", Handler, nullptr);
    if (!g_hStatus)
        return;
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_hStop, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int main()
{
    g_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
