// The application object: one running instance per logon session, OLE and the common
// controls, the COM class object and its switches, the check log, and the main dialog.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "framework/File.h"
#include "framework/Handle.h"
#include "framework/String.h"
#include "framework/WinApp.h"

class CQAVDlg;
class CQAVImpIDispatch;

class CQAVApp : public CWinApp {
  public:
    BOOL InitInstance() override;
    int ExitInstance() override;

    CHandle m_hSingleInstanceMutex;
    UINT m_uSingleInstanceMsg = 0; // read by the main dialog
    CFile m_fileLog;
    int m_bLogOpen = FALSE;
    CQAVImpIDispatch* m_pImpIDispatch = nullptr; // the page's script object, kept until the process ends

  private:
    // The dialog stays alive when its worker did not end in time after the window
    // closed; the process then ends at the close of ExitInstance, under the worker.
    CQAVDlg* m_pDlgLeftToWorker = nullptr;
};

extern CQAVApp theApp;

// "QAVSysCall": the name of the script object's one method.
extern const CString g_strSysCallName;

// "tw_zr_detect_tools_single_instance_msgid_" + bank tag.
CString SingleInstanceMessageName();
// "tw_zr_detect_tools_single_instance_" + bank tag.
CString SingleInstanceMutexName();

// Lets the window message through the user-interface privilege filter (Vista and
// later); 1 when the system accepted it, 0 when it did not or cannot.
int AllowWindowMessage(UINT uMsg);
