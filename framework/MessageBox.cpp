/*
 * Sends message boxes through one replaceable function pointer, falling back to MessageBoxA, and
 * derives the default caption from the program's path.
 */
#include "MessageBox.h"

#include <atomic>

#include "framework/WinApp.h"

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    return g_hook.exchange(hook);
}

int QAVMessageBox(HWND hOwner, const char* pszText, const char* pszCaption, UINT nType)
{
    // Loaded once, so a hook cleared by another thread meanwhile cannot become a null call.
    if (MessageBoxHook hook = g_hook.load())
        return hook(hOwner, pszText, pszCaption, nType);
    return MessageBoxA(hOwner, pszText, pszCaption, nType);
}

CString GetAppName()
{
    CString name = GetAppFilePath();
    const int slash = name.ReverseFind('\\');
    if (slash >= 0)
        name = name.Mid(slash + 1);
    const int dot = name.ReverseFind('.');
    // Only the last extension goes: "Tool.v2.exe" gives "Tool.v2", while a leading dot stays.
    if (dot > 0)
        name = name.Left(dot);
    return name;
}

int AppMessageBox(const char* pszText, UINT nType)
{
    return QAVMessageBox(GetActiveWindow(), pszText, GetAppName(), nType);
}
