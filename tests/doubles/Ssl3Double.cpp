// A stand-in for the browser's SSL library "ssl3.dll": SSL_ClearSessionCache appends
// the full path of the library that was called, and a line end, to the file named by
// the environment variable CONCIERGE_SSL3_LOG. Tests place it under the real name to
// see which copy the program calls.
#include <windows.h>

namespace {
HMODULE g_hSelf = nullptr;
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        g_hSelf = hInstance;
    return TRUE;
}

extern "C" __declspec(dllexport) int SSL_ClearSessionCache()
{
    char log[MAX_PATH] = {};
    char self[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("CONCIERGE_SSL3_LOG", log, sizeof(log));
    if (n == 0 || n >= sizeof(log) || !GetModuleFileNameA(g_hSelf, self, sizeof(self) - 2))
        return 0;
    lstrcatA(self, "\r\n");
    HANDLE h = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    WriteFile(h, self, lstrlenA(self), &written, nullptr);
    CloseHandle(h);
    return 0;
}
