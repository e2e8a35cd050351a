// What tests that run the repair share: the test machine's mark for the stand-in
// installers (with everything they installed taken away again at the end) and the
// modules that carry a test case's packages in place of the program's own resources.
//
// A test program that uses CStandInTestMachine has the three stand-ins beside it
// (standin_qkey.exe, standin_480auto.exe, standin_webenv.exe: see tests/repair's
// CMakeLists.txt for the copy). It holds the locks of everything the stand-ins change:
// the key middleware's and security controls' files and registry entries, the Run key.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "doubles/installers/StandInMarker.h"

namespace testing_support {

// The folder of the running test program.
inline std::string StandInProgramDir()
{
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH * 2);
    const std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

// Runs the program with the arguments and waits (at most a minute); its exit code, or
// -1 when it could not be started or did not end.
inline long RunAndWait(const std::string& strProgram, const std::string& strArgs)
{
    std::string cmd = "\"" + strProgram + "\"" + (strArgs.empty() ? "" : " " + strArgs);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(strProgram.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    DWORD code = 0;
    const bool ended =
        WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return ended ? static_cast<long>(code) : -1;
}

// The stand-in installer of the package (181, 198, 212) beside the test program.
inline std::string StandInPath(int nPackage)
{
    const char* pszName = nPackage == 181   ? "standin_qkey.exe"
                          : nPackage == 198 ? "standin_480auto.exe"
                                            : "standin_webenv.exe";
    return StandInProgramDir() + "\\" + pszName;
}

// Sets or clears the mark (HKLM, 32-bit view).
inline bool MarkStandInTestMachine(bool bMark)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, STANDIN_MARKER_KEY, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_32KEY, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc;
    if (bMark) {
        const DWORD dwData = STANDIN_MARKER_DATA;
        rc = RegSetValueExA(hKey, STANDIN_MARKER_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwData),
                            sizeof(dwData));
    } else {
        rc = RegDeleteValueA(hKey, STANDIN_MARKER_VALUE);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
    }
    DWORD nSubKeys = 0, nValues = 0;
    const bool bEmpty = RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr,
                                         &nValues, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                        nSubKeys == 0 && nValues == 0;
    RegCloseKey(hKey);
    // Other tests keep keys of their own below it.
    if (bEmpty)
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, STANDIN_MARKER_KEY, KEY_WOW64_32KEY, 0);
    return rc == ERROR_SUCCESS;
}

// The machine is a test machine for as long as it lives. At the end every stand-in
// takes away what it installed (its monitor stops), then the mark goes.
class CStandInTestMachine {
  public:
    CStandInTestMachine()
    {
        if (!MarkStandInTestMachine(true))
            throw std::runtime_error("cannot mark the test machine");
    }
    ~CStandInTestMachine()
    {
        for (int nPackage : {181, 198, 212})
            RunAndWait(StandInPath(nPackage), "/U");
        MarkStandInTestMachine(false);
    }
    CStandInTestMachine(const CStandInTestMachine&) = delete;
    CStandInTestMachine& operator=(const CStandInTestMachine&) = delete;
};

// A module whose "BIN" resources are the packages of a test case, loaded as data (its
// code never runs); the repair takes its packages from it (UseResourceModule).
class CPackageModule {
  public:
    explicit CPackageModule(const std::string& strFileName)
        : m_h(LoadLibraryExA((StandInProgramDir() + "\\" + strFileName).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE))
    {
        if (!m_h)
            throw std::runtime_error("cannot load the package module " + strFileName);
    }
    ~CPackageModule() { FreeLibrary(m_h); }
    CPackageModule(const CPackageModule&) = delete;
    CPackageModule& operator=(const CPackageModule&) = delete;
    HMODULE Get() const { return m_h; }

  private:
    HMODULE m_h;
};

} // namespace testing_support
