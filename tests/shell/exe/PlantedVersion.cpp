// A planted version.dll, as an attacker would leave it beside the program in a download
// folder: it exports what a program importing version.dll needs (doing nothing) and,
// when it loads, appends the loading program's path to "planted-loaded.txt" beside
// itself. Built into tests/shell/planted/, beside no test program.
#include <windows.h>

namespace {

void RecordLoad(HMODULE hSelf)
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(hSelf, path, MAX_PATH);
    char* slash = n ? strrchr(path, '\\') : nullptr;
    if (!slash)
        return;
    lstrcpyA(slash + 1, "planted-loaded.txt");
    char host[MAX_PATH] = {};
    const DWORD nHost = GetModuleFileNameA(nullptr, host, MAX_PATH);
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, host, nHost, &written, nullptr);
    WriteFile(h, "\r\n", 2, &written, nullptr);
    CloseHandle(h);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        RecordLoad(hInstance);
    return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR, LPDWORD pdwHandle)
{
    if (pdwHandle)
        *pdwHandle = 0;
    return 0;
}

extern "C" __declspec(dllexport) BOOL WINAPI GetFileVersionInfoA(LPCSTR, DWORD, DWORD, LPVOID)
{
    return FALSE;
}

extern "C" __declspec(dllexport) BOOL WINAPI VerQueryValueA(LPCVOID, LPCSTR, LPVOID*, PUINT)
{
    return FALSE;
}
