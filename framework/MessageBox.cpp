#include "MessageBox.h"

#include <atomic>

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    return g_hook.exchange(hook);
}

int QAVMessageBox(HWND hOwner, const char* pszText, const char* pszCaption, UINT nType)
{
    if (MessageBoxHook hook = g_hook.load())
        return hook(hOwner, pszText, pszCaption, nType);
    return MessageBoxA(hOwner, pszText, pszCaption, nType);
}

CString GetAppName()
{
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    CString name(path, n < sizeof(path) ? static_cast<int>(n) : 0);
    const int slash = name.ReverseFind('\\');
    if (slash >= 0)
        name = name.Mid(slash + 1);
    const int dot = name.ReverseFind('.');
    if (dot > 0)
        name = name.Left(dot);
    return name;
}

int AppMessageBox(const char* pszText, UINT nType)
{
    return QAVMessageBox(GetActiveWindow(), pszText, GetAppName(), nType);
}
