// OLE and common-controls start-up of the window thread.
#pragma once

#include <windows.h>

// OleInitialize for this thread (a single-threaded apartment); false when it failed.
bool OleStartup();

// Undoes a successful OleStartup of this thread; does nothing otherwise, so it may be
// called again at exit.
void OleShutdown();

bool IsOleStarted();

// Registers the common-control window classes of the mask (ICC_* bits).
bool InitCommonControlClasses(DWORD dwICC);
