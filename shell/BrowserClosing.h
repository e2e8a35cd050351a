// Before a repair or an update the program closes the user's browser windows: it
// writes a process-kill program and a batch file from its resources into a folder of
// its own under the temporary folder and runs the batch hidden. Both are written and
// held through the temporary-program routine (checks/system/TempProgram.h), on a
// thread of their own that waits for cmd.exe and then removes them; the window thread
// only starts that thread. The batch runs only when both files were written.
#pragma once

#include <windows.h>

extern const char kTaskKillFileName[]; // "taskkill.exe", resource BIN 211
extern const char kKillIeFileName[];   // "killie.bat", resource BIN 210

// Window thread. Starts the browser closing when the program carries both resources.
void PrepareBrowserClosing();

// Window thread. True when no browser closing runs any more (after waiting at most
// dwTimeoutMs for the ones that still do).
bool WaitForBrowserClosing(DWORD dwTimeoutMs);
