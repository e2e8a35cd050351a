// Before a repair or an update the program closes the user's browser windows: it writes
// a process-kill program and a batch file from its resources into the temporary folder
// and runs the batch hidden. Older copies of both files are deleted first. The batch
// runs only when both files were written.
#pragma once

#include "framework/String.h"

extern const char kTaskKillFileName[]; // "taskkill.exe", resource BIN 211
extern const char kKillIeFileName[];   // "killie.bat", resource BIN 210

// The temporary folder as the system gives it (ending in a backslash) + the file name;
// empty when the whole path would be longer than 259 characters.
CString TempFilePath(const char* pszFileName);

void PrepareBrowserClosing();
