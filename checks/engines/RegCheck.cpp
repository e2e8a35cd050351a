#include "checks/engines/RegCheck.h"

#include <cstring>
#include <string>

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

// The expected value as bytes: the text, four little-endian bytes, or the bytes.
std::string ExpectedBytes(const RegCheckItem& item)
{
    switch (item.dwValueType) {
    case REG_DWORD: {
        const DWORD v = item.dwExpected;
        const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
        return std::string(b, 4);
    }
    case REG_BINARY:
        return item.abExpected ? std::string(item.abExpected, item.cbExpected) : std::string();
    default:
        return TextOrEmpty(item.abExpected);
    }
}

// A value stored with surrounding double quotes means the same as without: first the
// closing quote goes, then the opening one.
void StripQuotes(CString& text)
{
    if (!text.IsEmpty() && text.GetAt(text.GetLength() - 1) == '"')
        text = text.Left(text.GetLength() - 1);
    if (!text.IsEmpty() && text.GetAt(0) == '"')
        text = text.Mid(1);
}

bool ValueMatches(const RegRun& run, const RegCheckItem& item, const BYTE* pValue, DWORD cbValue,
                  DWORD dwType)
{
    const std::string expected = ExpectedBytes(item);
    const CString expectedText = RegistryBufferText(reinterpret_cast<const BYTE*>(expected.data()),
                                                    static_cast<DWORD>(expected.size()));
    bool ok;
    if (item.bComposedPath == 1) {
        CString text = RegistryBufferText(pValue, cbValue);
        StripQuotes(text);
        ok = lstrcmpA(text, RegComposedExpectedText(run.nKeyType, expectedText, run.strProgramFiles,
                                                    run.strSystem)) == 0;
    } else if (item.dwValueType == REG_DWORD && dwType == REG_DWORD) {
        ok = true; // a number: decided by its four bytes below, never as text
    } else if (item.dwValueType == REG_BINARY) {
        // Byte for byte: as locale-aware text, two different byte strings can be equal.
        ok = cbValue == expected.size() && std::memcmp(pValue, expected.data(), expected.size()) == 0;
    } else {
        CString text = RegistryBufferText(pValue, cbValue);
        StripQuotes(text);
        if (lstrcmpA(expectedText, run.strLibrary) == 0)
            ok = lstrcmpiA(text, run.strSystem + expectedText) == 0;
        else
            ok = lstrcmpA(text, expectedText) == 0;
    }
    if (ok && dwType == REG_DWORD) {
        BYTE want[4] = {};
        std::memcpy(want, expected.data(), expected.size() < 4 ? expected.size() : 4);
        ok = std::memcmp(pValue, want, 4) == 0;
    }
    return ok;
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

    DWORD type = item.dwReportedType.load();
    if (type == kRegTypeNotReported)
        type = item.dwValueType;
    // One byte beyond the request stays zero, so a text stored without its zero at the
    // full length still ends inside the buffer.
    BYTE value[kRegValueBytes + 1] = {};
    DWORD cbValue = type == REG_DWORD ? 4 : kRegValueBytes;
    DWORD reported = REG_NONE;
    const LONG rc = RegQueryValueExA(key, item.szValueName, nullptr, &reported, value, &cbValue);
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
        return "\\" QP_CSP_LIBRARY;
    case KEYTYPE_480AUTO:
    case KEYTYPE_QKEY:
    case KEYTYPE_ZKEY:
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
    if (!pItems || nCount <= 0 || pItems[0].hRoot == 0)
        return 1;
    RegRun run;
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
