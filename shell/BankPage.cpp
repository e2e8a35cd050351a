/*
 * Recognises the bank-side page by its address and starts Internet Explorer on a URL.
 * OpenInInternetExplorer builds the program path from the Program Files folder, quotes path and
 * URL into a command line, and hands both to the function in g_starter, or to StartProcess while
 * that is null.
 */
#include "shell/BankPage.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "checks/system/Folders.h"
#include "checks/state/KeyTypeState.h"
#include "framework/Handle.h"

namespace {

const char kBankSidePagePath[] = "pqwzlcms/S101_21/index.htm";

bool StartProcess(const char* pszApplication, const char* pszCommandLine)
{
    // CreateProcessA takes a non-const command line, so it gets a writable copy.
    std::string cmd(pszCommandLine);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(pszApplication, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const CHandle thread(pi.hThread);
    const CHandle process(pi.hProcess);
    return true;
}

std::atomic<ProcessStarter> g_starter{nullptr};

} // namespace

bool IsBankSidePage(const CString& strLowerUrl)
{
    // Each site address ends in "/".
    for (const CString* pSite : {&g_strBankSiteUrl1, &g_strBankSiteUrl2}) {
        // The caller's URL is lower case already, so only the joined address is lowered. Find
        // accepts it at any position, so a query string behind it still matches.
        CString page = *pSite + kBankSidePagePath;
        page.MakeLower();
        if (strLowerUrl.Find(page) >= 0)
            return true;
    }
    return false;
}

CString InternetExplorerPath(const CString& strProgramFilesDir)
{
    if (strProgramFilesDir.IsEmpty())
        return CString();
    return strProgramFilesDir + "\\Internet Explorer\\IEXPLORE.EXE";
}

CString InternetExplorerCommandLine(const CString& strExePath, const CString& strUrl)
{
    CString url = strUrl;
    url.Replace("\"", "%22");
    return "\"" + strExePath + "\" \"" + url + "\"";
}

void OpenInInternetExplorer(const CString& strUrl)
{
    CString dir;
    GetProgramFilesDir(dir);
    // Without the folder there is no program to name; a bare name would be searched for.
    const CString exe = InternetExplorerPath(dir);
    if (exe.IsEmpty())
        return;
    // Loaded once, so the null test and the call use the same pointer even if SetProcessStarter
    // runs in between.
    const ProcessStarter starter = g_starter.load();
    (starter ? starter : StartProcess)(exe, InternetExplorerCommandLine(exe, strUrl));
}

ProcessStarter SetProcessStarter(ProcessStarter starter)
{
    return g_starter.exchange(starter);
}
