/*
 * Runs a table of registry records against the machine and stops at the first failure.
 * CheckRegItems gathers the key type and the folders into a RegRun, and CheckRecord opens the key,
 * reads the value and logs a failure. ValueMatches turns record and run into the RegExpectation
 * that RegValueMatches judges. The reported type stored in each record is the only state that
 * outlives a run, and it sets how many bytes the next run asks for.
 */
#include "checks/engines/RegCheck.h"

#include "checks/engines/RegCompare.h"
#include "checks/system/Folders.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MiddlewareNames.h"
#include "framework/RegKey.h"
#include "checks/state/CheckLog.h"

namespace {

bool IsEmptyText(const char* psz)
{
    return !psz || !*psz;
}

const char* TextOrEmpty(const char* psz)
{
    return psz ? psz : "";
}

// What one run needs to know about the key type, looked up once.
struct RegRun {
    int nKeyType;
    CString strLibrary;
    CString strSystem;
    CString strProgramFiles;
};

// Table types and reported types go to RegValueMatches unconverted, so both sets of constants must
// stay equal.
static_assert(kRegTypeText == REG_SZ && kRegTypeBinary == REG_BINARY && kRegTypeNumber == REG_DWORD,
              "the compare speaks the registry's type numbers");

bool ValueMatches(const RegRun& run, const RegCheckItem& item, const BYTE* pValue, DWORD cbValue,
                  DWORD dwType)
{
    RegExpectation want;
    want.dwValueType = item.dwValueType;
    want.pExpected = item.abExpected;
    want.cbExpected = item.cbExpected;
    want.dwExpected = item.dwExpected;
    want.bComposedPath = item.bComposedPath == 1;
    // The composed text replaces the record's own text in the comparison; abExpected only feeds
    // the composition, and a null one counts as empty.
    if (want.bComposedPath)
        want.strComposed = RegComposedExpectedText(run.nKeyType, TextOrEmpty(item.abExpected),
                                                   run.strProgramFiles, run.strSystem);
    want.strLibrary = run.strLibrary;
    want.strSystem = run.strSystem;
    return RegValueMatches(want, pValue, cbValue, dwType);
}

void LogValueFailure(const char* pszWhat, const char* pszRoot, const RegCheckItem& item)
{
    CString line;
    line.Format("%s\"%s\\%s\\%s\"失败！", pszWhat, pszRoot, TextOrEmpty(item.szKey),
                TextOrEmpty(item.szValueName));
    WriteLogFile(line);
}

bool CheckRecord(const RegRun& run, const RegCheckItem& item)
{
    const char* root = RegRootName(item.hRoot);
    const HKEY hRoot = RegRootKey(item.hRoot);
    CRegKey key;
    // The root is tested first, so an unknown one never reaches Open; it is logged with an empty
    // root name.
    if (!hRoot ||
        key.Open(hRoot, TextOrEmpty(item.szKey), KEY_QUERY_VALUE | KEY_WOW64_32KEY) != ERROR_SUCCESS) {
        CString line;
        line.Format("打开\"%s\\%s\"失败！对应控件%s", root, TextOrEmpty(item.szKey),
                    TextOrEmpty(item.szDescription));
        WriteLogFile(line);
        return false;
    }
    if (IsEmptyText(item.szValueName))
        return true;

    // The remembered type wins over the table's. A DWORD record that meets a 10-byte text first
    // asks for 4 bytes and fails with ERROR_MORE_DATA; the next run finds REG_SZ remembered, asks
    // for 260 bytes and gets as far as the comparison, which still rejects a text for a number.
    DWORD type = item.dwReportedType.load();
    if (type == kRegTypeNotReported)
        type = item.dwValueType;
    // One byte beyond the request stays zero, so a text stored without its zero at the
    // full length still ends inside the buffer.
    BYTE value[kRegValueBytes + 1] = {};
    DWORD cbValue = type == REG_DWORD ? 4 : kRegValueBytes;
    DWORD reported = REG_NONE;
    const LONG rc = RegQueryValueExA(key, item.szValueName, nullptr, &reported, value, &cbValue);
    // A value that did not fit also updates the type, otherwise the next run would repeat the same
    // short request.
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)
        item.dwReportedType.store(reported);
    if (rc != ERROR_SUCCESS) {
        LogValueFailure("读取键值", root, item);
        return false;
    }
    if (item.bCompare != 1)
        return true;
    if (!ValueMatches(run, item, value, cbValue, reported)) {
        LogValueFailure("比对键值", root, item);
        return false;
    }
    return true;
}

} // namespace

HKEY RegRootKey(DWORD hRoot)
{
    switch (hRoot) {
    case REGROOT_CLASSES_ROOT:
        return HKEY_CLASSES_ROOT;
    case REGROOT_CURRENT_USER:
        return HKEY_CURRENT_USER;
    case REGROOT_LOCAL_MACHINE:
        return HKEY_LOCAL_MACHINE;
    default:
        return nullptr; // never hand an arbitrary number to the registry as a key
    }
}

const char* RegRootName(DWORD hRoot)
{
    switch (hRoot) {
    case REGROOT_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE";
    case REGROOT_CLASSES_ROOT:
        return "HKEY_CLASSES_ROOT";
    case REGROOT_CURRENT_USER:
        return "HKEY_CURRENT_USER";
    default:
        return "";
    }
}

CString RegLibraryName(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        // The two literals are joined at compile time, so QP_CSP_LIBRARY has to remain a string
        // literal.
        return "\\" QP_CSP_LIBRARY;
    case KEYTYPE_480AUTO:
    case KEYTYPE_QKEY:
    case KEYTYPE_ZKEY:
        // The profile pointer is used without a null test, so these three key types must each keep
        // a profile.
        return KeyTypeInfoFor(nKeyType)->strCspFile;
    case KEYTYPE_NONE:
        return "\\NoKey";
    default:
        return CString();
    }
}

CString RegComposedExpectedText(int nKeyType, const CString& strExpected, const CString& strProgramFiles,
                                const CString& strSystem)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        // Only this key type uses strExpected: with [PF] "C:\Program Files" and "\a.exe" the
        // result is "C:\Program Files\QPUK Client\a.exe".
        return strProgramFiles + "\\QPUK Client" + strExpected;
    case KEYTYPE_QKEY:
    case KEYTYPE_ZKEY:
        return strProgramFiles + KeyTypeInfoFor(nKeyType)->strMonitorPath;
    case KEYTYPE_480AUTO:
        // The Run value starts the manager through control.exe; its closing quote is
        // removed from the value before the comparison, so the composed text has none.
        return CString("control.exe \"") + strSystem + "\\" + g_driverConfig480Auto.szLibrary;
    default:
        return CString();
    }
}

int CheckRegItems(const RegCheckItem* pItems, int nCount)
{
    // Here 1 means good, the reverse of CheckFileItems, where 0 does; an empty table passes in
    // both.
    if (!pItems || nCount <= 0 || pItems[0].hRoot == 0)
        return 1;
    RegRun run;
    // Loaded once, so the library name and the composed texts of a run belong to the same key type
    // even if it changes meanwhile.
    run.nKeyType = g_nKeyType.load();
    run.strLibrary = RegLibraryName(run.nKeyType);
    GetSystemDir(run.strSystem);
    GetProgramFilesDir(run.strProgramFiles);
    for (int i = 0; i < nCount; ++i) {
        if (!CheckRecord(run, pItems[i]))
            return 0;
    }
    return 1;
}
