#include "framework/WinApp.h"

#include "framework/OleStartup.h"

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

CString GetAppFilePath()
{
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (n == 0 || n >= sizeof(path))
        return CString();
    return CString(path, static_cast<int>(n));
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
