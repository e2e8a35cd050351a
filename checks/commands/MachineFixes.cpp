/*
 * Frames a command with two registry repairs. Before it, the Administrators group is given full
 * access to the machine's Run key; after it, cryptographic provider keys with too few values are
 * deleted together with their subkeys. Each clean-up pass first collects the provider paths into a
 * queue and then works through them, so deletions cannot disturb the enumeration. Nothing is
 * reported to the caller, and a key that will not open is passed over.
 */
#include "checks/commands/MachineFixes.h"

#include "framework/LocalMemory.h"
#include "framework/RegKey.h"
#include "framework/SystemLibrary.h"

namespace {

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
// "Image Path", "Type", and "Signature" or "SigInFile".
const DWORD kCompleteProviderValues = 3;
const DWORD kTreeNameChars = 512;
// Key names are at most 255 characters.
const DWORD kKeyNameChars = 256;

REGSAM ViewFlag(bool bUse64View)
{
    return bUse64View ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// IsWow64Process is looked up at run time; where it is missing, the process counts as not running
// under WOW64. True means a 32-bit process on 64-bit Windows.
bool IsWow64()
{
    const auto pfn = SystemProc<decltype(&IsWow64Process)>("kernel32.dll", "IsWow64Process");
    BOOL bWow64 = FALSE;
    return pfn && pfn(GetCurrentProcess(), &bWow64) && bWow64;
}

} // namespace

void CMachineFixes::BeforeCommand()
{
    GrantRunKeyAccess();
}

void CMachineFixes::AfterCommand()
{
    CleanCspProvidersAllViews();
}

// Merges one entry for the Administrators group into the key's existing access list and writes the
// list back. The entries of other accounts stay, and a failure at any step before the final write
// leaves the key unchanged.
bool GrantAdministratorsFullAccess(HKEY hRoot, const char* pszKey, REGSAM view, const CAclCalls& calls)
{
    CRegKey key;
    // READ_CONTROL is needed to read the access list and WRITE_DAC to replace it.
    if (key.Open(hRoot, pszKey, READ_CONTROL | WRITE_DAC | view) != ERROR_SUCCESS)
        return false;
    PACL pOld = nullptr;
    // pOld points into this descriptor's memory, so sd must live until the new list has been made
    // and the control bits read.
    CLocalMemory<PSECURITY_DESCRIPTOR> sd;
    if (calls.pfnGetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pOld,
                                 nullptr, sd.Receive()) != ERROR_SUCCESS)
        return false;
    // A null list lets everyone in already; a list made from nothing would shut out
    // everyone but the group.
    if (!pOld)
        return true;

    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD cbSid = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid))
        return false;
    EXPLICIT_ACCESS_A access = {};
    access.grfAccessPermissions = KEY_ALL_ACCESS;
    // SET_ACCESS replaces what the group had in the list, where GRANT_ACCESS would add to it.
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name; the sid buffer must
    // outlive the SetEntriesInAcl call.
    access.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid);

    CLocalMemory<PACL> acl;
    if (calls.pfnSetEntriesInAcl(1, &access, pOld, acl.Receive()) != ERROR_SUCCESS)
        return false;
    const PACL pNew = acl.Get();
    if (!pNew || pNew->AceCount == 0)
        return false;
    // A list that takes no entries from above keeps doing so.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD dwRevision = 0;
    if (!GetSecurityDescriptorControl(sd.Get(), &control, &dwRevision))
        return false;
    const SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    return calls.pfnSetSecurityInfo(key, SE_REGISTRY_KEY, info, nullptr, nullptr, pNew, nullptr) ==
           ERROR_SUCCESS;
}

int GrantRunKeyAccess()
{
    // The 32-bit view is named outright, so the same key is meant whatever the bitness of the
    // process. The result is not passed on: the return value is 1 either way.
    GrantAdministratorsFullAccess(HKEY_LOCAL_MACHINE, kRunKey, KEY_WOW64_32KEY);
    return 1;
}

// Deletes depth first, because the registry refuses to delete a key that still has subkeys. For A
// with subkeys B and C, B goes first, C then moves to index 0 and goes, and A is last. A key that
// cannot be opened returns 1, as if it were gone.
int RegDeleteKeyTree(HKEY hRoot, REGSAM access, const char* pszPath, bool bUse64View)
{
    {
        // The block closes this handle before the key itself is deleted below.
        CRegKey key;
        if (key.Open(hRoot, pszPath, access) != ERROR_SUCCESS)
            return 1;
        // Always the first subkey: the list shrinks as each one goes. One that comes
        // back after its turn (it would not open, or not go) ends the walk, which would
        // otherwise never end.
        CString strPrevious;
        for (bool bFirst = true;; bFirst = false) {
            char name[kTreeNameChars] = {};
            // Reset on each turn, since RegEnumKeyExA overwrites it with the length of the name it
            // found.
            DWORD nChars = kTreeNameChars;
            if (RegEnumKeyExA(key, 0, name, &nChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (!bFirst && strPrevious == name)
                break;
            strPrevious = name;
            if (!RegDeleteKeyTree(key, access, name, bUse64View))
                break;
        }
    }
    // Systems without RegDeleteKeyExA (32-bit Windows XP) have one registry view.
    static const auto pfnDeleteEx = SystemProc<decltype(&RegDeleteKeyExA)>("advapi32.dll", "RegDeleteKeyExA");
    const LONG rc =
        pfnDeleteEx ? pfnDeleteEx(hRoot, pszPath, ViewFlag(bUse64View), 0) : RegDeleteKeyA(hRoot, pszPath);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

void CollectCspProviderKeys(bool bUse64View, CTextQueue& queue)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProviderKey, KEY_READ | (bUse64View ? KEY_WOW64_64KEY : 0)) !=
        ERROR_SUCCESS)
        return;
    DWORD nSubKeys = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // An index walk is sound only while no key is deleted, which is why the paths are just queued
    // here.
    for (DWORD i = 0; i < nSubKeys; ++i) {
        char name[kKeyNameChars] = {};
        DWORD nChars = kKeyNameChars;
        if (RegEnumKeyExA(key, i, name, &nChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            queue.Push(CString(kProviderKey) + "\\" + name);
    }
}

void DeleteIncompleteCspProvider(const CString& strPath, bool bUse64View)
{
    const REGSAM view = bUse64View ? KEY_WOW64_64KEY : 0;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, strPath, KEY_READ | view) != ERROR_SUCCESS)
        return;
    DWORD nValues = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // Only the number of values counts, not their names: a provider with two values is deleted,
    // one with three or more stays.
    if (nValues < kCompleteProviderValues)
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | view, strPath, bUse64View);
}

void CleanCspProviders(bool bUse64View)
{
    // This run's own queue; every turn takes one path off it.
    CTextQueue queue;
    CollectCspProviderKeys(bUse64View, queue);
    CString strPath;
    while (queue.Pop(strPath))
        DeleteIncompleteCspProvider(strPath, bUse64View);
}

void CleanCspProvidersAllViews()
{
    // In a 32-bit process this pass covers the 32-bit view; under WOW64 the second pass adds the
    // 64-bit one.
    CleanCspProviders(false);
    if (IsWow64())
        CleanCspProviders(true);
}
