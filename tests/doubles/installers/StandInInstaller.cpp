// A stand-in for one of the installer packages that the one-key repair runs (BIN 181,
// 198 and 212). The real packages are other makers' products; the project's own builds
// embed these, so that on a test machine a full check that finds the middleware or the
// security controls missing, a repair, and a second full check show the repaired state.
//
// One source, three programs: STANDIN_PACKAGE (181, 198 or 212) picks what it installs.
// What each installs is written here by hand from the product's own description of
// what a full check looks for, not taken from the program's check tables, so that a
// mistake in a table shows as a check that fails after the repair.
//
//   <package> /S         installs silently and exits 0 (2 when a step failed)
//   <package> /U         removes what /S installed, the running monitor first
//   <monitor> /monitor   (181, 198) the certificate monitor: holds the monitor's
//                        single-instance mutex until /U stops it or the machine loses
//                        its test mark
//
// Anywhere but on a test machine (StandInMarker.h) it does nothing and exits 1.
#include <windows.h>

#include <string>
#include <vector>

#include "checks/state/Edition.h"
#include "doubles/installers/StandInMarker.h"

#ifndef STANDIN_PACKAGE
#error "STANDIN_PACKAGE (181, 198 or 212) chooses the package"
#endif

namespace {

const int kNotATestMachine = 1;
const int kFailed = 2;

const char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kProviderRoot[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kMonitorSwitch[] = "/monitor";
// How long a monitor lives at most, and how often it looks for the test mark.
const DWORD kMonitorLifetimeMs = 30 * 60 * 1000;
const DWORD kMarkPollMs = 250;
const DWORD kMonitorStartMs = 10000;

enum Folder {
    SYSTEM,        // the system folder as this 32-bit program sees it (redirected)
    NATIVE_SYSTEM, // the native 64-bit system folder (64-bit Windows only)
    PROGRAM_FILES, // the program-files folder of 32-bit programs
    INSTALL,       // the package's install folder
    LANGUAGE,      // the package's language folder
};

struct CFile {
    Folder folder;
    const char* pszName;
};

struct CValue {
    HKEY hRoot;
    std::string strKey;
    std::string strName; // empty with no data: the key only
    DWORD dwType;
    std::string data;
};

struct CPackage {
    const char* pszInstallFolder;  // below the program-files folder; null: none
    const char* pszLanguageFolder; // below the program-files folder
    std::vector<CFile> files;
    const char* pszMonitorFile; // in the install folder; null: no monitor
    const char* pszMonitorMutex;
};

// The program-files folder of 32-bit programs, as the machine records it.
std::string ProgramFilesDir()
{
    HKEY hKey = nullptr;
    char value[MAX_PATH + 1] = {};
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey) == ERROR_SUCCESS) {
        DWORD cb = MAX_PATH;
        RegQueryValueExA(hKey, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &cb);
        RegCloseKey(hKey);
    }
    return value;
}

std::string SystemDir()
{
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, MAX_PATH);
    return dir;
}

std::string NativeSystemDir()
{
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    return std::string(dir) + "\\system32";
}

bool Is64BitWindows()
{
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto fn = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
    BOOL bWow64 = FALSE;
    return fn && fn(GetCurrentProcess(), &bWow64) && bWow64;
}

// Turns the file-system redirection of this thread off while it lives.
class CNativeFiles {
  public:
    CNativeFiles()
    {
        using DisableFn = BOOL(WINAPI*)(PVOID*);
        const auto fn = reinterpret_cast<DisableFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "Wow64DisableWow64FsRedirection")));
        m_bOff = fn && fn(&m_pOld);
    }
    ~CNativeFiles()
    {
        using RevertFn = BOOL(WINAPI*)(PVOID);
        const auto fn = reinterpret_cast<RevertFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "Wow64RevertWow64FsRedirection")));
        if (m_bOff && fn)
            fn(m_pOld);
    }
    CNativeFiles(const CNativeFiles&) = delete;
    CNativeFiles& operator=(const CNativeFiles&) = delete;
    bool IsOff() const { return m_bOff; }

  private:
    PVOID m_pOld = nullptr;
    bool m_bOff = false;
};

[[maybe_unused]] std::string Bytes(DWORD dw)
{
    return std::string(reinterpret_cast<const char*>(&dw), sizeof(dw));
}

[[maybe_unused]] std::string Text(const std::string& s)
{
    return s + '\0';
}

[[maybe_unused]] std::string HexBytes(const char* pszHex)
{
    std::string out;
    for (const char* p = pszHex; p[0] && p[1]; p += 2) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out += static_cast<char>(digit(p[0]) * 16 + digit(p[1]));
    }
    return out;
}

#if STANDIN_PACKAGE == 181
// The second key generation's middleware.
const CPackage kPackage = {
    "\\Morvale银行\\NV Q-KEY",
    "\\Morvale银行\\NV Q-KEY\\lang",
    {
        {SYSTEM, "\\MVBK_nvqkeyCSP.dll"},
        {SYSTEM, "\\MVBK_nvqkeyCSP_s.dll"},
        {SYSTEM, "\\MVBK_nvqkeyCSP.sig"},
        {NATIVE_SYSTEM, "\\MVBK_nvqkeyCSP.dll"},
        {NATIVE_SYSTEM, "\\MVBK_nvqkeyCSP_s.dll"},
        {NATIVE_SYSTEM, "\\MVBK_nvqkeyCSP.sig"},
        {INSTALL, "\\uninst.exe"},
        {INSTALL, "\\NV Q-KEY.ini"},
        {LANGUAGE, "\\bvkmond_MVBK_1028.lng"},
        {LANGUAGE, "\\bvkmond_MVBK_1033.lng"},
        {LANGUAGE, "\\bvkmond_MVBK_2052.lng"},
        {LANGUAGE, "\\bvcsp_MVBK_1028.lng"},
        {LANGUAGE, "\\bvcsp_MVBK_1033.lng"},
        {LANGUAGE, "\\bvcsp_MVBK_2052.lng"},
        {LANGUAGE, "\\bvmgr_MVBK_1028.lng"},
        {LANGUAGE, "\\bvmgr_MVBK_1033.lng"},
        {LANGUAGE, "\\bvmgr_MVBK_2052.lng"},
    },
    "\\kmond_NVQKEY_MVBK.exe",
    "60D40029-49CC-4f4c-9F77-FCE496935A94_certreg_single_instance",
};

std::vector<CValue> Values(const std::string& strSystem, const std::string& strInstall)
{
    const std::string provider = std::string(kProviderRoot) + "MVBK NV Q-KEY CSP v2.0";
    const std::string uninstall =
        std::string(kUninstallRoot) + "Rovel-FF1F2331-C46E-43e4-9A64-414B1C6A58D9_MVBK";
    return {
        {HKEY_LOCAL_MACHINE, uninstall, "DisplayName", REG_SZ, Text("NV Q-KEY")},
        {HKEY_LOCAL_MACHINE, uninstall, "UninstallString", REG_SZ, Text(strInstall + "\\uninst.exe")},
        {HKEY_LOCAL_MACHINE, provider, "Image Path", REG_SZ, Text(strSystem + "\\MVBK_nvqkeyCSP_s.dll")},
        {HKEY_LOCAL_MACHINE, provider, "Type", REG_DWORD, Bytes(1)},
        {HKEY_LOCAL_MACHINE, provider, "Signature", REG_BINARY, HexBytes(EDITION_NVQKEY_CSP_SIGNATURE)},
        {HKEY_LOCAL_MACHINE, kRunKey, "NVQ-KEY_MVBK", REG_SZ, Text(strInstall + "\\kmond_NVQKEY_MVBK.exe")},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\ROVEL\\NVQ-KEY_MVBK", "Version", REG_SZ, Text("1.0.23.0614")},
    };
}
#elif STANDIN_PACKAGE == 198
// The first key generation's middleware; its manager holds the monitor's mutex.
const CPackage kPackage = {
    "\\MVBK\\KS480Auto",
    "\\MVBK\\KS480Auto",
    {
        {SYSTEM, "\\ks480aCSP_MVBK.dll"},
        {SYSTEM, "\\ks480aCSP_MVBK_s.dll"},
        {SYSTEM, "\\ks480aCSP_MVBK.sig"},
        {INSTALL, "\\uninst.exe"},
        {LANGUAGE, "\\ebankcsp_MVBK_1028.lng"},
        {LANGUAGE, "\\ebankcsp_MVBK_1033.lng"},
        {LANGUAGE, "\\ebankcsp_MVBK_2052.lng"},
    },
    "\\ks480amgr_MVBK.exe",
    "443EF302-D8A9-49f4-A8B2-0B3BAA1F342DMgrSingleInstance",
};

std::vector<CValue> Values(const std::string& strSystem, const std::string& strInstall)
{
    const std::string provider = std::string(kProviderRoot) + "MVBK KS480Auto CSP v1.0";
    const std::string uninstall =
        std::string(kUninstallRoot) + "KS480Auto_DD6D9719-CB81-4842-8E94-76214ABF023F_MVBK";
    return {
        {HKEY_LOCAL_MACHINE, uninstall, "DisplayName", REG_SZ, Text("KS480Auto")},
        {HKEY_LOCAL_MACHINE, uninstall, "UninstallString", REG_SZ, Text(strInstall + "\\uninst.exe")},
        {HKEY_LOCAL_MACHINE, provider, "Image Path", REG_SZ, Text(strSystem + "\\ks480aCSP_MVBK_s.dll")},
        {HKEY_LOCAL_MACHINE, provider, "Type", REG_DWORD, Bytes(1)},
        {HKEY_LOCAL_MACHINE, provider, "SigInFile", REG_DWORD, Bytes(0)},
        // The manager starts through the control panel with the library's quoted path.
        {HKEY_LOCAL_MACHINE, kRunKey, "ks480amgr_MVBK", REG_SZ,
         Text("control.exe \"" + strSystem + "\\ks480aCSP_MVBK.dll\"")},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brivane\\KS480Auto_MVBK", "Version", REG_SZ, Text("1.0.23.0614")},
    };
}
#elif STANDIN_PACKAGE == 212
// The bank's browser security controls.
const CPackage kPackage = {
    nullptr,
    nullptr,
    {
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\iProtectMVZQ.ocx"},
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\npiprotect-mvzq.dll"},
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\npiSign-mvzq.dll"},
        {SYSTEM, "\\CryptoKit.Ultimate.x86.dll"},
        {SYSTEM, "\\npCryptoKit.Ultimate.x86.dll"},
        // The 64-bit controls, on 64-bit Windows only.
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\npiSign-mvzq_x64.dll"},
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\npiprotect-mvzq_x64.dll"},
        {PROGRAM_FILES, "\\MVZQ Security Suite 2.6\\iProtectMVZQ_x64.ocx"},
        {NATIVE_SYSTEM, "\\CryptoKit.Ultimate.x64.dll"},
    },
    nullptr,
    nullptr,
};

std::vector<CValue> Values(const std::string&, const std::string&)
{
    std::vector<CValue> values;
    for (const char* pszClass :
         {"{75F937E9-3571-4922-BE4E-44A369A6F434}", "{552FD67E-6CDF-434C-AED1-5D307D67B45F}",
          "{F58DE8AE-DB8D-4BF0-AE31-31E524A4D2BB}", "{4C588282-7792-4E16-93CB-9744402E4E98}",
          "{AA515A47-87B1-49D6-968A-F3E64D6EC3A9}"})
        values.push_back({HKEY_CLASSES_ROOT, std::string("CLSID\\") + pszClass, "", REG_NONE, ""});
    values.push_back({HKEY_LOCAL_MACHINE,
                      "SOFTWARE\\MozillaPlugins\\@" EDITION_SECURITY_SUITE_DOMAIN
                      "/iprotect-mvbkzq,version=2.6.8.0",
                      "", REG_NONE, ""});
    values.push_back({HKEY_LOCAL_MACHINE,
                      "SOFTWARE\\MozillaPlugins\\@" EDITION_CA_PLUGIN_DOMAIN
                      "/npCryptoKit.Ultimate.x86,version=3.4.0.6",
                      "", REG_NONE, ""});
    return values;
}
#else
#error "STANDIN_PACKAGE must be 181, 198 or 212"
#endif

struct CFolders {
    std::string strSystem = SystemDir();
    std::string strNativeSystem = NativeSystemDir();
    std::string strProgramFiles = ProgramFilesDir();
    std::string strInstall =
        kPackage.pszInstallFolder ? strProgramFiles + kPackage.pszInstallFolder : std::string();
    std::string strLanguage =
        kPackage.pszLanguageFolder ? strProgramFiles + kPackage.pszLanguageFolder : std::string();

    std::string PathOf(const CFile& file) const
    {
        switch (file.folder) {
        case SYSTEM:
            return strSystem + file.pszName;
        case NATIVE_SYSTEM:
            return strNativeSystem + file.pszName;
        case PROGRAM_FILES:
            return strProgramFiles + file.pszName;
        case INSTALL:
            return strInstall + file.pszName;
        case LANGUAGE:
            return strLanguage + file.pszName;
        }
        return std::string();
    }
};

std::string MonitorStopEventName()
{
    return std::string("ConciergeStandInMonitorStop_") + kPackage.pszMonitorMutex;
}

// Every folder on the way to the file.
void MakeFoldersFor(const std::string& strPath)
{
    for (size_t at = strPath.find('\\', 3); at != std::string::npos; at = strPath.find('\\', at + 1))
        CreateDirectoryA(strPath.substr(0, at).c_str(), nullptr);
}

bool Exists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteFileText(const std::string& strPath, const std::string& strText)
{
    MakeFoldersFor(strPath);
    const HANDLE h = CreateFileA(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, strText.data(), static_cast<DWORD>(strText.size()), &written, nullptr) &&
                    written == strText.size();
    CloseHandle(h);
    return ok;
}

// Removes the file, then each folder on its way up that is left empty, down to the root
// folder given.
void RemoveFileAndEmptyFolders(const std::string& strPath, const std::string& strStop)
{
    DeleteFileA(strPath.c_str());
    for (std::string dir = strPath.substr(0, strPath.rfind('\\'));
         dir.size() > strStop.size() && dir.compare(0, strStop.size(), strStop) == 0;
         dir = dir.substr(0, dir.rfind('\\'))) {
        if (!RemoveDirectoryA(dir.c_str()))
            break;
    }
}

bool SetValue(const CValue& value)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(value.hRoot, value.strKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = ERROR_SUCCESS;
    if (!value.strName.empty())
        rc = RegSetValueExA(hKey, value.strName.c_str(), 0, value.dwType,
                            reinterpret_cast<const BYTE*>(value.data.data()),
                            static_cast<DWORD>(value.data.size()));
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS;
}

void RemoveValue(const CValue& value)
{
    if (value.hRoot == HKEY_LOCAL_MACHINE && value.strKey == kRunKey) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(value.hRoot, value.strKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &hKey) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(hKey, value.strName.c_str());
            RegCloseKey(hKey);
        }
        return;
    }
    // The package's own keys go whole (none of them has subkeys).
    RegDeleteKeyExA(value.hRoot, value.strKey.c_str(), KEY_WOW64_32KEY, 0);
}

bool IsNative(const CFile& file)
{
    return file.folder == NATIVE_SYSTEM || strstr(file.pszName, "_x64") != nullptr;
}

bool WaitForMutex(const char* pszName, bool bPresent)
{
    for (DWORD waited = 0; waited <= kMonitorStartMs; waited += 50) {
        const HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
        if (h)
            CloseHandle(h);
        if ((h != nullptr) == bPresent)
            return true;
        Sleep(50);
    }
    return false;
}

bool StartMonitor(const CFolders& folders)
{
    char self[MAX_PATH] = {};
    if (!GetModuleFileNameA(nullptr, self, MAX_PATH))
        return false;
    const std::string monitor = folders.strInstall + kPackage.pszMonitorFile;
    MakeFoldersFor(monitor);
    if (!CopyFileA(self, monitor.c_str(), FALSE))
        return false;
    std::string cmd = "\"" + monitor + "\" " + kMonitorSwitch;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(monitor.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folders.strInstall.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Up and holding its mutex before the installer ends, as a real one would be.
    return WaitForMutex(kPackage.pszMonitorMutex, true);
}

void StopMonitor()
{
    const HANDLE hStop = OpenEventA(EVENT_MODIFY_STATE, FALSE, MonitorStopEventName().c_str());
    if (!hStop)
        return;
    SetEvent(hStop);
    CloseHandle(hStop);
    WaitForMutex(kPackage.pszMonitorMutex, false);
}

int Install()
{
    const CFolders folders;
    const bool b64 = Is64BitWindows();
    bool ok = !folders.strProgramFiles.empty();
    for (const CFile& file : kPackage.files) {
        if (IsNative(file) && !b64)
            continue;
        const std::string text = std::string("stand-in ") + (file.pszName + 1) + "\r\n";
        const std::string path = folders.PathOf(file);
        // A file that is there already stays: a test machine keeps the test library that
        // reads its key under the library's real name, and the key must stay readable.
        if (file.folder == NATIVE_SYSTEM) {
            const CNativeFiles native;
            ok = native.IsOff() && (Exists(path) || WriteFileText(path, text)) && ok;
        } else {
            ok = (Exists(path) || WriteFileText(path, text)) && ok;
        }
    }
    for (const CValue& value : Values(folders.strSystem, folders.strInstall))
        ok = SetValue(value) && ok;
    if (kPackage.pszMonitorFile)
        ok = StartMonitor(folders) && ok;
    return ok ? 0 : kFailed;
}

int Uninstall()
{
    const CFolders folders;
    if (kPackage.pszMonitorFile) {
        StopMonitor();
        // Its image stays in use for a moment after the mutex has gone.
        const std::string monitor = folders.strInstall + kPackage.pszMonitorFile;
        for (int i = 0; i < 100 && !DeleteFileA(monitor.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND;
             ++i)
            Sleep(50);
        RemoveFileAndEmptyFolders(monitor, folders.strProgramFiles);
    }
    for (const CFile& file : kPackage.files) {
        if (file.folder == NATIVE_SYSTEM) {
            const CNativeFiles native;
            if (native.IsOff())
                DeleteFileA(folders.PathOf(file).c_str());
        } else if (file.folder == SYSTEM) {
            DeleteFileA(folders.PathOf(file).c_str());
        } else {
            RemoveFileAndEmptyFolders(folders.PathOf(file), folders.strProgramFiles);
        }
    }
    for (const CValue& value : Values(folders.strSystem, folders.strInstall))
        RemoveValue(value);
    return 0;
}

int Monitor()
{
    if (!kPackage.pszMonitorMutex)
        return kFailed;
    SetLastError(ERROR_SUCCESS);
    const HANDLE hMutex = CreateMutexA(nullptr, FALSE, kPackage.pszMonitorMutex);
    if (!hMutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another monitor runs already: one is enough.
        if (hMutex)
            CloseHandle(hMutex);
        return 0;
    }
    const HANDLE hStop = CreateEventA(nullptr, TRUE, FALSE, MonitorStopEventName().c_str());
    if (!hStop) {
        CloseHandle(hMutex);
        return kFailed;
    }
    // A stop meant for a monitor that has gone since.
    ResetEvent(hStop);
    // Ends when told, when the machine is no test machine any more, or at the latest
    // after a while, so that no monitor outlives the tests that started it.
    for (DWORD lived = 0; lived < kMonitorLifetimeMs; lived += kMarkPollMs) {
        if (WaitForSingleObject(hStop, kMarkPollMs) == WAIT_OBJECT_0 || !IsStandInTestMachine())
            break;
    }
    CloseHandle(hMutex);
    CloseHandle(hStop);
    return 0;
}

// The first argument after the program's own (quoted or not) name.
std::string FirstArgument()
{
    const char* p = GetCommandLineA();
    if (*p == '"') {
        p = strchr(p + 1, '"');
        p = p ? p + 1 : "";
    } else {
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t')
        ++end;
    return std::string(p, end);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (!IsStandInTestMachine())
        return kNotATestMachine;
    const std::string arg = FirstArgument();
    if (lstrcmpiA(arg.c_str(), "/S") == 0)
        return Install();
    if (lstrcmpiA(arg.c_str(), "/U") == 0)
        return Uninstall();
    if (lstrcmpiA(arg.c_str(), kMonitorSwitch) == 0)
        return Monitor();
    return kNotATestMachine;
}
