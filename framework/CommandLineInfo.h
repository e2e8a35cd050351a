// The program's command line as the framework reads it: COM-server switches after "/"
// or "-" in any case, and a file name. Every other switch is ignored.
#pragma once

#include "framework/String.h"

class CCommandLineInfo {
  public:
    enum ShellCommand {
        FileNew,       // no file name and no registration switch: the normal start
        FileOpen,      // a file name was given (the program treats it as a normal start)
        AppRegister,   // "Regserver", "Register" and their "PerUser" forms
        AppUnregister, // "Unregserver", "Unregister" and their "PerUser" forms
    };

    // One argument; bFlag when it began with "/" or "-" (pszParam is what follows).
    void ParseParam(const char* pszParam, bool bFlag);

    ShellCommand m_nShellCommand = FileNew;
    bool m_bRunEmbedded = false;  // "Embedding"
    bool m_bRunAutomated = false; // "Automation"
    bool m_bRegisterPerUser = false;
    CString m_strFileName;
};

// Splits a command line (without the program name) into arguments as the C run-time
// does: blanks separate, double quotes group, backslashes escape only a quote.
CStringArray SplitCommandLine(const char* pszCmdLine);

void ParseCommandLine(const char* pszCmdLine, CCommandLineInfo& info);
