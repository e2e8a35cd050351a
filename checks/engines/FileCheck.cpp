/*
 * Turns table records into full paths and tests whether each path exists. CheckFileItems looks the
 * folders up once and passes them to CheckFileItemsIn, which filters the records by class, has
 * BuildFileCheckPath join folder and name, and logs what is missing. The key type is read only
 * during that lookup, so a change made while the loop runs does not affect the paths.
 */
#include "checks/engines/FileCheck.h"

#include <shlwapi.h>

#include "checks/system/Folders.h"
#include "checks/state/CheckLog.h"

namespace {

bool IsEmptyText(const char* psz)
{
    return !psz || !*psz;
}

bool IsSelected(const FileCheckItem& item, int wantRequired)
{
    if (item.bEnabled != 1)
        return false;
    // Any bRequired other than 1 counts as optional, so an enabled record belongs to exactly one
    // class: a 2 is skipped when wantRequired is 1 and checked when it is 0.
    return wantRequired == 1 ? item.bRequired == 1 : item.bRequired != 1;
}

// A profile folder is only a folder below [PF] when both are known.
CString BelowProgramFiles(const CString& strProgramFiles, const CString& strSubFolder)
{
    if (strProgramFiles.IsEmpty() || strSubFolder.IsEmpty())
        return CString();
    return strProgramFiles + strSubFolder;
}

} // namespace

FileCheckFolders LookUpFileCheckFolders()
{
    // The current key type's folders: detection during a command changes the key type
    // but not the active profile.
    static const KeyTypeInfo kNoProfile{};
    const KeyTypeInfo* pProfile = KeyTypeInfoFor(g_nKeyType.load());
    // With the empty profile, strInstall and strLanguage stay empty, so selected records of those
    // two kinds are reported missing.
    return LookUpFileCheckFolders(pProfile ? *pProfile : kNoProfile);
}

FileCheckFolders LookUpFileCheckFolders(const KeyTypeInfo& profile)
{
    FileCheckFolders f;
    GetSystemDir(f.strSystem);
    GetSystem32Dir(f.strSystem32);
    GetAppDir(f.strApp);
    GetProgramFilesDir(f.strProgramFiles);
    // "C:\Program Files" gives "C:"; the backslash that begins the record's name then completes
    // the path.
    f.strProgramFilesDrive = f.strProgramFiles.Left(2);
    f.strInstall = BelowProgramFiles(f.strProgramFiles, profile.strInstallFolder);
    f.strLanguage = BelowProgramFiles(f.strProgramFiles, profile.strLangFolder);
    return f;
}

bool BuildFileCheckPath(const FileCheckFolders& folders, const FileCheckItem& item, CString& strPath)
{
    const CString* folder = nullptr;
    switch (item.nFolderKind) {
    case FOLDER_SYSTEM:
        folder = &folders.strSystem;
        break;
    case FOLDER_INSTALL:
        folder = &folders.strInstall;
        break;
    case FOLDER_PROGRAM_FILES:
        folder = &folders.strProgramFiles;
        break;
    case FOLDER_PROGRAM_FILES_DRIVE:
        folder = &folders.strProgramFilesDrive;
        break;
    case FOLDER_LANGUAGE:
        folder = &folders.strLanguage;
        break;
    case FOLDER_SYSTEM32:
        folder = &folders.strSystem32;
        break;
    case FOLDER_APP:
        folder = &folders.strApp;
        break;
    default:
        strPath.Empty();
        return false;
    }
    // Joined before the checks so that a failure still leaves text for the log: an empty folder
    // and the name "\a.dll" leave "\a.dll".
    strPath = *folder + item.szName;
    // An unknown folder must not turn the name into a path below the drive's root,
    // and a path the system cannot take is missing, not cut down to another path.
    return !folder->IsEmpty() && strPath.GetLength() < MAX_PATH;
}

int CheckFileItemsIn(const FileCheckFolders& folders, const FileCheckItem* pItems, int nCount,
                     int wantRequired)
{
    if (!pItems || nCount <= 0 || IsEmptyText(pItems[0].szName))
        return 0;

    bool anyMissing = false;
    for (int i = 0; i < nCount; ++i) {
        const FileCheckItem& item = pItems[i];
        if (!IsSelected(item, wantRequired))
            continue;
        CString path;
        if (BuildFileCheckPath(folders, item, path) && PathFileExistsA(path))
            continue;
        CString line;
        line.Format("文件\"%s\"不存在!", path.GetString());
        WriteLogFile(line);
        anyMissing = true;
    }
    if (!anyMissing)
        return 0;
    return wantRequired == 1 ? 2 : 1;
}

int CheckFileItems(const FileCheckItem* pItems, int nCount, int wantRequired)
{
    // Tested here as well as in CheckFileItemsIn, because the folder lookup runs before that call
    // and an empty table needs none.
    if (!pItems || nCount <= 0 || IsEmptyText(pItems[0].szName))
        return 0;
    return CheckFileItemsIn(LookUpFileCheckFolders(), pItems, nCount, wantRequired);
}
