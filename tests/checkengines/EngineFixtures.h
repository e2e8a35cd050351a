// Fixtures of the check-engine tests: a check log of the test's own, registry keys and
// files under unique names that are removed afterwards, and the key-type state put
// back as it was.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "checks/state/KeyTypeState.h"
#include "framework/File.h"

namespace testing_support {

// A name no other test process uses: prefix, process id and a running number.
std::string UniqueName(const char* pszPrefix);

// Binds a fresh log file for the lifetime of the object.
class CLogCapture {
  public:
    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // The texts logged so far, without the "----" and the line end of each line.
    std::vector<std::string> Lines() const;

  private:
    std::string m_path;
    CFile m_file;
    int m_bOpen = 0;
};

// A registry key below the root in the program's own (32-bit) view, deleted with
// everything below it at the end.
class CRegFixture {
  public:
    CRegFixture(HKEY hRoot, const std::string& strKey);
    ~CRegFixture();
    CRegFixture(const CRegFixture&) = delete;
    CRegFixture& operator=(const CRegFixture&) = delete;

    const std::string& Key() const { return m_key; }
    std::string SubKey(const std::string& strName) const { return m_key + "\\" + strName; }

    void CreateKey(const std::string& strSubKey) const;
    void SetBytes(const std::string& strSubKey, const char* pszName, DWORD dwType, const void* pData,
                  DWORD cb) const;
    void SetText(const std::string& strSubKey, const char* pszName, const std::string& strText) const;
    void SetDword(const std::string& strSubKey, const char* pszName, DWORD dwValue) const;

  private:
    HKEY m_hRoot;
    std::string m_key;
};

// A file (and the folders up to it) created for a test and removed at the end.
class CFileFixture {
  public:
    CFileFixture() = default;
    ~CFileFixture();
    CFileFixture(const CFileFixture&) = delete;
    CFileFixture& operator=(const CFileFixture&) = delete;

    // Creates the file; the folders that did not exist are created and noted.
    void Create(const std::string& strPath);

  private:
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders; // in creation order
};

// The key type and active profile as a test sets them, put back afterwards.
class CKeyTypeScope {
  public:
    CKeyTypeScope(int nKeyType, const KeyTypeInfo* pProfile);
    CKeyTypeScope(int nKeyType); // with the key type's own profile
    ~CKeyTypeScope();
    CKeyTypeScope(const CKeyTypeScope&) = delete;
    CKeyTypeScope& operator=(const CKeyTypeScope&) = delete;

  private:
    int m_nOldKeyType;
    const KeyTypeInfo* m_pOldProfile;
};

std::string SystemDir();
std::string ProgramFilesDir();

} // namespace testing_support
