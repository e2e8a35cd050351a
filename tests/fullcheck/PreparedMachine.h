// A test machine for whole full checks and environment summaries: the state they read
// (registry, files, hosts file, mutexes) set to known values through one object, and
// put back when it goes: values that were there are restored, keys, values and files
// that were not are removed, in the reverse order of the changes. The programs that use
// it hold the ctest locks of everything it touches.
//
// CCheckSeams puts fixed facts where a test machine cannot vary the system (its version,
// the user's group, free disk space, the clock, the connected state) and CCheckPeers
// runs the local servers that stand in for the portal and the HTTPS test host.
//
// Failures throw std::runtime_error: the benchmark uses these outside GoogleTest.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checks/engines/FileCheck.h"
#include "checks/engines/RegCheck.h"
#include "checks/system/OSVersion.h"
#include "net/ProbeServer.h"

class CPreparedMachine {
  public:
    CPreparedMachine() = default;
    ~CPreparedMachine();
    CPreparedMachine(const CPreparedMachine&) = delete;
    CPreparedMachine& operator=(const CPreparedMachine&) = delete;

    // Leaves the machine as it is now when the object goes: a machine prepared for the
    // processes that run on it later.
    void Keep() { m_undo.clear(); }

    // Every piece below, in a healthy state for the key type (no middleware for a type
    // without tables): the full check then finds nothing wrong.
    void MakeHealthy(int nKeyType);

    // The bank's browser controls: every stored registry record and file, the native
    // 64-bit ones too.
    void InstallSecurityControls();
    // The middleware of a key type as its installation leaves it: the CSP registration,
    // every stored file (native ones too), the autostart value and the uninstall key.
    void InstallMiddleware(int nKeyType);
    // The certificate monitor of the key type runs: it holds its single-instance mutex.
    void StartCertMonitor(int nKeyType);
    void StopCertMonitors();
    void TrustBankSites();
    void SetIeSecurity();
    void AddBankCertificates();
    void SetHosts(const std::string& strContent);
    void RemoveHosts();
    // The CD-ROM class key with the filter values given (null: none); or no class key.
    void SetCdromClass(const char* pszUpper, const char* pszLower);
    void RemoveCdromClass();
    // No autoplay value anywhere.
    void ClearAutoplaySettings();

    // Takes one record of a table away again (a key or value the machine had from this
    // object, or a file it placed).
    void RemoveRecord(const RegCheckItem& item);
    void RemoveFileRecord(const FileCheckItem& item, int nKeyType);

    // Primitives. Registry paths are in the program's own (32-bit) view unless a view
    // is given; missing keys on the way are created.
    void SetValue(HKEY hRoot, const std::string& strKey, const char* pszName, DWORD dwType, const void* pData,
                  DWORD cb, REGSAM view = KEY_WOW64_32KEY);
    void SetDword(HKEY hRoot, const std::string& strKey, const char* pszName, DWORD dwValue,
                  REGSAM view = KEY_WOW64_32KEY);
    void SetText(HKEY hRoot, const std::string& strKey, const char* pszName, const std::string& strText,
                 REGSAM view = KEY_WOW64_32KEY);
    void DeleteValue(HKEY hRoot, const std::string& strKey, const char* pszName,
                     REGSAM view = KEY_WOW64_32KEY);
    void CreateKey(HKEY hRoot, const std::string& strKey, REGSAM view = KEY_WOW64_32KEY);
    // A key that this object created, with everything below it.
    void DeleteCreatedKey(HKEY hRoot, const std::string& strKey, REGSAM view = KEY_WOW64_32KEY);
    // An empty file (bNative: in the native view of the system folder).
    void PlaceFile(const std::string& strPath, bool bNative = false);
    void CopyFileTo(const std::string& strFrom, const std::string& strPath);
    // A file that this object placed.
    void RemovePlacedFile(const std::string& strPath, bool bNative = false);

    // Where the file check looks for a record of the key type's profile, worked out
    // here on its own; bNative tells that the path is one of the native folder.
    static std::string PathOf(const FileCheckItem& item, int nKeyType, bool& bNative);

  private:
    void Undo(std::function<void()> fn) { m_undo.push_back(std::move(fn)); }
    void CreateKeyPath(HKEY hRoot, const std::string& strKey, REGSAM view);
    void SatisfyRecord(const RegCheckItem& item, int nKeyType);
    void PlaceFileRecords(const FileCheckItem* pItems, int nCount, int nKeyType);

    std::vector<std::function<void()>> m_undo;
    std::set<std::string> m_createdKeys;
    std::set<std::string> m_placedFiles;
    std::vector<HANDLE> m_monitors;
    bool m_bHostsSaved = false;
};

// The connected-state answer "not connected", so that the connectivity probe asks the
// portal; for SetConnectedStateQuery.
BOOL WINAPI NotConnected(LPDWORD pdwFlags, DWORD);

// The facts in place of the system's for as long as it lives. Defaults: Windows 7
// Ultimate x64 SP1, an administrator at the desktop, 10 GB free, 2024-03-05 06:07:08
// UTC, "not connected" (so the portal is asked), detection as it is.
class CCheckSeams {
  public:
    CCheckSeams();
    ~CCheckSeams();
    CCheckSeams(const CCheckSeams&) = delete;
    CCheckSeams& operator=(const CCheckSeams&) = delete;

    static OSFacts s_os;
    static int s_nGroupResult;
    static std::string s_strGroup;
    static unsigned long long s_nFreeBytes;
    static long long s_tNow;
    static BOOL s_bConnected;
    // The key type detection finds (and sets, like detection); kRealDetection: detection
    // itself runs.
    static int s_nDetected;
    static const int kRealDetection = -100;

  private:
    int m_nOldOSBits;
    int m_nOldFilterState;
};

// The portal (HTTP 200) and the HTTPS test host (TLS, self-signed) on 127.0.0.1; the
// probes are pointed at them for as long as it lives.
class CCheckPeers {
  public:
    enum Kind { HEALTHY, HANGING, REFUSING };
    explicit CCheckPeers(Kind portal = HEALTHY, Kind https = HEALTHY);
    ~CCheckPeers();
    CCheckPeers(const CCheckPeers&) = delete;
    CCheckPeers& operator=(const CCheckPeers&) = delete;

    // Requests the portal and the HTTPS host saw.
    std::vector<std::string> PortalRequests();
    std::vector<std::string> HttpsRequests();

  private:
    int Start(CProbeServer& server, std::unique_ptr<CRefusedPort>& refused, Kind kind, bool bHttps);

    CProbeServer m_portal;
    CProbeServer m_https;
    std::unique_ptr<CRefusedPort> m_refusedPortal;
    std::unique_ptr<CRefusedPort> m_refusedHttps;
};

// Paths the fixtures build on, besides those of the engine fixtures.
namespace testing_support {
std::string NativeSystemDir(); // the Windows folder + "\system32"
std::string HostsPath();
} // namespace testing_support
