// The silent machine fixes that frame every page command's operation: before it the
// Administrators group's access to the machine's Run key, after it the clean-up of
// incomplete CSP registrations. They also run for a command number with no operation.
// Neither reports anything to the page or the log.
#pragma once

#include <windows.h>

#include <aclapi.h>

#include "checks/state/KeyTypeState.h"
#include "framework/String.h"

class CMachineFixes {
  public:
    virtual ~CMachineFixes() = default;
    virtual void BeforeCommand();
    virtual void AfterCommand();
};

// The calls that read, merge and write an access list; tests put failing ones in.
struct CAclCalls {
    decltype(&GetSecurityInfo) pfnGetSecurityInfo = GetSecurityInfo;
    decltype(&SetEntriesInAclA) pfnSetEntriesInAcl = SetEntriesInAclA;
    decltype(&SetSecurityInfo) pfnSetSecurityInfo = SetSecurityInfo;
};

// Gives the Administrators group (by its well-known SID) full access to the key, for the
// key and everything below it, merged into the key's access list: the group's other
// entries give way, every other entry stays. Each step must succeed before the next is
// taken, and nothing is written after a failing one; an empty or null list is never
// written. A key whose access list is null (everyone has full access) is left as it
// is. True when the new list was written or the list is null.
bool GrantAdministratorsFullAccess(HKEY hRoot, const char* pszKey, REGSAM view,
                                   const CAclCalls& calls = CAclCalls());

// The machine's Run key (32-bit view, where the autostart checks read): the
// Administrators group gets full access. Always 1.
int GrantRunKeyAccess();

// Deletes the key below hRoot with everything below it, in the 64-bit registry view when
// bUse64View is set, else the 32-bit one. 1 when the key was deleted or does not open,
// 0 when the key itself was not deleted.
int RegDeleteKeyTree(HKEY hRoot, REGSAM access, const char* pszPath, bool bUse64View);

// The provider keys below HKLM ...\Cryptography\Defaults\Provider, as full paths below
// HKLM, in the 64-bit view when bUse64View is set, else the program's own.
void CollectCspProviderKeys(bool bUse64View, CTextQueue& queue);

// Deletes the provider key, with its subkeys, when it holds fewer than three values.
void DeleteIncompleteCspProvider(const CString& strPath, bool bUse64View);

// Every incomplete provider registration of the view goes.
void CleanCspProviders(bool bUse64View);

// The 32-bit view, then, on 64-bit Windows, the 64-bit view.
void CleanCspProvidersAllViews();
