// The entry point of Concierge.exe.
#include <windows.h>

#include "framework/SystemLibrary.h"
#include "shell/QAVApp.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow)
{
    // Before anything loads a library: the program runs elevated, and its own folder (a
    // download folder, say) may hold a planted copy of a system library.
    RestrictLibrarySearchToSystem();
    return RunApplication(theApp, hInstance, lpCmdLine, nCmdShow);
}
