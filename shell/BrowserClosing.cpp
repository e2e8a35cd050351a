/*
 * Runs a batch file from the program's resources on a worker thread and keeps track of the threads
 * still going. PrepareBrowserClosing starts a thread and stores its handle in g_runs;
 * WaitForBrowserClosing waits on these handles. Both first drop the ended ones through
 * ForgetEndedRuns, and g_runs has no lock because only the window thread touches it.
 */
#include "shell/BrowserClosing.h"

#include <vector>

#include "checks/system/TempProgram.h"
#include "framework/Handle.h"

const char kTaskKillFileName[] = "taskkill.exe";
const char kKillIeFileName[] = "killie.bat";

namespace {

const WORD kTaskKillResource = 211;
const WORD kKillIeResource = 210;

// The runs that may still be going; window thread only.
std::vector<HANDLE> g_runs;

bool CarriesResource(WORD nId)
{
    return FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nId), "BIN") != nullptr;
}

DWORD WINAPI BrowserClosingProc(LPVOID)
{
    try {
        CTempProgram run;
        // The chain stops at the first step that fails. The wait keeps run, and with it the files,
        // in place until the batch has ended.
        if (run.CreateFolder() && run.AddResource(kTaskKillFileName, kTaskKillResource) &&
            run.AddResource(kKillIeFileName, kKillIeResource) && run.Start(kKillIeFileName, nullptr, SW_HIDE))
            run.Wait(INFINITE);
    } catch (...) {
        // Out of memory: the browsers stay open; the command goes on.
    }
    return 0;
}

void ForgetEndedRuns()
{
    for (auto it = g_runs.begin(); it != g_runs.end();) {
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = g_runs.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void PrepareBrowserClosing()
{
    ForgetEndedRuns();
    if (!CarriesResource(kTaskKillResource) || !CarriesResource(kKillIeResource))
        return;
    CHandle hThread(CreateThread(nullptr, 0, BrowserClosingProc, nullptr, 0, nullptr));
    if (hThread)
        g_runs.push_back(hThread.Detach());
}

bool WaitForBrowserClosing(DWORD dwTimeoutMs)
{
    ForgetEndedRuns();
    if (g_runs.empty())
        return true;
    // The result is not needed: after a timeout the unfinished threads stay in g_runs, so the list
    // is not empty and the answer is false.
    WaitForMultipleObjects(static_cast<DWORD>(g_runs.size()), g_runs.data(), TRUE, dwTimeoutMs);
    ForgetEndedRuns();
    return g_runs.empty();
}
