// The framework's application object. RunApplication calls InitInstance once and
// ExitInstance once, in every case: also when InitInstance fails or throws. Only when
// InitInstance returns true does the message loop run in between (a start without a
// window, such as a COM server's); it ends with WM_QUIT.
#pragma once

#include <windows.h>

#include <string>

#include "framework/CommandLineInfo.h"
#include "framework/String.h"
#include "framework/Wnd.h"

class CWinApp {
  public:
    CWinApp() = default;
    virtual ~CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    // The message loop of a start without a window; returns the exit code of WM_QUIT.
    virtual int Run();
    // Returns the process's exit code.
    virtual int ExitInstance() { return m_nExitCode; }

    void ParseCommandLine(CCommandLineInfo& info) const { ::ParseCommandLine(m_pszCmdLine, info); }

    HINSTANCE m_hInstance = nullptr;
    const char* m_pszCmdLine = "";
    int m_nCmdShow = SW_SHOWNORMAL;
    CWnd* m_pMainWnd = nullptr; // the window the program runs, while it runs

  protected:
    int m_nExitCode = 0;
};

// The body of WinMain: runs the application and returns the process's exit code.
int RunApplication(CWinApp& app, HINSTANCE hInstance, const char* pszCmdLine, int nCmdShow);

// The full path of the program file, however long; empty when the system cannot give it.
std::wstring GetAppFilePathW();
// The same path in the ANSI code page.
CString GetAppFilePath();
