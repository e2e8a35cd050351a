// Concierge.exe for the exe-level tests: the program itself, with its message boxes
// answered from the environment instead of shown (a box would block a headless run).
//   CONCIERGE_TEST_MSGBOX_LOG     file that gets one line per box: caption TAB text TAB type
//   CONCIERGE_TEST_MSGBOX_ANSWER  the button id to answer (IDOK when not set)
// The shipped program is built from shell/main/WinMain.cpp and has no such hook.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "framework/MessageBox.h"
#include "framework/SystemLibrary.h"
#include "shell/QAVApp.h"

namespace {

int ScriptedMessageBox(HWND, const char* pszText, const char* pszCaption, UINT nType)
{
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("CONCIERGE_TEST_MSGBOX_LOG", path, MAX_PATH)) {
        if (FILE* f = std::fopen(path, "ab")) {
            std::fprintf(f, "%s\t%s\t%u\n", pszCaption ? pszCaption : "", pszText ? pszText : "", nType);
            std::fclose(f);
        }
    }
    char answer[16] = {};
    if (GetEnvironmentVariableA("CONCIERGE_TEST_MSGBOX_ANSWER", answer, sizeof(answer)))
        return std::atoi(answer);
    return IDOK;
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow)
{
    // Before anything loads a library: the program runs elevated, and its own folder (a
    // download folder, say) may hold a planted copy of a system library.
    RestrictLibrarySearchToSystem();
    SetMessageBoxHook(ScriptedMessageBox);
    return RunApplication(theApp, hInstance, lpCmdLine, nCmdShow);
}
