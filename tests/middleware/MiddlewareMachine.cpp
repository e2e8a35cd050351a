/*
 * Prepares the real machine for middleware tests and cleans it up again: library doubles are
 * copied into the system folder, a provider is entered in the registry, and a fixture file and a
 * call log are announced through environment variables. SetUp has to run first, because it chooses
 * the scratch paths that the other methods use. Each copied library is noted in m_placed, which
 * TearDown works through. The log is read back afresh on each query, so the counting methods see
 * the calls made up to that moment.
 */
#include "MiddlewareMachine.h"

#include <windows.h>

#include <sstream>

#include "checks/state/MiddlewareNames.h"
#include "checks/system/Clock.h"
#include "support/TestFiles.h"

using namespace testing_support;

namespace {

const char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" AUTO480_CSP_PROVIDER;

// Uses the same 32-bit registry view as RegisterProvider; otherwise it would look for the key in
// another place. A key that is not there is no error, so the result is ignored.
void RemoveProviderKey()
{
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, KEY_WOW64_32KEY, 0);
}

// What the registry check expects of the provider: the library in the system folder,
// type 1 (PROV_RSA_FULL) and no signature file.
void RegisterProvider()
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &hKey, nullptr));
    const std::string image = SystemFolder() + "\\" AUTO480_CSP_LIBRARY;
    const DWORD type = 1;
    const DWORD sigInFile = 0;
    // These are EXPECT checks so that a failed write still reaches RegCloseKey. The size of a
    // REG_SZ value includes the closing null, hence the extra 1.
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(hKey, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                             static_cast<DWORD>(image.size() + 1)));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(hKey, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(hKey, "SigInFile", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sigInFile), 4));
    RegCloseKey(hKey);
}

} // namespace

std::string SystemFolder()
{
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, MAX_PATH);
    return dir;
}

void CMiddlewareMachine::SetUp()
{
    m_savedKeyType = g_nKeyType.load();
    // The process id keeps test programs that run at the same time out of each other's scratch
    // folder.
    m_scratch = TempFile("concierge-mw-" + std::to_string(GetCurrentProcessId()));
    CreateDirectoryA(m_scratch.c_str(), nullptr);
    m_logPath = m_scratch + "\\calls.log";
    m_fixturePath = m_scratch + "\\fixture.txt";
    DeleteFileA(m_logPath.c_str());
    // An empty fixture replaces any earlier one; the folder and m_fixturePath must exist by now.
    WriteFixture({});
    SetEnvironmentVariableA("CONCIERGE_MW_LOG", m_logPath.c_str());
    SetEnvironmentVariableA("CONCIERGE_MW_FIXTURE", m_fixturePath.c_str());
    // A library left by an earlier run that failed half-way would answer for the test.
    for (const char* name : {QKEY_P11_LIBRARY, AUTO480_AUX_LIBRARY, AUTO480_CSP_LIBRARY})
        DeleteFileA((SystemFolder() + "\\" + name).c_str());
    RemoveProviderKey();
    g_strKeyInfo.Clear();
}

void CMiddlewareMachine::TearDown()
{
    // Windows refuses to delete a library that is still loaded, so this also checks that the
    // tested code has released each one. EXPECT lets the rest of the cleanup go on.
    for (const std::string& path : m_placed)
        EXPECT_TRUE(DeleteFileA(path.c_str())) << path << " is still loaded or gone";
    m_placed.clear();
    RemoveProviderKey();
    SetEnvironmentVariableA("CONCIERGE_MW_LOG", nullptr);
    SetEnvironmentVariableA("CONCIERGE_MW_FIXTURE", nullptr);
    DeleteFileA(m_logPath.c_str());
    DeleteFileA(m_fixturePath.c_str());
    // Removes only an empty folder, so the log and the fixture have to be deleted first.
    RemoveDirectoryA(m_scratch.c_str());
    g_nKeyType.store(m_savedKeyType);
    g_strKeyInfo.Clear();
    ReplaceClock(nullptr);
}

void CMiddlewareMachine::Place(const char* pszVariant, const std::string& folder, const char* pszName)
{
    const std::string from = TestProgramDir() + "\\doubles\\" + pszVariant + ".dll";
    const std::string to = folder + "\\" + pszName;
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " -> " << to;
    // Reached only after a successful copy, so TearDown never tries to delete a file that was not
    // placed.
    m_placed.push_back(to);
}

void CMiddlewareMachine::InstallQKey(const char* pszVariant)
{
    Place(pszVariant, SystemFolder(), QKEY_P11_LIBRARY);
}

// The variant applies to the auxiliary library alone; the provider library is the same double each
// time.
void CMiddlewareMachine::InstallAuto(const char* pszVariant)
{
    Place(pszVariant, SystemFolder(), AUTO480_AUX_LIBRARY);
    Place("mw_autocsp", SystemFolder(), AUTO480_CSP_LIBRARY);
    RegisterProvider();
}

void CMiddlewareMachine::WriteFixture(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    ASSERT_TRUE(WriteWholeFile(m_fixturePath, text));
}

std::string CMiddlewareMachine::Cert(const char* pszName)
{
    return TestProgramDir() + "\\certs\\" + pszName + ".der";
}

std::vector<std::pair<unsigned long, std::string>> CMiddlewareMachine::CallsByThread() const
{
    std::vector<std::pair<unsigned long, std::string>> calls;
    const std::string log = ReadWholeFile(m_logPath);
    // No log file means that no call was logged, which is an empty list and not an error.
    if (log == "<missing>")
        return calls;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first blank only: "12 Open a" becomes thread 12 and the call "Open a". A
        // line must begin with a number, or std::stoul throws.
        const size_t blank = line.find(' ');
        calls.emplace_back(std::stoul(line.substr(0, blank)), line.substr(blank + 1));
    }
    return calls;
}

std::vector<std::string> CMiddlewareMachine::Calls() const
{
    std::vector<std::string> calls;
    for (const auto& c : CallsByThread())
        calls.push_back(c.second);
    return calls;
}

// Compares each call with the one before it, so threads 7, 7, 9, 7 give 2. An empty log or a
// single call gives 0.
int CMiddlewareMachine::ThreadChanges() const
{
    const auto calls = CallsByThread();
    int changes = 0;
    for (size_t i = 1; i < calls.size(); ++i)
        changes += calls[i].first != calls[i - 1].first ? 1 : 0;
    return changes;
}

int CMiddlewareMachine::Count(const std::string& prefix) const
{
    int n = 0;
    // A call shorter than the prefix does not match, and an empty prefix counts every call.
    for (const std::string& c : Calls())
        n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

std::vector<std::string> CMiddlewareMachine::Texts(const CKeyInfoTexts& texts)
{
    std::vector<std::string> out;
    // One snapshot serves the whole loop, so the texts returned belong to the same moment.
    const CStringArray all = texts.Snapshot();
    for (int i = 0; i < all.GetSize(); ++i)
        out.push_back(all[i].str());
    return out;
}

void CMiddlewareMachine::FillTexts(CKeyInfoTexts& texts, const char* pszText)
{
    for (int i = 0; i < KEYINFO_COUNT; ++i)
        texts.Set(i, pszText);
}
