#include "framework/WinApp.h"

#include "framework/OleStartup.h"
#include "framework/Variant.h"

int CWinApp::Run()
{
    MSG msg = {};
    int rc;
    while ((rc = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    m_nExitCode = rc == 0 ? static_cast<int>(msg.wParam) : -1;
    return m_nExitCode;
}

std::wstring GetAppFilePathW()
{
    // GetModuleFileName truncates silently and returns the buffer size when the path
    // does not fit; grow until it does (long paths reach 32767 characters).
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], size);
        if (n == 0)
            return std::wstring();
        if (n < size) {
            path.resize(n);
            return path;
        }
    }
    return std::wstring();
}

CString GetAppFilePath()
{
    const std::wstring path = GetAppFilePathW();
    return path.empty() ? CString() : AnsiFromWide(path.c_str(), static_cast<int>(path.size()));
}

int RunApplication(CWinApp& app, HINSTANCE hInstance, const char* pszCmdLine, int nCmdShow)
{
    app.m_hInstance = hInstance;
    app.m_pszCmdLine = pszCmdLine ? pszCmdLine : "";
    app.m_nCmdShow = nCmdShow;

    // No exception may reach the system's frames below WinMain; a failed start still
    // gets its one ExitInstance, which releases what the start acquired.
    BOOL bRun = FALSE;
    try {
        bRun = app.InitInstance();
    } catch (...) {
        bRun = FALSE;
    }
    if (bRun) {
        try {
            app.Run();
        } catch (...) {
        }
    }
    int nCode = -1;
    try {
        nCode = app.ExitInstance();
    } catch (...) {
    }
    // A start that ended before the application shut OLE down itself.
    OleShutdown();
    return nCode;
}
