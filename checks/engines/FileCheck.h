// The file check engine: a table of FileCheckItem records names files relative to
// well-known folders; CheckFileItems looks whether each file of one class (required
// or optional) exists, logs every missing one and gives a three-valued result.
//
// The tables are constant; what a run finds is kept in the run's own work area, so two
// commands checking the same table at once cannot disturb each other.
#pragma once

#include <windows.h>

#include "checks/state/KeyTypeState.h"
#include "framework/String.h"

enum FolderKind {
    FOLDER_SYSTEM = 0,              // GetSystemDir (redirected for a 32-bit program)
    FOLDER_INSTALL = 1,             // [PF] + the profile's install folder
    FOLDER_PROGRAM_FILES = 2,       // [PF]
    FOLDER_PROGRAM_FILES_DRIVE = 3, // the drive of [PF]
    FOLDER_LANGUAGE = 6,            // [PF] + the profile's language folder
    FOLDER_SYSTEM32 = 7,            // GetSystem32Dir; the caller turns redirection off
    FOLDER_APP = 8,                 // GetAppDir
    // 4, 5 and every other value name no folder: such a file is always missing.
};

struct FileCheckItem {
    const char* szName; // relative to its folder, beginning with "\"
    int nFolderKind;    // FolderKind
    BYTE bRequired;     // 1: required class; anything else: optional class
    BYTE bEnabled;      // 1: takes part; anything else: skipped
    int nReserved = 0;
    const char* szKind = "FILE";
};

constexpr FileCheckItem RequiredFile(int nFolderKind, const char* szName)
{
    return FileCheckItem{szName, nFolderKind, 1, 1};
}

constexpr FileCheckItem OptionalFile(int nFolderKind, const char* szName)
{
    return FileCheckItem{szName, nFolderKind, 0, 1};
}

// The folders of one run, looked up once per call. An empty text is a folder that
// the system did not name.
struct FileCheckFolders {
    CString strSystem;
    CString strSystem32;
    CString strApp;
    CString strProgramFiles;
    CString strProgramFilesDrive;
    CString strInstall;  // below [PF], from the current key type's profile
    CString strLanguage; // below [PF], from the current key type's profile
};

// The folders with the install and language folders of the current key type's profile
// (none for a key type without one), or of the given profile.
FileCheckFolders LookUpFileCheckFolders();
FileCheckFolders LookUpFileCheckFolders(const KeyTypeInfo& profile);

// The full path of a file record. False when there is no path to look at: a kind
// without a folder, a folder that is unknown (empty), or a path too long for the
// system; strPath then holds what can be shown in the log (the empty text for a kind
// without a folder).
bool BuildFileCheckPath(const FileCheckFolders& folders, const FileCheckItem& item, CString& strPath);

// 0: every selected file exists, the table is empty (first name empty) or nCount <= 0.
// 2: wantRequired is 1 and a required file is missing.
// 1: wantRequired is not 1 and an optional file is missing.
// Every missing file of the run is logged before the result is given.
int CheckFileItems(const FileCheckItem* pItems, int nCount, int wantRequired);

// The same with folders the caller looked up.
int CheckFileItemsIn(const FileCheckFolders& folders, const FileCheckItem* pItems, int nCount,
                     int wantRequired);
