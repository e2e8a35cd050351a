/*
 * Looks up the folders from which other checks build their paths. The system and Windows folders
 * come from sizing calls that share one retry loop, the program's own folder from its file path,
 * and the program-files folder and its drive from the registry.
 */
#include "checks/system/Folders.h"

#include <windows.h>

#include <vector>

#include "framework/RegKey.h"
#include "framework/WinApp.h"

namespace {

// Calls a "fill this buffer, or tell me the size you need" function of the system
// until the answer fits.
template <typename Fn> bool QuerySystemText(Fn fn, CString& strOut)
{
    std::vector<char> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const UINT n = fn(buffer.data(), static_cast<UINT>(buffer.size()));
        if (n == 0)
            return false;
        // A fitting answer is the length without the terminator; otherwise it is the size needed.
        // With 261 bytes, an answer of 300 leads to a 301-byte buffer and another try.
        if (n < buffer.size()) {
            strOut = CString(buffer.data(), static_cast<int>(n));
            return true;
        }
        buffer.resize(n + 1);
    }
    return false;
}

} // namespace

bool GetSystemDir(CString& strDir)
{
    return QuerySystemText([](char* p, UINT n) { return GetSystemDirectoryA(p, n); }, strDir);
}

bool GetSystem32Dir(CString& strDir)
{
    CString windows;
    if (!QuerySystemText([](char* p, UINT n) { return GetWindowsDirectoryA(p, n); }, windows))
        return false;
    strDir = windows + "\\system32";
    return true;
}

bool GetAppDir(CString& strDir)
{
    const CString path = GetAppFilePath();
    if (path.IsEmpty())
        return false;
    const int slash = path.ReverseFind('\\');
    // "C:\Tools\app.exe" gives "C:\Tools"; a path without a backslash gives an empty text and
    // still true.
    strDir = slash >= 0 ? path.Left(slash) : CString();
    return true;
}

bool GetProgramFilesDir(CString& strDir)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\windows\\CurrentVersion", KEY_QUERY_VALUE) !=
        ERROR_SUCCESS)
        return false;
    CString text;
    if (key.QueryText("ProgramFilesDir", text, 260) != ERROR_SUCCESS)
        return false;
    strDir = text;
    return true;
}

bool GetProgramFilesDrive(CString& strDrive)
{
    CString dir;
    GetProgramFilesDir(dir);
    // The result above can be ignored: on failure dir is still empty, and so is the drive.
    strDrive = dir.Left(2);
    return !strDrive.IsEmpty();
}
