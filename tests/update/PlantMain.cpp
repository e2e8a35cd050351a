// update_plant.dll: a library planted where a package might look for it. Loaded, it
// appends "plant|self=<its own path>" to the marker file.
#include <windows.h>

#include <string>

#include "update/MarkerFile.h"

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        char self[MAX_PATH] = {};
        GetModuleFileNameA(hInstance, self, MAX_PATH);
        AppendMarkerLine(std::string("plant|self=") + self);
    }
    return TRUE;
}
