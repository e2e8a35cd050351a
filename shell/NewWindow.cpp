/*
 * Compares a requested address with four edition addresses and hands only an exact match, case
 * included, to the launcher. The launcher is an atomic pointer in which null stands for the
 * desktop's shell.
 */
#include "shell/NewWindow.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "checks/state/KeyTypeState.h"
#include "framework/DesktopShell.h"

namespace {

std::atomic<UserBrowserLauncher> g_launcher{nullptr};

bool OpenInUsersBrowser(const wchar_t* pszUrl)
{
    return ShellExecuteFromDesktop(pszUrl);
}

} // namespace

bool IsEditionWindowAddress(const wchar_t* pszUrl)
{
    if (!pszUrl || !*pszUrl)
        return false;
    for (const CString* pAddress :
         {&g_strLoginSiteUrl, &g_strCertDownloadUrl, &g_strBankSiteUrl1, &g_strBankSiteUrl2}) {
        if (WideFromNarrow(*pAddress, CP_ACP) == pszUrl)
            return true;
    }
    return false;
}

void OnNewWindowRequest(const wchar_t* pszUrl)
{
    if (!IsEditionWindowAddress(pszUrl))
        return;
    // Loaded once, so the test and the call use the same pointer even if it is exchanged in
    // between.
    const UserBrowserLauncher launcher = g_launcher.load();
    (launcher ? launcher : OpenInUsersBrowser)(pszUrl);
}

UserBrowserLauncher SetUserBrowserLauncher(UserBrowserLauncher launcher)
{
    return g_launcher.exchange(launcher);
}
