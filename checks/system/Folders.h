// The well-known folders that the file and registry checks build their paths from.
// Each helper fills its text only when the system answered; on failure the text is
// left as it was, so a caller that starts from an empty text sees an unknown folder
// as empty.
#pragma once

#include "framework/String.h"

// The system folder as the system reports it (for a 32-bit program on 64-bit
// Windows, the name of the native folder, redirected to the 32-bit one).
bool GetSystemDir(CString& strDir);

// The Windows folder + "\system32".
bool GetSystem32Dir(CString& strDir);

// The running program's folder, without a trailing backslash.
bool GetAppDir(CString& strDir);

// The "ProgramFilesDir" value of the machine's CurrentVersion key in the program's
// own registry view (the 32-bit program-files folder on 64-bit Windows).
bool GetProgramFilesDir(CString& strDir);

// The drive of the program-files folder ("C:"), or the empty text when that folder is
// unknown.
bool GetProgramFilesDrive(CString& strDrive);
