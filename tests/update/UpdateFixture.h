// What the update tests share: the signed test packages, the test CA in the machine's
// root store, the middleware's product keys and the marker file the packages write.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The packages folder as Windows names it, and one package's bytes there.
std::string PackagesDir();
std::string PackagePath(const std::string& name);
// The same file as the update server (a host program) opens it.
std::string PackageHostPath(const std::string& name);

// While it lives, the test CA is in the machine's root store (committed, so every
// process of the prefix sees it); the destructor takes it out again.
class CTestRootCa {
  public:
    CTestRootCa();
    ~CTestRootCa();
    CTestRootCa(const CTestRootCa&) = delete;
    CTestRootCa& operator=(const CTestRootCa&) = delete;
    bool Installed() const { return m_bInstalled; }
    // Takes it out before the destructor does.
    void Remove();

  private:
    std::string m_der;
    bool m_bInstalled = false;
};

// Writes the text as the "Version" value of the product key (HKLM, 32-bit view),
// making the key; RemoveProductKey deletes the key.
bool SetInstalledVersion(const char* pszProductKey, const char* pszVersion);
void RemoveProductKey(const char* pszProductKey);

// A fresh marker file named in CONCIERGE_UPDATE_MARKER (and an exit code for the
// package in CONCIERGE_UPDATE_EXIT) for as long as it lives.
class CMarker {
  public:
    explicit CMarker(int nExitCode = 0);
    ~CMarker();
    CMarker(const CMarker&) = delete;
    CMarker& operator=(const CMarker&) = delete;
    const std::string& Path() const { return m_path; }
    // The lines written so far.
    std::vector<std::string> Lines() const;

  private:
    std::string m_path;
};

// One field ("self", "cmd", "plant") of a marker line "ran|self=...|cmd=...|plant=...".
std::string MarkerField(const std::string& line, const std::string& name);
