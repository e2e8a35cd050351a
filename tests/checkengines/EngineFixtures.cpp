/*
 * Sets up and takes down what the engine tests need: a bound log file, registry keys, files with
 * their folders, and the global key type and profile. Constructors or setters make the change and
 * destructors undo it, so a fixture must outlive the checks that rely on it. Setup failures throw,
 * while cleanup ignores errors so that a destructor does not throw.
 */
#include "EngineFixtures.h"

#include <atomic>
#include <stdexcept>

#include "checks/state/CheckLog.h"
#include "support/TestFiles.h"

namespace testing_support {

std::string UniqueName(const char* pszPrefix)
{
    // Shared by all prefixes and raised atomically, so threads get different numbers. In process
    // 1234 the first two calls with "x" give "x-1234-1" and "x-1234-2".
    static std::atomic<int> counter{0};
    return std::string(pszPrefix) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

CLogCapture::CLogCapture()
{
    m_path = TempFile(UniqueName("concierge-engines") + ".log");
    m_bOpen = OpenLogFile(m_file, m_path.c_str());
    if (!m_bOpen)
        throw std::runtime_error("cannot open the test log");
    // The log keeps pointers to these members, so binding comes last, after the open has
    // succeeded.
    BindLogFile(&m_file, &m_bOpen);
}

CLogCapture::~CLogCapture()
{
    // Unbound first, so that nothing logs to a closed file, and closed before the delete, which an
    // open handle could block.
    BindLogFile(nullptr, nullptr);
    m_file.Close();
    DeleteFileA(m_path.c_str());
}

std::vector<std::string> CLogCapture::Lines() const
{
    const std::string content = ReadWholeFile(m_path);
    if (content == "<missing>")
        throw std::runtime_error("cannot read the test log");

    std::vector<std::string> lines;
    size_t start = 0;
    // For "----a\r\n----b\r\n" the ends are found at 5 and 12, and start finishes at 14, the
    // content's size. An empty log gives no lines.
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = content.substr(start, end - start);
        if (line.compare(0, 4, "----") != 0)
            throw std::runtime_error("log line without its ---- prefix: " + line);
        lines.push_back(line.substr(4));
    }
    if (start != content.size())
        throw std::runtime_error("log ends inside a line");
    return lines;
}

CRegFixture::CRegFixture(HKEY hRoot, const std::string& strKey) : m_hRoot(hRoot), m_key(strKey)
{
    CreateKey("");
}

CRegFixture::~CRegFixture()
{
    // Removes only this key and what is below it; parent keys that were created on the way stay.
    RegDeleteTreeA(m_hRoot, m_key.c_str());
    RegDeleteKeyA(m_hRoot, m_key.c_str());
}

void CRegFixture::CreateKey(const std::string& strSubKey) const
{
    HKEY h = nullptr;
    // SubKey("") would leave a trailing backslash, so an empty name stands for the fixture's own
    // key.
    const std::string path = strSubKey.empty() ? m_key : SubKey(strSubKey);
    if (RegCreateKeyExA(m_hRoot, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + path);
    RegCloseKey(h);
}

void CRegFixture::SetBytes(const std::string& strSubKey, const char* pszName, DWORD dwType, const void* pData,
                           DWORD cb) const
{
    HKEY h = nullptr;
    const std::string path = strSubKey.empty() ? m_key : SubKey(strSubKey);
    if (RegCreateKeyExA(m_hRoot, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + path);
    // The result is kept so that the handle is closed before a failure throws.
    const LONG rc = RegSetValueExA(h, pszName, 0, dwType, static_cast<const BYTE*>(pData), cb);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("cannot set a value below " + path);
}

void CRegFixture::SetText(const std::string& strSubKey, const char* pszName, const std::string& strText) const
{
    // The size includes the terminating zero: "abc" is stored as 4 bytes.
    SetBytes(strSubKey, pszName, REG_SZ, strText.c_str(), static_cast<DWORD>(strText.size() + 1));
}

void CRegFixture::SetDword(const std::string& strSubKey, const char* pszName, DWORD dwValue) const
{
    SetBytes(strSubKey, pszName, REG_DWORD, &dwValue, sizeof(dwValue));
}

CFileFixture::~CFileFixture()
{
    for (const std::string& f : m_files)
        DeleteFileA(f.c_str());
    // Newest first, after the files, because RemoveDirectoryA takes only empty folders.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        RemoveDirectoryA(it->c_str());
}

void CFileFixture::Create(const std::string& strPath)
{
    // Starting at 3 skips the root of "C:\a\b\f.dat"; the stops are "C:\a" and "C:\a\b".
    for (size_t pos = strPath.find('\\', 3); pos != std::string::npos; pos = strPath.find('\\', pos + 1)) {
        const std::string folder = strPath.substr(0, pos);
        // Only folders made here are noted, so existing ones survive cleanup. A real failure shows
        // up when the file is created.
        if (CreateDirectoryA(folder.c_str(), nullptr))
            m_folders.push_back(folder);
    }
    // CREATE_NEW refuses an existing file, so the destructor cannot delete one the test did not
    // make.
    HANDLE h =
        CreateFileA(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + strPath);
    CloseHandle(h);
    m_files.push_back(strPath);
}

CKeyTypeScope::CKeyTypeScope(int nKeyType, const KeyTypeInfo* pProfile)
    : m_nOldKeyType(g_nKeyType.load()), m_pOldProfile(g_pActiveKeyTypeInfo.load())
{
    g_nKeyType.store(nKeyType);
    g_pActiveKeyTypeInfo.store(pProfile);
}

CKeyTypeScope::CKeyTypeScope(int nKeyType) : CKeyTypeScope(nKeyType, KeyTypeInfoFor(nKeyType)) {}

// Nested scopes must end in reverse order, as each restores what it found.
CKeyTypeScope::~CKeyTypeScope()
{
    g_nKeyType.store(m_nOldKeyType);
    g_pActiveKeyTypeInfo.store(m_pOldProfile);
}

std::string SystemDir()
{
    char dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // A return of MAX_PATH or more means the buffer was too small.
    if (n == 0 || n >= MAX_PATH)
        throw std::runtime_error("no system folder");
    return dir;
}

std::string ProgramFilesDir()
{
    char dir[MAX_PATH] = {};
    DWORD size = sizeof(dir) - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                     RRF_RT_REG_SZ, nullptr, dir, &size) != ERROR_SUCCESS)
        throw std::runtime_error("no ProgramFilesDir");
    return dir;
}

} // namespace testing_support
