#include "shell/BrowserClosing.h"

#include <windows.h>
#include <shellapi.h>

#include "checks/system/BinResource.h"

const char kTaskKillFileName[] = "taskkill.exe";
const char kKillIeFileName[] = "killie.bat";

namespace {

const WORD kTaskKillResource = 211;
const WORD kKillIeResource = 210;

// Deletes an older copy, then writes the resource; true when the file was written.
bool WriteFresh(const CString& strPath, WORD nResource)
{
    if (strPath.IsEmpty())
        return false;
    if (GetFileAttributesA(strPath) != INVALID_FILE_ATTRIBUTES)
        DeleteFileA(strPath);
    return ExtractBinResource(nResource, strPath);
}

} // namespace

CString TempFilePath(const char* pszFileName)
{
    char dir[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof(dir), dir);
    if (n == 0 || n >= sizeof(dir))
        return CString();
    CString path = CString(dir, static_cast<int>(n)) + pszFileName;
    if (path.GetLength() > MAX_PATH - 1)
        return CString();
    return path;
}

void PrepareBrowserClosing()
{
    const bool bKillWritten = WriteFresh(TempFilePath(kTaskKillFileName), kTaskKillResource);
    Sleep(100);
    const CString batch = TempFilePath(kKillIeFileName);
    const bool bBatchWritten = WriteFresh(batch, kKillIeResource);
    if (bKillWritten && bBatchWritten)
        ShellExecuteA(nullptr, nullptr, batch, "", "", SW_HIDE);
}
