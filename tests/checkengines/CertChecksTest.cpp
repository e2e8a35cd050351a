#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineFixtures.h"
#include "checks/engines/CertMonitorCheck.h"
#include "checks/engines/CertStoreCheck.h"
#include "checks/engines/CheckTables.h"
#include "checks/engines/RegCheck.h"

using namespace testing_support;

namespace {

std::string RootPath(const CertStoreItem& item)
{
    return item.szKey;
}

// A named mutex held for the test, optionally with an access list of its own.
class CHeldMutex {
  public:
    explicit CHeldMutex(const std::string& name, const char* pszSddl = nullptr)
    {
        PSECURITY_DESCRIPTOR psd = nullptr;
        if (pszSddl &&
            !ConvertStringSecurityDescriptorToSecurityDescriptorA(pszSddl, SDDL_REVISION_1, &psd, nullptr))
            return;
        SECURITY_ATTRIBUTES sa = {sizeof(sa), psd, FALSE};
        m_h = CreateMutexA(psd ? &sa : nullptr, FALSE, name.c_str());
        if (psd)
            LocalFree(psd);
    }
    ~CHeldMutex()
    {
        if (m_h)
            CloseHandle(m_h);
    }
    CHeldMutex(const CHeldMutex&) = delete;
    CHeldMutex& operator=(const CHeldMutex&) = delete;
    bool IsHeld() const { return m_h != nullptr; }

  private:
    HANDLE m_h = nullptr;
};

// Only the system account may open it: any open by the test is denied.
const char* const kSystemOnly = "O:SYD:(A;;GA;;;SY)";
// No access granted to anyone, beyond what the system grants regardless.
const char* const kEmptyAccessList = "D:";

DWORD OpenError(const std::string& name, DWORD access)
{
    HANDLE h = OpenMutexA(access, FALSE, name.c_str());
    const DWORD error = h ? ERROR_SUCCESS : GetLastError();
    if (h)
        CloseHandle(h);
    return error;
}

} // namespace

// Every combination of the three certificates in the user's and the machine's store:
// each has to be in at least one of them.
TEST(CertStoreCheck, EachCertificateInEitherStore)
{
    const std::string userKey = "Software\\" + UniqueName("concierge-cs");
    const std::string machineKey = "SOFTWARE\\" + UniqueName("concierge-cs");
    const char* const certs[3] = {"ROOT\\Certificates\\R", "CA\\Certificates\\C1", "CA\\Certificates\\C2"};
    std::string userPaths[3], machinePaths[3];
    CertStoreItem user[3], machine[3];
    for (int i = 0; i < 3; ++i) {
        userPaths[i] = userKey + "\\" + certs[i];
        machinePaths[i] = machineKey + "\\" + certs[i];
        user[i] = {REGROOT_CURRENT_USER, userPaths[i].c_str()};
        machine[i] = {REGROOT_LOCAL_MACHINE, machinePaths[i].c_str()};
    }
    for (int inUser = 0; inUser < 8; ++inUser) {
        for (int inMachine = 0; inMachine < 8; ++inMachine) {
            SCOPED_TRACE("user " + std::to_string(inUser) + ", machine " + std::to_string(inMachine));
            std::vector<std::unique_ptr<CRegFixture>> keys;
            for (int i = 0; i < 3; ++i) {
                if (inUser & (1 << i))
                    keys.push_back(std::make_unique<CRegFixture>(HKEY_CURRENT_USER, userPaths[i]));
                if (inMachine & (1 << i))
                    keys.push_back(std::make_unique<CRegFixture>(HKEY_LOCAL_MACHINE, machinePaths[i]));
            }
            CLogCapture log;
            EXPECT_EQ((inUser | inMachine) == 7 ? 1 : 0, CheckCertStoreKeys(user, machine, 3));
            EXPECT_TRUE(log.Lines().empty());
        }
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, userKey.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, userKey.c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, machineKey.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, machineKey.c_str());

    const CertStoreItem empty[3] = {};
    EXPECT_EQ(1, CheckCertStoreKeys(empty, machine, 3));
}

// The real tables, on the keys the system keeps per certificate.
TEST(CertStoreCheck, RootCertsOnTheStoreKeysOfTheEdition)
{
    EXPECT_EQ(0, CheckRootCerts()) << "the edition's certificates are not installed in the test prefix";
    {
        CRegFixture root(HKEY_LOCAL_MACHINE, RootPath(g_rootCertKeysMachine[0]));
        CRegFixture ca1(HKEY_CURRENT_USER, RootPath(g_rootCertKeysUser[1]));
        EXPECT_EQ(0, CheckRootCerts());
        CRegFixture ca2(HKEY_CURRENT_USER, RootPath(g_rootCertKeysUser[2]));
        EXPECT_EQ(1, CheckRootCerts());
    }
    EXPECT_EQ(0, CheckRootCerts());
}

TEST(CertMonitorCheck, MutexNamesPerKeyType)
{
    EXPECT_EQ("443EF302-D8A9-49f4-A8B2-0B3BAA1F342DMgrSingleInstance",
              CertMonitorMutexName(KEYTYPE_480AUTO).str());
    EXPECT_EQ("60D40029-49CC-4f4c-9F77-FCE496935A94_certreg_single_instance",
              CertMonitorMutexName(KEYTYPE_QKEY).str());
    EXPECT_EQ("_certreg_single_instance", CertMonitorMutexName(KEYTYPE_ZKEY).str());
    EXPECT_EQ("", CertMonitorMutexName(KEYTYPE_QP).str());
    EXPECT_EQ("", CertMonitorMutexName(KEYTYPE_NONE).str());
    EXPECT_EQ("", CertMonitorMutexName(0).str());
    EXPECT_STREQ("851A2D12-B9F0-4464-A5E2-61C286BA16B1_certreg_single_instance", kCommonCertMonitorMutexName);
}

// Per key type against the monitor's own mutex, the common one, or none: one log line
// exactly when neither exists.
TEST(CertMonitorCheck, MonitorRunsWhenEitherMutexExists)
{
    enum Held { NONE, OWN, COMMON, OWN_DENIED, COMMON_DENIED };
    const int keyTypes[] = {KEYTYPE_QP, KEYTYPE_480AUTO, KEYTYPE_QKEY, KEYTYPE_ZKEY, KEYTYPE_NONE, 0, 99};
    for (int keyType : keyTypes) {
        for (Held held : {NONE, OWN, COMMON, OWN_DENIED, COMMON_DENIED}) {
            SCOPED_TRACE("key type " + std::to_string(keyType) + ", held " + std::to_string(held));
            const std::string own = CertMonitorMutexName(keyType).str();
            if ((held == OWN || held == OWN_DENIED) && own.empty())
                continue; // a key type without a monitor of its own is decided by the common name
            CKeyTypeScope scope(keyType);
            std::unique_ptr<CHeldMutex> mutex;
            if (held != NONE) {
                const bool own_ = held == OWN || held == OWN_DENIED;
                mutex = std::make_unique<CHeldMutex>(own_ ? own : kCommonCertMonitorMutexName,
                                                     held == OWN_DENIED || held == COMMON_DENIED ? kSystemOnly
                                                                                                 : nullptr);
                ASSERT_TRUE(mutex->IsHeld());
            }
            const bool runs = keyType == KEYTYPE_QP || held != NONE;
            CLogCapture log;
            EXPECT_EQ(runs ? 1 : 0, CheckCertMonitor());
            EXPECT_EQ(runs ? std::vector<std::string>{} : std::vector<std::string>{"Kmond未启动"},
                      log.Lines());
        }
    }
}

// A mutex that the monitor protected from other programs still proves that it runs:
// the check asks for no more access than it needs, and a refusal counts as present.
TEST(CertMonitorCheck, ProtectedMutexCountsAsPresent)
{
    const std::string name = CertMonitorMutexName(KEYTYPE_QKEY).str();
    CKeyTypeScope scope(KEYTYPE_QKEY);
    {
        CHeldMutex mutex(name, kEmptyAccessList);
        ASSERT_TRUE(mutex.IsHeld());
        ASSERT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), OpenError(name, MUTEX_ALL_ACCESS));
        CLogCapture log;
        EXPECT_EQ(1, CheckCertMonitor());
        EXPECT_TRUE(log.Lines().empty());
    }
    {
        CHeldMutex mutex(name, kSystemOnly);
        ASSERT_TRUE(mutex.IsHeld());
        ASSERT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), OpenError(name, SYNCHRONIZE));
        CLogCapture log;
        EXPECT_EQ(1, CheckCertMonitor());
        EXPECT_TRUE(log.Lines().empty());
    }
    // Another kind of object under the name is not the monitor's mutex.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    CLogCapture log;
    EXPECT_EQ(0, CheckCertMonitor());
    CloseHandle(event);
    EXPECT_EQ(std::vector<std::string>{"Kmond未启动"}, log.Lines());
}
