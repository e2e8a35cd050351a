/*
 * Answers the full check's questions about the machine, from the user's group and free disk space
 * to autoplay, trusted sites and key middleware. Facts come through the replaceable calls of
 * ProbeSeams, from the registry or from table-driven check engines, and small judging functions
 * turn them into codes. The middleware probes pick their tables by g_nKeyType, and native 64-bit
 * files are checked when g_nOSBits is 64, so both globals must be set beforehand. The result
 * scales differ: 1 is the good answer of CheckCspFiles, 0 that of CheckSecurityControl.
 */
#include "checks/probes/FullCheckProbes.h"

#include "checks/engines/CertMonitorCheck.h"
#include "checks/engines/CheckTables.h"
#include "checks/net/NetProbes.h"
#include "checks/probes/ProbeSeams.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/system/FsRedirection.h"
#include "checks/system/OSVersion.h"
#include "framework/RegKey.h"
#include "framework/SystemLibrary.h"

namespace {

const int kGroupBytes = 260;

// The autoplay settings: the policy value of CD and drive autoplay, and Vista's
// switches.
const char kUserPoliciesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kAutoplayHandlersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const char kCdromServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Cdrom";
const char kNoDriveTypeAutoRun[] = "NoDriveTypeAutoRun";
// Ends in a backslash because CheckDriverInstalled appends the middleware's key name directly.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Item 14 of the URL cache's header: bumping it makes the browser drop its SSL state.
const DWORD kSslCacheHeaderItem = 14;

using GetDiskFreeSpaceExFn = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
using GetDiskFreeSpaceFn = BOOL(WINAPI*)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);

// Asks for the facts afresh on each call, so a source replaced through SetOSFactsSource takes
// effect at once.
int CurrentOSId()
{
    return OSVersion(CurrentOSFacts()).m_nOSId;
}

// The decimal digits at the start of the text; 0 without any.
int LeadingDigits(const CString& strText)
{
    int n = 0;
    for (int i = 0; i < strText.GetLength() && strText.GetAt(i) >= '0' && strText.GetAt(i) <= '9'; ++i) {
        // Stopping here also keeps n within an int: "1234567" stops at 123456, and no input can
        // take n past 1000009.
        if (n > 100000)
            break; // a version number has no more digits than this
        n = n * 10 + (strText.GetAt(i) - '0');
    }
    return n;
}

// A DWORD value read into four bytes; false when it cannot be read (missing, or
// longer than four bytes).
bool ReadDword(const CRegKey& key, const char* pszName, DWORD& dwValue)
{
    // Starts at zero so that a value shorter than four bytes leaves the upper bytes clear. The
    // registry type is not asked for, so the REG_BINARY bytes B5 00 00 00 read as 0xB5 just like a
    // DWORD.
    DWORD value = 0;
    DWORD cb = sizeof(value);
    if (RegQueryValueExA(key, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb) !=
        ERROR_SUCCESS)
        return false;
    dwValue = value;
    return true;
}

// 0xB5 and 0xFF keep autoplay off on every drive kind that matters here.
bool AutoRunPolicyIsOff(DWORD dwValue)
{
    return dwValue == 0xB5 || dwValue == 0xFF;
}

// The policy value under one root: the key missing gives 0, the value missing 1,
// otherwise by the value.
int AutoRunByPolicy(HKEY hRoot)
{
    CRegKey key;
    if (key.Open(hRoot, kUserPoliciesKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    if (!ReadDword(key, kNoDriveTypeAutoRun, value))
        return 1;
    return AutoRunPolicyIsOff(value) ? 0 : 1;
}

// Two switches decide in turn. A missing handlers key means off and a missing DisableAutoplay
// means on, both without a look at the CD service; DisableAutoplay 1 means off. With another
// value, such as 0, autoplay is on only if the Cdrom service's AutoRun is 1.
int AutoRunOnVista()
{
    {
        CRegKey handlers;
        if (handlers.Open(HKEY_CURRENT_USER, kAutoplayHandlersKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
            return 0;
        DWORD disable = 0;
        if (!ReadDword(handlers, "DisableAutoplay", disable))
            return 1;
        if (disable == 1)
            return 0;
    }
    CRegKey cdrom;
    if (cdrom.Open(HKEY_LOCAL_MACHINE, kCdromServiceKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return 0;
    DWORD autoRun = 0;
    return ReadDword(cdrom, "AutoRun", autoRun) && autoRun == 1 ? 1 : 0;
}

// The file checks of native 64-bit files. The folders are looked up first: while
// redirection is off nothing may load a library.
int CheckNativeFiles(const FileCheckItem* pItems, int nCount, int wantRequired)
{
    const FileCheckFolders folders = LookUpFileCheckFolders();
    // Must be declared after the folders: the guard lasts until the function returns, so it covers
    // the whole file check but not the lookup.
    const CWow64RedirectionGuard redirectionOff;
    return CheckFileItemsIn(folders, pItems, nCount, wantRequired);
}

// The registration and file tables of one key type, each with the number of rows to check. The
// tables are borrowed, not owned.
struct CCspTables {
    const RegCheckItem* pRegs;
    int nRegs;
    const FileCheckItem* pFiles;
    int nFiles;
    const FileCheckItem* pFiles64; // null: no 64-bit part
    int nFiles64;
};

// Null for a key type without tables, which CheckCspFiles treats as nothing to check. The records
// are static, so the pointer stays valid after the call.
const CCspTables* CspTablesFor(int nKeyType)
{
    static const CCspTables kQp = {g_qpCspRegs,           kQpCspRegsChecked, g_qpDriverFiles,
                                   kQpDriverFilesChecked, nullptr,           0};
    static const CCspTables kZKey = {g_zkeyCspRegs,           kZkeyCspRegsChecked, g_zkeyDriverFiles,
                                     kZkeyDriverFilesChecked, g_zkeyDriverFiles64, kZkeyDriverFiles64Checked};
    static const CCspTables kQKey = {g_qkeyCspRegs,           kQkeyCspRegsChecked, g_qkeyDriverFiles,
                                     kQkeyDriverFilesChecked, g_qkeyDriverFiles64, kQkeyDriverFiles64Checked};
    static const CCspTables k480Auto = {g_480AutoCspRegs,       k480AutoCspRegsChecked,
                                        g_480AutoDriverFiles,   k480AutoDriverFilesChecked,
                                        g_480AutoDriverFiles64, k480AutoDriverFiles64Checked};
    switch (nKeyType) {
    case KEYTYPE_QP:
        return &kQp;
    case KEYTYPE_ZKEY:
        return &kZKey;
    case KEYTYPE_QKEY:
        return &kQKey;
    case KEYTYPE_480AUTO:
        return &k480Auto;
    default:
        return nullptr;
    }
}

// CheckDriverConfig reads kRunRegsChecked rows from whichever table comes back, so all four must
// have at least that many.
const RegCheckItem* RunRegsFor(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        return g_qpRunRegs;
    case KEYTYPE_ZKEY:
        return g_zkeyRunRegs;
    case KEYTYPE_QKEY:
        return g_qkeyRunRegs;
    case KEYTYPE_480AUTO:
        return g_480AutoRunRegs;
    default:
        return nullptr;
    }
}

} // namespace

// Searches the lower-cased name for a part of it, so "Administrators" gives 1, "Guests" 3 and
// "Users" 2. A failed query, or a null name, is judged as "Guest" and gives 3. The administrator
// test comes first and wins when a name contains both words.
int UserTypeOfGroup(int nResult, const char* pszGroup)
{
    if (nResult == -1)
        return 0;
    CString group = nResult == 1 && pszGroup ? CString(pszGroup) : CString("Guest");
    group.MakeLower();
    if (group.Find("administrator") >= 0)
        return 1;
    if (group.Find("guest") >= 0)
        return 3;
    return 2;
}

int GetUserType(CComonCheck& check)
{
    char group[kGroupBytes] = {};
    const int result = QueryUserLocalGroup(check, group);
    // Ends the text even if the query filled the whole buffer.
    group[kGroupBytes - 1] = '\0';
    return UserTypeOfGroup(result, group);
}

// Prefers GetDiskFreeSpaceExA and turns to the older call only when the system lacks it; if the
// newer one exists but fails, the result is 0 without a second try. The older call reports
// clusters: 8 sectors of 512 bytes times 1048576 free clusters is exactly 4 GB, which 32 bits
// would turn into 0.
unsigned long long GetDiskFreeBytes(const char* pszRoot)
{
    if (const auto pfnEx = reinterpret_cast<GetDiskFreeSpaceExFn>(
            reinterpret_cast<void*>(LookUpDiskSpaceFunction("GetDiskFreeSpaceExA")))) {
        ULARGE_INTEGER available, total, free;
        return pfnEx(pszRoot, &available, &total, &free) ? free.QuadPart : 0;
    }
    const auto pfn = reinterpret_cast<GetDiskFreeSpaceFn>(
        reinterpret_cast<void*>(LookUpDiskSpaceFunction("GetDiskFreeSpaceA")));
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!pfn || !pfn(pszRoot, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0;
    // In 64 bits: a product past 4 GB must not wrap to a small number, or to 0, which
    // would read as a failure.
    return static_cast<unsigned long long>(sectorsPerCluster) * bytesPerSector * freeClusters;
}

// Relies on the order of the ids: a system newer than Vista needs an id above OS_VISTA to count as
// supported.
bool IsSupportedOSId(int nOSId)
{
    return nOSId == OS_WINXP || nOSId >= OS_VISTA;
}

CString GetOSDescription(std::atomic<bool>& bOSSupported)
{
    // One set of facts serves both the flag and the text, so they describe the same system.
    const OSFacts facts = CurrentOSFacts();
    bOSSupported = IsSupportedOSId(OSVersion(facts).m_nOSId);
    return GetOSNameString(facts);
}

// "IE 11.0" has its dot at 5, so the two characters from index 3 give 11 and the answer is true.
// "unknow" has no dot and gives false, as does a dot too early to leave room for a number.
bool IsIEAbove5(const CString& strVersionText)
{
    const int dot = strVersionText.Find('.');
    if (dot < 0)
        return false;
    const CString major = dot > 3 ? strVersionText.Mid(3, dot - 3) : CString();
    return LeadingDigits(major) >= 6;
}

// Only tells 6 from the rest: "IE 11.0" and "unknow" both give 8. CheckTrustedSites uses the
// result to choose a table, so it is not the real version number.
int IEMajorVersionOf(const CString& strVersionText)
{
    return strVersionText.GetLength() > 3 && strVersionText.GetAt(3) == '6' ? 6 : 8;
}

CString GetIEVersionText(std::atomic<bool>& bIEAbove5)
{
    const CString text = GetIEVersionString();
    bIEAbove5 = IsIEAbove5(text);
    return text;
}

int GetIEMajorVersion()
{
    return IEMajorVersionOf(GetIEVersionString());
}

bool CheckNetwork()
{
    return TestUrlStatus(NetTestUrl()) == 1;
}

// Windows 98 follows the user's policy alone and Vista has switches of its own. Elsewhere the
// machine's policy can only turn autoplay off: with 0x91 there and 0xFF for the user, the machine
// does not decide and the user's value gives 0.
int IsAutoRunEnabled()
{
    const int osId = CurrentOSId();
    if (osId == OS_WIN98 || osId == OS_WIN98_SE)
        return AutoRunByPolicy(HKEY_CURRENT_USER);
    if (osId == OS_VISTA)
        return AutoRunOnVista();
    // The machine's policy turns autoplay off for every user; otherwise the user's
    // decides.
    {
        CRegKey machine;
        DWORD value = 0;
        if (machine.Open(HKEY_LOCAL_MACHINE, kUserPoliciesKey, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
            ReadDword(machine, kNoDriveTypeAutoRun, value) && AutoRunPolicyIsOff(value))
            return 0;
    }
    return AutoRunByPolicy(HKEY_CURRENT_USER);
}

int CheckAutoRun()
{
    if (IsAutoRunEnabled() == 1)
        return 0;
    return CurrentOSId() >= OS_VISTA ? 2 : 1;
}

int CheckTrustedSites()
{
    // Both tables are read with the same row count, so they must be kept equally long.
    const RegCheckItem* pTable = GetIEMajorVersion() == 6 ? g_trustedSiteRegsIE6 : g_trustedSiteRegs;
    return CheckRegItems(pTable, kTrustedSiteRegsChecked);
}

// Files outrank registration: a failed file check gives 2 even if the control is registered, and 1
// is reached only when the files are in order.
int CheckSecurityControl()
{
    const int registered = CheckRegItems(g_securityControlRegs, kSecurityControlRegsChecked);
    const int files = CheckFileItems(g_securityControlFiles, kSecurityControlFilesChecked, 0);
    int files64 = 0;
    if (g_nOSBits.load() == 64)
        files64 = CheckNativeFiles(g_securityControlFiles64, kSecurityControlFiles64Checked, 0);
    if (files != 0 || files64 != 0)
        return 2;
    return registered == 1 ? 0 : 1;
}

int CheckCspFiles()
{
    // The starting values count as passed, so for a key type without tables the certificate
    // monitor alone decides.
    int registered = 1;
    int files = 0;
    int files64 = 0;
    if (const CCspTables* pTables = CspTablesFor(g_nKeyType.load())) {
        registered = CheckRegItems(pTables->pRegs, pTables->nRegs);
        files = CheckFileItems(pTables->pFiles, pTables->nFiles, 1);
        if (pTables->pFiles64 && g_nOSBits.load() == 64)
            files64 = CheckNativeFiles(pTables->pFiles64, pTables->nFiles64, 1);
    }
    // Runs whatever the earlier results were; they are combined only afterwards.
    const int monitor = CheckCertMonitor();
    return registered == 1 && files == 0 && monitor == 1 && files64 == 0 ? 1 : 0;
}

int CheckDriverConfig()
{
    const RegCheckItem* pTable = RunRegsFor(g_nKeyType.load());
    return pTable ? CheckRegItems(pTable, kRunRegsChecked) : 1;
}

// For key type 1 the path ends in "Uninstall\QPUKClient". Without a record, or with an empty name
// in it, the path stays the Uninstall key itself, so the answer is 1 as long as that key opens.
// KEY_WOW64_32KEY selects the 32-bit registry view on 64-bit Windows too.
int CheckDriverInstalled()
{
    CString path = kUninstallKey;
    if (const KeyDriverConfig* pConfig = DriverConfigFor(READER_DRIVER_INSTALLED, g_nKeyType.load()))
        path += pConfig->szUninstallKey;
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS ? 1 : 0;
}

// Each step is optional: a library or function that is not there is skipped, and the result does
// not tell whether anything was cleared.
bool ClearSslCache()
{
    {
        CLibrary ssl3;
        if (ssl3.LoadSystem("ssl3.dll")) {
            if (const auto pfnClear = ssl3.Proc<void (*)()>("SSL_ClearSessionCache"))
                pfnClear();
        }
    }
    CLibrary wininet;
    if (wininet.LoadSystem("wininet.dll")) {
        const UrlCacheHeaderCalls calls = LookUpUrlCacheHeaderCalls(wininet.Handle());
        DWORD data = 0;
        // A failed read may leave anything in data, so it is set back to 0. The increment is still
        // made, as it does not depend on the read.
        if (!calls.pfnGet || !calls.pfnGet(kSslCacheHeaderItem, &data))
            data = 0;
        if (calls.pfnIncrement)
            calls.pfnIncrement(kSslCacheHeaderItem, &data);
    }
    return true;
}
