/*
 * Builds a known state of registry, files, hosts file and monitor mutexes for a test and takes it
 * back afterwards, and replaces the system queries the probes make. The basic steps of
 * CPreparedMachine register an inverse action as they change something, and the destructor runs
 * these actions newest first. Larger steps such as MakeHealthy turn the check engines' own tables
 * into those basic steps. CCheckSeams answers system queries from static values that a test may
 * change at any time, and CCheckPeers points the net tests at local servers; both withdraw their
 * replacements in their destructors. A setup step that cannot be done throws.
 */
#include "PreparedMachine.h"

#include <iterator>
#include <stdexcept>

#include "checkengines/EngineFixtures.h"
#include "checks/engines/CertMonitorCheck.h"
#include "checks/engines/CheckTables.h"
#include "checks/key/KeyDetect.h"
#include "checks/net/NetProbes.h"
#include "checks/probes/ProbeSeams.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/state/MiddlewareNames.h"
#include "checks/system/Clock.h"
#include "checks/system/FsRedirection.h"
#include "net/TestCertificate.h"
#include "support/OSFacts.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace testing_support {

// In a 32-bit program on 64-bit Windows this path is redirected to the 32-bit system folder. Paths
// built on it therefore travel with a bNative flag, which makes the file steps hold a
// CWow64RedirectionGuard.
std::string NativeSystemDir()
{
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    return std::string(dir) + "\\system32";
}

std::string HostsPath()
{
    return SystemDir() + "\\drivers\\etc\\hosts";
}

} // namespace testing_support

namespace {

const char kCdromClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E965-E325-11CE-BFC1-08002BE10318}";
const char kPoliciesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// An exception ends the whole test body, where a gtest ASSERT would leave only the helper it
// stands in and let the test go on with half a machine.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// The view belongs to the name because one path can be two different keys in the 32-bit and 64-bit
// views. The text is compared as spelled, case included, so DeleteCreatedKey must be given the
// same path and view flags as the creation.
std::string KeyName(HKEY hRoot, const std::string& strKey, REGSAM view)
{
    return std::to_string(reinterpret_cast<uintptr_t>(hRoot)) + ":" + std::to_string(view) + ":" + strKey;
}

// RegDeleteTreeA with a null subkey empties the key but leaves it standing; RegDeleteKeyExA then
// removes it. The second call runs even when the open fails: a key that grants only read and
// delete cannot be opened for all access, yet can be deleted if it has no subkeys. Errors are
// ignored, so a key that is already gone is passed over.
void DeleteTree(HKEY hRoot, const std::string& strKey, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_ALL_ACCESS | view, &h) == ERROR_SUCCESS) {
        RegDeleteTreeA(h, nullptr);
        RegCloseKey(h);
    }
    RegDeleteKeyExA(hRoot, strKey.c_str(), view, 0);
}

// bExisted tells a missing value from an empty one: restoring the first deletes the value,
// restoring the second writes it with zero bytes.
struct CSavedValue {
    bool bExisted = false;
    DWORD dwType = 0;
    std::vector<BYTE> data;
};

CSavedValue SaveValue(HKEY hKey, const char* pszName)
{
    CSavedValue saved;
    DWORD cb = 0;
    // The first query passes no buffer and yields type and size; a failure here is taken to mean
    // that there is no value. A failure of the second query throws, because the value could not be
    // given back later.
    if (RegQueryValueExA(hKey, pszName, nullptr, &saved.dwType, nullptr, &cb) != ERROR_SUCCESS)
        return saved;
    saved.data.resize(cb);
    if (RegQueryValueExA(hKey, pszName, nullptr, &saved.dwType, saved.data.data(), &cb) != ERROR_SUCCESS)
        Fail(std::string("cannot read the value ") + pszName);
    saved.data.resize(cb);
    saved.bExisted = true;
    return saved;
}

void RestoreValue(HKEY hRoot, const std::string& strKey, const std::string& strName, REGSAM view,
                  const CSavedValue& saved)
{
    HKEY h = nullptr;
    // The key may be gone by now, for instance through DeleteCreatedKey, and then there is nothing
    // to restore into.
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_SET_VALUE | view, &h) != ERROR_SUCCESS)
        return;
    if (saved.bExisted)
        RegSetValueExA(h, strName.c_str(), 0, saved.dwType, saved.data.data(),
                       static_cast<DWORD>(saved.data.size()));
    else
        RegDeleteValueA(h, strName.c_str());
    RegCloseKey(h);
}

bool FileExists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Pointers into the global check tables, not owned, with their stored lengths. pFiles64 is null
// with count 0 where a type has no native files, and pRun has no count because only its first
// record is used.
struct CMiddlewareTables {
    const RegCheckItem* pRegs;
    int nRegs;
    const FileCheckItem* pFiles;
    int nFiles;
    const FileCheckItem* pFiles64;
    int nFiles64;
    const RegCheckItem* pRun;
};

// Expands to two items, the table and its stored length, and so fits both a braced list and an
// argument list. It takes real arrays only, since std::size does not compile for a pointer.
#define STORED(t) t, static_cast<int>(std::size(t))

// On false t is left untouched, so callers must test the result before they read the tables.
bool TablesOf(int nKeyType, CMiddlewareTables& t)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        t = {STORED(g_qpCspRegs), STORED(g_qpDriverFiles), nullptr, 0, g_qpRunRegs};
        return true;
    case KEYTYPE_480AUTO:
        t = {STORED(g_480AutoCspRegs), STORED(g_480AutoDriverFiles), STORED(g_480AutoDriverFiles64),
             g_480AutoRunRegs};
        return true;
    case KEYTYPE_QKEY:
        t = {STORED(g_qkeyCspRegs), STORED(g_qkeyDriverFiles), STORED(g_qkeyDriverFiles64), g_qkeyRunRegs};
        return true;
    case KEYTYPE_ZKEY:
        t = {STORED(g_zkeyCspRegs), STORED(g_zkeyDriverFiles), STORED(g_zkeyDriverFiles64), g_zkeyRunRegs};
        return true;
    default:
        return false;
    }
}

} // namespace

CPreparedMachine::~CPreparedMachine()
{
    StopCertMonitors();
    // Later changes stand on earlier ones: a value is restored before its new key is deleted, and
    // a file is deleted before its folder, which RemoveDirectoryA takes only when empty. Where a
    // value was set twice, the oldest saved state is written last and stays.
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
        // An exception leaving a destructor would end the program. A step that fails is dropped
        // and the remaining ones still run.
        try {
            (*it)();
        } catch (...) {
        }
    }
}

void CPreparedMachine::CreateKeyPath(HKEY hRoot, const std::string& strKey, REGSAM view)
{
    // Goes down one level at a time, so that new parents are recorded too. For A\B\C end becomes
    // 1, 3 and npos, which gives the prefixes A, A\B and the whole path; npos then ends the loop.
    for (size_t end = 0; end != std::string::npos;) {
        end = strKey.find('\\', end + 1);
        const std::string prefix = strKey.substr(0, end);
        HKEY h = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(hRoot, prefix.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | view, nullptr, &h,
                            &disposition) != ERROR_SUCCESS)
            Fail("cannot create " + prefix);
        RegCloseKey(h);
        // A key that was there before gets neither an undo step nor an entry in m_createdKeys, so
        // this class does not delete it.
        if (disposition == REG_CREATED_NEW_KEY) {
            m_createdKeys.insert(KeyName(hRoot, prefix, view));
            // Captures by value, because the step runs in the destructor, when prefix no longer
            // exists.
            Undo([=] { DeleteTree(hRoot, prefix, view); });
        }
    }
}

void CPreparedMachine::CreateKey(HKEY hRoot, const std::string& strKey, REGSAM view)
{
    CreateKeyPath(hRoot, strKey, view);
}

void CPreparedMachine::DeleteCreatedKey(HKEY hRoot, const std::string& strKey, REGSAM view)
{
    // Refuses keys that were on the machine before the test. The undo step of a deleted key stays
    // registered and later finds nothing to remove.
    if (!m_createdKeys.count(KeyName(hRoot, strKey, view)))
        Fail("not a key of the test: " + strKey);
    DeleteTree(hRoot, strKey, view);
}

void CPreparedMachine::SetValue(HKEY hRoot, const std::string& strKey, const char* pszName, DWORD dwType,
                                const void* pData, DWORD cb, REGSAM view)
{
    CreateKeyPath(hRoot, strKey, view);
    HKEY h = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view, &h) != ERROR_SUCCESS)
        Fail("cannot open " + strKey);
    // Has to be read before the write below replaces it. The undo step is registered only once
    // that write has succeeded.
    const CSavedValue saved = SaveValue(h, pszName);
    const LONG rc = RegSetValueExA(h, pszName, 0, dwType, static_cast<const BYTE*>(pData), cb);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        Fail("cannot set a value below " + strKey);
    // The lambda needs its own copy of the name; capturing pszName would keep only the caller's
    // pointer.
    const std::string name = pszName;
    Undo([=] { RestoreValue(hRoot, strKey, name, view, saved); });
}

void CPreparedMachine::SetDword(HKEY hRoot, const std::string& strKey, const char* pszName, DWORD dwValue,
                                REGSAM view)
{
    SetValue(hRoot, strKey, pszName, REG_DWORD, &dwValue, sizeof(dwValue), view);
}

void CPreparedMachine::SetText(HKEY hRoot, const std::string& strKey, const char* pszName,
                               const std::string& strText, REGSAM view)
{
    // The size includes the closing zero that REG_SZ data should carry: "abc" is stored as 4
    // bytes.
    SetValue(hRoot, strKey, pszName, REG_SZ, strText.c_str(), static_cast<DWORD>(strText.size() + 1), view);
}

void CPreparedMachine::DeleteValue(HKEY hRoot, const std::string& strKey, const char* pszName, REGSAM view)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view, &h) != ERROR_SUCCESS)
        return; // no key, no value
    const CSavedValue saved = SaveValue(h, pszName);
    if (saved.bExisted)
        RegDeleteValueA(h, pszName);
    RegCloseKey(h);
    const std::string name = pszName;
    // Registered even if there was no value: RestoreValue then deletes whatever was written under
    // this name in the meantime.
    Undo([=] { RestoreValue(hRoot, strKey, name, view, saved); });
}

void CPreparedMachine::PlaceFile(const std::string& strPath, bool bNative)
{
    // With bNative false the pointer stays empty and redirection is left alone. Otherwise the
    // guard covers all the file work up to the return. The undo steps run much later and therefore
    // make a guard of their own.
    std::unique_ptr<CWow64RedirectionGuard> off(bNative ? new CWow64RedirectionGuard : nullptr);
    // Starts at index 3 to skip the drive root, so strPath must begin like C:\. For C:\a\b.dll the
    // search finds the backslash at 4 and creates C:\a; the last part is the file and is not made
    // a folder. CreateDirectoryA fails for a folder that exists, which then gets no undo step.
    for (size_t pos = strPath.find('\\', 3); pos != std::string::npos; pos = strPath.find('\\', pos + 1)) {
        const std::string folder = strPath.substr(0, pos);
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            Undo([=] {
                std::unique_ptr<CWow64RedirectionGuard> off(bNative ? new CWow64RedirectionGuard : nullptr);
                RemoveDirectoryA(folder.c_str());
            });
        }
    }
    // An earlier file is kept in memory before WriteWholeFile empties it, and undo writes it back;
    // a file that is new here is deleted instead.
    const bool existed = FileExists(strPath);
    const std::string saved = existed ? ReadWholeFile(strPath) : std::string();
    if (!WriteWholeFile(strPath, ""))
        Fail("cannot create " + strPath);
    m_placedFiles.insert(strPath);
    Undo([=] {
        std::unique_ptr<CWow64RedirectionGuard> off(bNative ? new CWow64RedirectionGuard : nullptr);
        if (existed)
            WriteWholeFile(strPath, saved);
        else
            DeleteFileA(strPath.c_str());
    });
}

void CPreparedMachine::CopyFileTo(const std::string& strFrom, const std::string& strPath)
{
    // Comes first for its folders, its saved content and its undo step. CopyFileA then has to
    // overwrite the empty file, hence the FALSE.
    PlaceFile(strPath);
    if (!CopyFileA(strFrom.c_str(), strPath.c_str(), FALSE))
        Fail("cannot copy " + strFrom + " to " + strPath);
}

void CPreparedMachine::RemovePlacedFile(const std::string& strPath, bool bNative)
{
    // The path must be spelled as PlaceFile received it. If an earlier file had been replaced, its
    // undo step still brings the old content back.
    if (!m_placedFiles.count(strPath))
        Fail("not a file of the test: " + strPath);
    std::unique_ptr<CWow64RedirectionGuard> off(bNative ? new CWow64RedirectionGuard : nullptr);
    if (!DeleteFileA(strPath.c_str()))
        Fail("cannot remove " + strPath);
}

// Turns a record's folder kind into a full path. bNative is set for FOLDER_SYSTEM32 alone and must
// be handed on to the step that touches the file. No separator is added, so szName has to bring
// its own leading backslash. For a type without a profile, the install and language folders fall
// back to the program files folder.
std::string CPreparedMachine::PathOf(const FileCheckItem& item, int nKeyType, bool& bNative)
{
    const KeyTypeInfo* profile = KeyTypeInfoFor(nKeyType);
    const std::string pf = ProgramFilesDir();
    bNative = false;
    std::string folder;
    switch (item.nFolderKind) {
    case FOLDER_SYSTEM:
        folder = SystemDir();
        break;
    case FOLDER_INSTALL:
        folder = pf + (profile ? profile->strInstallFolder.str() : "");
        break;
    case FOLDER_PROGRAM_FILES:
        folder = pf;
        break;
    case FOLDER_PROGRAM_FILES_DRIVE:
        // Keeps the drive letter and colon: C:\Program Files gives C:.
        folder = pf.substr(0, 2);
        break;
    case FOLDER_LANGUAGE:
        folder = pf + (profile ? profile->strLangFolder.str() : "");
        break;
    case FOLDER_SYSTEM32:
        folder = NativeSystemDir();
        bNative = true;
        break;
    case FOLDER_APP:
        folder = TestProgramDir();
        break;
    default:
        Fail("a record without a folder");
    }
    return folder + item.szName;
}

void CPreparedMachine::PlaceFileRecords(const FileCheckItem* pItems, int nCount, int nKeyType)
{
    // The first record decides for the whole table: a null table, a null name or an empty name
    // means that nothing is placed.
    if (!pItems || !pItems[0].szName || !*pItems[0].szName)
        return; // an empty table
    for (int i = 0; i < nCount; ++i) {
        bool native = false;
        const std::string path = PathOf(pItems[i], nKeyType, native);
        PlaceFile(path, native);
    }
}

// Writes into the registry what a record expects to find there. A record without a value name
// needs only its key. For types other than REG_DWORD and REG_BINARY, abExpected is read as text up
// to its zero and stored as REG_SZ.
void CPreparedMachine::SatisfyRecord(const RegCheckItem& item, int nKeyType)
{
    const HKEY hRoot = RegRootKey(item.hRoot);
    if (!hRoot)
        return; // an empty table
    const std::string key = item.szKey;
    if (!item.szValueName || !*item.szValueName) {
        CreateKey(hRoot, key);
        return;
    }
    switch (item.dwValueType) {
    case REG_DWORD:
        SetDword(hRoot, key, item.szValueName, item.dwExpected);
        return;
    case REG_BINARY:
        SetValue(hRoot, key, item.szValueName, REG_BINARY, item.abExpected, item.cbExpected);
        return;
    default:
        break;
    }
    const KeyTypeInfo* profile = KeyTypeInfoFor(nKeyType);
    const std::string expected = item.abExpected ? item.abExpected : "";
    // Stored as the table has it unless a rule below replaces it. A composed path is built from
    // the folders of this machine, and a CSP file name gets the system folder in front, so \x.dll
    // becomes the full path of x.dll there.
    std::string text = expected;
    if (item.bComposedPath == 1) {
        // As the middleware's installer writes its autostart value.
        switch (nKeyType) {
        case KEYTYPE_480AUTO:
            // The adjacent literals join, so the quotes enclose the full path of the library and
            // control.exe stays outside them.
            text = "control.exe \"" + SystemDir() + "\\" AUTO480_AUX_LIBRARY "\"";
            break;
        case KEYTYPE_QKEY:
        case KEYTYPE_ZKEY:
            // profile is used directly, so KeyTypeInfoFor has to know both of these types.
            text = "\"" + ProgramFilesDir() + profile->strMonitorPath.str() + "\"";
            break;
        default:
            text = ProgramFilesDir() + "\\QPUK Client" + expected;
            break;
        }
    } else if ((profile && expected == profile->strCspFile.str()) ||
               (nKeyType == KEYTYPE_QP && expected == "\\" QP_CSP_LIBRARY)) {
        text = SystemDir() + expected; // the CSP library in the system folder
    }
    SetText(hRoot, key, item.szValueName, text);
}

void CPreparedMachine::InstallSecurityControls()
{
    // Places the stored records in full, including those beyond the number the probe checks. That
    // lets a test remove the 7th or 8th registration and show that the result stays 0.
    for (const RegCheckItem& item : g_securityControlRegs)
        SatisfyRecord(item, KEYTYPE_NONE);
    PlaceFileRecords(STORED(g_securityControlFiles), KEYTYPE_NONE);
    PlaceFileRecords(STORED(g_securityControlFiles64), KEYTYPE_NONE);
}

void CPreparedMachine::InstallMiddleware(int nKeyType)
{
    CMiddlewareTables t;
    if (!TablesOf(nKeyType, t))
        Fail("no middleware for key type " + std::to_string(nKeyType));
    for (int i = 0; i < t.nRegs; ++i)
        SatisfyRecord(t.pRegs[i], nKeyType);
    PlaceFileRecords(t.pFiles, t.nFiles, nKeyType);
    PlaceFileRecords(t.pFiles64, t.nFiles64, nKeyType);
    SatisfyRecord(t.pRun[0], nKeyType);
    const KeyDriverConfig* config = DriverConfigFor(READER_DRIVER_INSTALLED, nKeyType);
    // An empty name stands for the bare Uninstall key, which needs no creating. config is read
    // directly, so a type with tables must also have a driver configuration.
    if (*config->szUninstallKey)
        CreateKey(HKEY_LOCAL_MACHINE, kUninstallKey + std::string(config->szUninstallKey));
}

void CPreparedMachine::StartCertMonitor(int nKeyType)
{
    const CString name = CertMonitorMutexName(nKeyType);
    // The mutex is what marks a monitor as running, and its name lasts only while a handle is
    // open, so the handle is kept in m_monitors. If the mutex already exists, CreateMutexA opens
    // it and this still counts as success.
    HANDLE h = CreateMutexA(nullptr, FALSE, name.IsEmpty() ? kCommonCertMonitorMutexName : name.GetString());
    if (!h)
        Fail("cannot create the monitor's mutex");
    m_monitors.push_back(h);
}

void CPreparedMachine::StopCertMonitors()
{
    for (HANDLE h : m_monitors)
        CloseHandle(h);
    // The destructor stops the monitors again; without this a handle closed earlier would be
    // closed twice.
    m_monitors.clear();
}

void CPreparedMachine::TrustBankSites()
{
    for (const RegCheckItem& item : g_trustedSiteRegs)
        SatisfyRecord(item, KEYTYPE_NONE);
    for (const RegCheckItem& item : g_trustedSiteRegsIE6)
        SatisfyRecord(item, KEYTYPE_NONE);
}

void CPreparedMachine::SetIeSecurity()
{
    for (const RegCheckItem& item : g_ieSecurityRegs)
        SatisfyRecord(item, KEYTYPE_NONE);
}

void CPreparedMachine::AddBankCertificates()
{
    // Makes the keys alone and writes no values in them.
    for (const CertStoreItem& item : g_rootCertKeysUser)
        CreateKey(RegRootKey(item.hRoot), item.szKey);
}

void CPreparedMachine::SetHosts(const std::string& strContent)
{
    // Only the first call saves the file and registers an undo step. Further calls just rewrite
    // it, and undo returns to the state before the first one.
    if (!m_bHostsSaved) {
        const std::string path = HostsPath();
        const std::string saved = ReadWholeFile(path);
        Undo([=] {
            // ReadWholeFile gives this text for a file that is not there, so undo has to delete
            // the file and not write the text into it.
            if (saved == "<missing>")
                DeleteFileA(path.c_str());
            else
                WriteWholeFile(path, saved);
        });
        m_bHostsSaved = true;
    }
    if (!WriteWholeFile(HostsPath(), strContent))
        Fail("cannot write the hosts file");
}

void CPreparedMachine::RemoveHosts()
{
    // Called for its saving and its undo step; deleting the file directly would lose the original
    // content.
    SetHosts("");
    DeleteFileA(HostsPath().c_str());
}

void CPreparedMachine::SetCdromClass(const char* pszUpper, const char* pszLower)
{
    CreateKey(HKEY_LOCAL_MACHINE, kCdromClassKey);
    // Both lists go first, so a null argument leaves that list absent and not at its earlier
    // value, which DeleteValue has saved.
    DeleteValue(HKEY_LOCAL_MACHINE, kCdromClassKey, "UpperFilters");
    DeleteValue(HKEY_LOCAL_MACHINE, kCdromClassKey, "LowerFilters");
    // Filter lists are REG_MULTI_SZ: the name, its zero, and the list's closing zero.
    if (pszUpper)
        SetValue(HKEY_LOCAL_MACHINE, kCdromClassKey, "UpperFilters", REG_MULTI_SZ,
                 (std::string(pszUpper) + '\0').c_str(), static_cast<DWORD>(strlen(pszUpper) + 2));
    // For "abc" the size is 5: three letters, the zero appended here and the one c_str() puts
    // after it.
    if (pszLower)
        SetValue(HKEY_LOCAL_MACHINE, kCdromClassKey, "LowerFilters", REG_MULTI_SZ,
                 (std::string(pszLower) + '\0').c_str(), static_cast<DWORD>(strlen(pszLower) + 2));
}

void CPreparedMachine::RemoveCdromClass()
{
    HKEY h = nullptr;
    // An absent key is already the wanted state. A class key that was there before the test makes
    // DeleteCreatedKey throw and is not deleted.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCdromClassKey, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return;
    RegCloseKey(h);
    DeleteCreatedKey(HKEY_LOCAL_MACHINE, kCdromClassKey);
}

void CPreparedMachine::ClearAutoplaySettings()
{
    // Only values are removed and the keys stay, which makes a difference: the autoplay test
    // expects XP to count as enabled when the user's key lacks the value, but not when there is no
    // key at all.
    DeleteValue(HKEY_CURRENT_USER, kPoliciesKey, "NoDriveTypeAutoRun");
    DeleteValue(HKEY_LOCAL_MACHINE, kPoliciesKey, "NoDriveTypeAutoRun");
    DeleteValue(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
                "DisableAutoplay");
    DeleteValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Cdrom", "AutoRun");
}

void CPreparedMachine::RemoveRecord(const RegCheckItem& item)
{
    const HKEY hRoot = RegRootKey(item.hRoot);
    // Mirrors SatisfyRecord: without a value name the record is the key itself, which goes with
    // everything below it; otherwise only the value goes.
    if (!item.szValueName || !*item.szValueName)
        DeleteCreatedKey(hRoot, item.szKey);
    else
        DeleteValue(hRoot, item.szKey, item.szValueName);
}

void CPreparedMachine::RemoveFileRecord(const FileCheckItem& item, int nKeyType)
{
    bool native = false;
    // Rebuilds the path, so nKeyType has to lead to the same folder as at placement, or
    // RemovePlacedFile throws.
    const std::string path = PathOf(item, nKeyType, native);
    RemovePlacedFile(path, native);
}

void CPreparedMachine::MakeHealthy(int nKeyType)
{
    InstallSecurityControls();
    TrustBankSites();
    SetIeSecurity();
    AddBankCertificates();
    SetHosts("127.0.0.1 localhost\r\n");
    SetCdromClass(nullptr, nullptr);
    ClearAutoplaySettings();
    CMiddlewareTables t;
    // InstallMiddleware throws for a type without tables, so such a machine gets neither
    // middleware nor a running monitor.
    if (TablesOf(nKeyType, t)) {
        InstallMiddleware(nKeyType);
        StartCertMonitor(nKeyType);
    }
}

// The seams.

OSFacts CCheckSeams::s_os;
// These values are static because the replacements are plain functions with no object to reach.
// The constructor sets them again, so the initial values hold only until the first CCheckSeams is
// made.
int CCheckSeams::s_nGroupResult = 1;
std::string CCheckSeams::s_strGroup;
unsigned long long CCheckSeams::s_nFreeBytes = 0;
long long CCheckSeams::s_tNow = 0;
BOOL CCheckSeams::s_bConnected = FALSE;
int CCheckSeams::s_nDetected = CCheckSeams::kRealDetection;

namespace {

OSFacts SeamFacts()
{
    return CCheckSeams::s_os;
}

int SeamGroup(CComonCheck&, char* pszGroup)
{
    // The caller's buffer must have room for 260 characters: lstrcpynA copies at most 259 and ends
    // them with a zero.
    lstrcpynA(pszGroup, CCheckSeams::s_strGroup.c_str(), 260);
    return CCheckSeams::s_nGroupResult;
}

BOOL WINAPI SeamDiskFreeSpaceEx(LPCSTR, PULARGE_INTEGER pAvailable, PULARGE_INTEGER pTotal,
                                PULARGE_INTEGER pFree)
{
    // The three numbers differ, so a probe that takes the wrong one is noticed. With the
    // constructor's 10 GB free, the caller may use 5 GB and the total is 40 GB.
    pFree->QuadPart = CCheckSeams::s_nFreeBytes;
    pAvailable->QuadPart = CCheckSeams::s_nFreeBytes / 2; // a quota: less for the caller
    pTotal->QuadPart = CCheckSeams::s_nFreeBytes * 4;
    return TRUE;
}

// Knows a single name, compared with its case. Any other name gives null, and the caller sees that
// function as not available.
FARPROC SeamDiskLookup(const char* pszName)
{
    return lstrcmpA(pszName, "GetDiskFreeSpaceExA") == 0
               ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(SeamDiskFreeSpaceEx))
               : nullptr;
}

long long SeamNow()
{
    return CCheckSeams::s_tNow;
}

BOOL WINAPI SeamConnectedState(LPDWORD pdwFlags, DWORD)
{
    *pdwFlags = CCheckSeams::s_bConnected ? INTERNET_CONNECTION_LAN : 0;
    return CCheckSeams::s_bConnected;
}

int SeamDetect()
{
    const int t = CCheckSeams::s_nDetected;
    if (t == CCheckSeams::kRealDetection)
        return DetectKeyType();
    // A forced type is stored in the global as well. KEYTYPE_NONE is only returned, so the type
    // set earlier stays in g_nKeyType.
    if (t != KEYTYPE_NONE)
        g_nKeyType = t;
    return t;
}

} // namespace

// Answers without looking at CCheckSeams, so the result is FALSE whatever s_bConnected holds.
BOOL WINAPI NotConnected(LPDWORD pdwFlags, DWORD)
{
    *pdwFlags = 0;
    return FALSE;
}

// Saves the two globals that tests overwrite directly, so the destructor can put them back.
CCheckSeams::CCheckSeams() : m_nOldOSBits(g_nOSBits.load()), m_nOldFilterState(g_nCdromFilterState.load())
{
    s_os = Nt(6, 1, 7601, "Service Pack 1", VER_NT_WORKSTATION, 0, kX64, 1);
    s_nGroupResult = 1;
    s_strGroup = "administrators";
    s_nFreeBytes = 10ULL * 1024 * 1024 * 1024;
    s_tNow = 1709618828; // 2024-03-05 06:07:08 UTC
    s_bConnected = FALSE;
    s_nDetected = kRealDetection;
    // Installed after the values are set, so a replacement cannot hand out something left by an
    // earlier test.
    SetOSFactsSource(SeamFacts);
    SetLocalGroupQuery(SeamGroup);
    SetDiskSpaceLookup(SeamDiskLookup);
    ReplaceClock(SeamNow);
    SetConnectedStateQuery(SeamConnectedState);
    SetKeyTypeDetection(SeamDetect);
}

CCheckSeams::~CCheckSeams()
{
    // The setters get null and not the function that was set before. Two CCheckSeams can therefore
    // not be nested: the end of the inner one would withdraw the replacements of the outer one
    // too.
    SetOSFactsSource(nullptr);
    SetLocalGroupQuery(nullptr);
    SetDiskSpaceLookup(nullptr);
    ReplaceClock(nullptr);
    SetConnectedStateQuery(nullptr);
    SetKeyTypeDetection(nullptr);
    g_nOSBits = m_nOldOSBits;
    g_nCdromFilterState = m_nOldFilterState;
}

// The peers.

CCheckPeers::CCheckPeers(Kind portal, Kind https)
{
    // The port numbers are known only after the start, so the addresses are composed afterwards.
    // Start can throw, and no destructor runs for an unfinished object; since both starts come
    // before the settings, a failure leaves the settings as they were.
    const int portalPort = Start(m_portal, m_refusedPortal, portal, false);
    const int httpsPort = Start(m_https, m_refusedHttps, https, true);
    SetNetTestUrl(("http://127.0.0.1:" + std::to_string(portalPort) + "/").c_str());
    SetHttpsTestEndpoint("127.0.0.1", static_cast<INTERNET_PORT>(httpsPort));
}

CCheckPeers::~CCheckPeers()
{
    SetNetTestUrl(nullptr);
    SetHttpsTestEndpoint(nullptr, 0);
}

int CCheckPeers::Start(CProbeServer& server, std::unique_ptr<CRefusedPort>& refused, Kind kind, bool bHttps)
{
    // A refusing peer starts no server and only supplies a port number. The pointer set here later
    // tells PortalRequests and HttpsRequests that there is no server to ask, and they return an
    // empty list.
    if (kind == REFUSING) {
        refused = std::make_unique<CRefusedPort>();
        return refused->Port();
    }
    testing::AssertionResult started = testing::AssertionSuccess();
    // Tested before bHttps, so a hanging HTTPS peer is started like a hanging portal, without a
    // certificate.
    if (kind == HANGING)
        started = server.Start({"hang"});
    else if (bHttps)
        started = server.Start({"https"}, SelfSignedServerPem());
    else
        started = server.Start({"http", "200"});
    if (!started)
        Fail(std::string("a test server did not start: ") + started.message());
    return server.Port();
}

std::vector<std::string> CCheckPeers::PortalRequests()
{
    return m_refusedPortal ? std::vector<std::string>() : m_portal.Requests();
}

std::vector<std::string> CCheckPeers::HttpsRequests()
{
    return m_refusedHttps ? std::vector<std::string>() : m_https.Requests();
}
