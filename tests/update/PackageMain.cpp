// update_package: stands in for a middleware update package. It appends one line to the
// file named by CONCIERGE_UPDATE_MARKER,
//   ran|self=<its own path>|cmd=<its command line>|plant=<loaded or absent>
// where plant tells whether update_plant.dll, asked for by its bare name, was found; it
// ends with the exit code in CONCIERGE_UPDATE_EXIT (0 without one). The same program,
// signed in several ways, is every package the update tests serve.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "update/MarkerFile.h"

int main()
{
    const HMODULE hPlant = LoadLibraryA("update_plant.dll");
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    AppendMarkerLine(std::string("ran|self=") + self + "|cmd=" + GetCommandLineA() +
                     "|plant=" + (hPlant ? "loaded" : "absent"));
    const std::string exitCode = MarkerEnv("CONCIERGE_UPDATE_EXIT");
    return exitCode.empty() ? 0 : std::atoi(exitCode.c_str());
}
