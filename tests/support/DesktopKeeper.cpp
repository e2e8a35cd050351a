// Keeps Wine's desktop up for a whole test run, brought up by a process that holds none
// of ctest's pipes (tools/wine-desktop.sh starts it with its stdio on /dev/null).
//
// Why: Wine starts the desktop's manager (explorer.exe /desktop) on demand, from the
// first process that needs the desktop window, and a process that Wine starts keeps its
// starter's Unix stderr. Started from a test, the manager holds that test's output pipe
// open for as long as any other process uses the desktop; ctest waits for the end of
// the output, so a test that passed every case runs into its time limit whenever other
// tests keep the desktop busy that long. Started from here, the manager holds nothing of
// a test's, and this process, one user of the desktop, keeps it from closing between
// tests.
//
//   desktop_keeper hold   the keeper: brings the desktop up, then stays until told to stop
//   desktop_keeper wait   returns once a keeper has the desktop up; exit code 1 if none has
//                         in time
//   desktop_keeper stop   lets the keeper go
#include <windows.h>

#include <cstring>

namespace {

const char kKeeperMutex[] = "ConciergeTestDesktopKeeper";
const char kReadyEvent[] = "ConciergeTestDesktopKeeperReady";
const char kStopEvent[] = "ConciergeTestDesktopKeeperStop";

const DWORD kHandOverMs = 10000; // a keeper that was just told to stop lets go in this time
const DWORD kReadyTimeoutMs = 30000;

int Hold()
{
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, kKeeperMutex);
    if (!hMutex)
        return 1;
    const DWORD dwWait = WaitForSingleObject(hMutex, kHandOverMs);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
        return 0; // another keeper holds the desktop
    HANDLE hStop = CreateEventA(nullptr, FALSE, FALSE, kStopEvent);
    HANDLE hReady = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
    if (!hStop || !hReady)
        return 1;
    ResetEvent(hStop); // a stop meant for a keeper before this one
    // Wine starts the desktop's manager here, from this process, and returns once it runs.
    if (!GetDesktopWindow())
        return 1;
    SetEvent(hReady);
    WaitForSingleObject(hStop, INFINITE);
    ResetEvent(hReady);
    ReleaseMutex(hMutex);
    return 0;
}

int Wait()
{
    const ULONGLONG deadline = GetTickCount64() + kReadyTimeoutMs;
    for (;;) {
        if (HANDLE hReady = OpenEventA(SYNCHRONIZE, FALSE, kReadyEvent)) {
            const ULONGLONG now = GetTickCount64();
            const DWORD dwLeft = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            const DWORD dwWait = WaitForSingleObject(hReady, dwLeft);
            CloseHandle(hReady);
            return dwWait == WAIT_OBJECT_0 ? 0 : 1;
        }
        if (GetTickCount64() > deadline)
            return 1;
        Sleep(20);
    }
}

int Stop()
{
    HANDLE hStop = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopEvent);
    if (!hStop)
        return 0; // no keeper
    SetEvent(hStop);
    CloseHandle(hStop);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR pszCmdLine, int)
{
    if (std::strcmp(pszCmdLine, "hold") == 0)
        return Hold();
    if (std::strcmp(pszCmdLine, "wait") == 0)
        return Wait();
    if (std::strcmp(pszCmdLine, "stop") == 0)
        return Stop();
    return 2;
}
