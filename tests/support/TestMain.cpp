// The main of every Windows test program: GoogleTest's run, then a wait until every
// other thread of the process has come up before the process ends.
//
// Why: Wine ends a process by stopping its other threads, and a thread that is still
// starting at that moment (it has not finished registering with the Wine server) takes
// the whole process down with a segmentation fault, after every test has passed. Under
// load that window is wide: GoogleTest starts a watcher thread the first time a thread
// reports a result, a test's last worker may just have been started, and the system
// starts a listener thread on the first device-notification registration.
//
// A thread has come up once it runs its thread-attach notifications, so this file's
// TLS callback records every thread that got that far (and forgets it when it leaves);
// at the end, main waits until each other thread of the process is one of them.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

const DWORD kComeUpTimeoutMs = 20000;
const int kMaxThreads = 1024;

SRWLOCK g_lock = SRWLOCK_INIT;
DWORD g_upThreads[kMaxThreads]; // zero: a free slot

void Remember(DWORD dwThreadId)
{
    AcquireSRWLockExclusive(&g_lock);
    for (DWORD& slot : g_upThreads) {
        if (slot == 0) {
            slot = dwThreadId;
            break;
        }
    }
    ReleaseSRWLockExclusive(&g_lock);
}

void Forget(DWORD dwThreadId)
{
    AcquireSRWLockExclusive(&g_lock);
    for (DWORD& slot : g_upThreads) {
        if (slot == dwThreadId)
            slot = 0;
    }
    ReleaseSRWLockExclusive(&g_lock);
}

bool IsUp(DWORD dwThreadId)
{
    AcquireSRWLockShared(&g_lock);
    bool bUp = false;
    for (DWORD slot : g_upThreads)
        bUp = bUp || slot == dwThreadId;
    ReleaseSRWLockShared(&g_lock);
    return bUp;
}

void NTAPI OnThreadEvent(PVOID, DWORD dwReason, PVOID)
{
    if (dwReason == DLL_THREAD_ATTACH)
        Remember(GetCurrentThreadId());
    else if (dwReason == DLL_THREAD_DETACH)
        Forget(GetCurrentThreadId());
}

// The other threads of this process that have not come up yet.
std::vector<DWORD> StartingThreads()
{
    std::vector<DWORD> starting;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return starting;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId() &&
            !IsUp(entry.th32ThreadID))
            starting.push_back(entry.th32ThreadID);
    }
    CloseHandle(hSnapshot);
    return starting;
}

void WaitForStartingThreads()
{
    const ULONGLONG deadline = GetTickCount64() + kComeUpTimeoutMs;
    for (;;) {
        const std::vector<DWORD> starting = StartingThreads();
        if (starting.empty())
            return;
        if (GetTickCount64() > deadline) {
            for (DWORD id : starting)
                std::fprintf(stderr, "test main: thread %lx did not come up before the end\n", id);
            return;
        }
        Sleep(1);
    }
}

} // namespace

// The run-time library calls the callbacks between __xl_a and __xl_z for every thread.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_testThreadCallback =
    OnThreadEvent;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int nResult = RUN_ALL_TESTS();
    std::fflush(stdout);
    WaitForStartingThreads();
    return nResult;
}
