// The repair's service step against real services of the test machine, installed under
// the three fixed names (the ctest lock "repair-services" keeps them to one test at a
// time) from repair_service.exe, which runs until it is told to stop.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "CommandRuns.h"
#include "checks/commands/RepairCommand.h"
#include "checks/state/KeyTypeState.h"
#include "doubles/installers/StandIns.h"
#include "framework/ServiceHandle.h"
#include "support/RepairRuns.h"

using namespace testing_support;

namespace {

const DWORD kNoService = 0xFFFFFFFF;

// The services this test installed, stopped and deleted when it goes.
class CTestServices {
  public:
    CTestServices() : m_hManager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    ~CTestServices()
    {
        for (const char* pszName : g_repairServiceNames)
            Remove(pszName);
    }
    CTestServices(const CTestServices&) = delete;
    CTestServices& operator=(const CTestServices&) = delete;

    testing::AssertionResult Install(const char* pszName, DWORD dwStartType, bool bRun)
    {
        Remove(pszName);
        const std::string binary = "\"" + StandInProgramDir() + "\\repair_service.exe\"";
        CServiceHandle hService(CreateServiceA(m_hManager.Get(), pszName, pszName, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, dwStartType, SERVICE_ERROR_IGNORE,
                                               binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!hService)
            return testing::AssertionFailure() << "cannot create " << pszName << ": " << GetLastError();
        if (bRun) {
            if (!StartServiceA(hService.Get(), 0, nullptr))
                return testing::AssertionFailure() << "cannot start " << pszName << ": " << GetLastError();
            if (!WaitForState(hService.Get(), SERVICE_RUNNING))
                return testing::AssertionFailure() << pszName << " does not run";
        }
        return testing::AssertionSuccess();
    }

    // The start type as the service manager has it; kNoService when there is no service.
    DWORD ManagerStartType(const char* pszName)
    {
        CServiceHandle hService(OpenServiceA(m_hManager.Get(), pszName, SERVICE_QUERY_CONFIG));
        if (!hService)
            return kNoService;
        BYTE buffer[8192];
        DWORD cb = 0;
        auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
        return QueryServiceConfigA(hService.Get(), pConfig, sizeof(buffer), &cb) ? pConfig->dwStartType
                                                                                 : kNoService;
    }

    // The stopped state, waited for a while; false while it still runs.
    bool IsStopped(const char* pszName)
    {
        CServiceHandle hService(OpenServiceA(m_hManager.Get(), pszName, SERVICE_QUERY_STATUS));
        return hService && WaitForState(hService.Get(), SERVICE_STOPPED);
    }

  private:
    static bool WaitForState(SC_HANDLE hService, DWORD dwState)
    {
        for (int i = 0; i < 200; ++i) {
            SERVICE_STATUS status = {};
            if (QueryServiceStatus(hService, &status) && status.dwCurrentState == dwState)
                return true;
            Sleep(50);
        }
        return false;
    }

    void Remove(const char* pszName)
    {
        CServiceHandle hService(OpenServiceA(m_hManager.Get(), pszName, SERVICE_ALL_ACCESS));
        if (!hService)
            return;
        SERVICE_STATUS status = {};
        if (ControlService(hService.Get(), SERVICE_CONTROL_STOP, &status))
            WaitForState(hService.Get(), SERVICE_STOPPED);
        DeleteService(hService.Get());
    }

    CServiceHandle m_hManager;
};

// The "Start" value of the service's registry key; kNoService without one.
DWORD RegistryStartType(const char* pszName)
{
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + pszName;
    DWORD value = 0, type = 0, cb = sizeof(value);
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return kNoService;
    const LONG rc = RegQueryValueExA(h, "Start", nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? value : kNoService;
}

} // namespace

// Each name in turn is the running service, the disabled one and the absent one: the
// running one ends up on demand and stopped, the disabled one stays disabled, and every
// service, the absent one too, gets its progress triple.
TEST(RepairServices, RunningOnesStopOnDemandDisabledOnesStayDisabled)
{
    CKeyStateScope keyState;
    g_nKeyType = 0; // no package: the run ends after the filter step
    g_bKeyTypeDefaulted = false;
    CPackageModule module("repair_recorders.dll");
    for (int nShift = 0; nShift < 3; ++nShift) {
        const char* pszRunning = g_repairServiceNames[nShift % 3];
        const char* pszDisabled = g_repairServiceNames[(nShift + 1) % 3];
        const char* pszAbsent = g_repairServiceNames[(nShift + 2) % 3];
        CTestServices services;
        ASSERT_TRUE(
            services.Install(pszRunning, nShift == 0 ? SERVICE_AUTO_START : SERVICE_DEMAND_START, true));
        ASSERT_TRUE(services.Install(pszDisabled, SERVICE_DISABLED, false));

        EXPECT_EQ(RepairTriples(5, "REPAIR4"), RunRepair(module.Get())) << pszAbsent << " absent";

        EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), services.ManagerStartType(pszRunning))
            << pszRunning;
        EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), RegistryStartType(pszRunning)) << pszRunning;
        EXPECT_TRUE(services.IsStopped(pszRunning)) << pszRunning;
        EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), services.ManagerStartType(pszDisabled))
            << pszDisabled;
        EXPECT_EQ(static_cast<DWORD>(SERVICE_DISABLED), RegistryStartType(pszDisabled)) << pszDisabled;
        EXPECT_EQ(kNoService, services.ManagerStartType(pszAbsent)) << pszAbsent;
        EXPECT_EQ(kNoService, RegistryStartType(pszAbsent)) << pszAbsent << ": no key made for it";
    }
}
