#include "checks/commands/RepairCommand.h"

#include <vector>

#include "checks/net/HostsFile.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MachineState.h"
#include "checks/system/TempProgram.h"
#include "framework/RegKey.h"
#include "framework/ServiceHandle.h"

const char* const g_repairServiceNames[3] = {"METrsptSvr", "DGPNPSEV", "XLServicePlatform"};

namespace {

const char kResultName[] = "RepairAll";
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
const char kStartValue[] = "Start";
// Run with this argument an installer installs silently.
const char kSilentArgument[] = "/S";

struct CPackageFile {
    WORD nId;
    const char* pszFileName;
};

const CPackageFile kPackageFiles[] = {
    {REPAIR_PACKAGE_QKEY, "repairqkey.exe"},
    {REPAIR_PACKAGE_480AUTO, "repair480auto.exe"},
    {REPAIR_PACKAGE_WEBENV, "repairwebenv.exe"},
};

// The service's start type as the service manager has it; false when it cannot say.
bool QueryStartType(SC_HANDLE hService, DWORD& dwStartType)
{
    DWORD cbNeeded = 0;
    QueryServiceConfigA(hService, nullptr, 0, &cbNeeded);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || cbNeeded == 0 || cbNeeded > 64 * 1024)
        return false;
    std::vector<BYTE> buffer(cbNeeded);
    auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(hService, pConfig, cbNeeded, &cbNeeded))
        return false;
    dwStartType = pConfig->dwStartType;
    return true;
}

} // namespace

void SetServiceToDemandStartAndStop(const char* pszName)
{
    CServiceHandle hManager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle hService;
    if (hManager)
        hService.Attach(
            OpenServiceA(hManager.Get(), pszName,
                         SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_STOP));

    const CString strKey = CString(kServicesKey) + pszName;
    CRegKey key;
    key.Open(HKEY_LOCAL_MACHINE, strKey, KEY_QUERY_VALUE | KEY_SET_VALUE);

    // A service the user has disabled stays disabled: on demand would let it start again.
    bool bDisabled = false;
    DWORD dwStartType = 0;
    if (hService && QueryStartType(hService.Get(), dwStartType))
        bDisabled = dwStartType == SERVICE_DISABLED;
    DWORD dwStored = 0, dwType = 0, cb = sizeof(dwStored);
    if (key.IsOpen() &&
        RegQueryValueExA(key, kStartValue, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwStored), &cb) ==
            ERROR_SUCCESS &&
        dwType == REG_DWORD && cb == sizeof(dwStored) && dwStored == SERVICE_DISABLED)
        bDisabled = true;

    if (!bDisabled) {
        // The service manager writes the registry value too; the value alone is written
        // where the manager does not know the service or refuses the change.
        const bool bChanged =
            hService &&
            ChangeServiceConfigA(hService.Get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!bChanged && key.IsOpen()) {
            const DWORD dwDemand = SERVICE_DEMAND_START;
            RegSetValueExA(key, kStartValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwDemand),
                           sizeof(dwDemand));
        }
    }
    if (hService) {
        SERVICE_STATUS status = {};
        ControlService(hService.Get(), SERVICE_CONTROL_STOP, &status);
    }
}

WORD RepairPackageFor(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_QKEY:
        return REPAIR_PACKAGE_QKEY;
    case KEYTYPE_480AUTO:
        return REPAIR_PACKAGE_480AUTO;
    case KEYTYPE_ZKEY:
        return REPAIR_PACKAGE_ZKEY;
    default:
        return REPAIR_PACKAGE_NONE;
    }
}

const char* RepairPackageFileName(WORD nPackage)
{
    for (const CPackageFile& file : kPackageFiles) {
        if (file.nId == nPackage)
            return file.pszFileName;
    }
    return nullptr;
}

void CRepairCommand::ReportNotStarted(IResultSink& sink)
{
    sink.SendMsgToJs(kResultName, "REPAIR2", "0");
}

void CRepairCommand::Progress()
{
    m_sink.SendMsgToJs(kResultName, "REPAIRING", "1");
}

void CRepairCommand::Finish(const char* pszId)
{
    m_bFinished = true;
    m_sink.SendMsgToJs(kResultName, pszId, "0");
}

int CRepairCommand::RepairAll()
{
    m_bFinished = false;
    try {
        m_sink.SendMsgToJs(kResultName, "TITLE_CS", "1");
        RepairServices();
        RepairHostsFile();
        RepairCdromFilters();
        if (RunInstallers())
            Finish("REPAIR0");
    } catch (...) {
        // Out of memory half-way: the page still learns that the repair did not complete.
        if (!m_bFinished)
            Finish("REPAIR2");
    }
    return 0;
}

void CRepairCommand::RepairServices()
{
    for (const char* pszName : g_repairServiceNames) {
        SetServiceToDemandStartAndStop(pszName);
        Progress();
    }
}

void CRepairCommand::RepairHostsFile()
{
    CStringArray lines;
    RemoveHostsEntries(lines, EDITION_BANK_SITE_HOST);
    RemoveHostsEntries(lines, g_strEbankHost);
    Progress();
}

void CRepairCommand::RepairCdromFilters()
{
    // Only what a full check of this run of the program has seen.
    if (g_nCdromFilterState.load() == 1) {
        CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, kCdromClassKeyPath, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            for (const char* pszValue : {kCdromUpperFiltersValue, kCdromLowerFiltersValue}) {
                DWORD cb = 0;
                if (RegQueryValueExA(key, pszValue, nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS)
                    RegDeleteValueA(key, pszValue);
            }
        }
    }
    Progress();
}

bool CRepairCommand::RunInstallers()
{
    // While the key type is only assumed, both generations' middleware goes on.
    if (g_bKeyTypeDefaulted.load()) {
        return RunRepairTool(REPAIR_PACKAGE_QKEY) && RunRepairTool(REPAIR_PACKAGE_480AUTO) &&
               RunRepairTool(REPAIR_PACKAGE_WEBENV);
    }
    return RunRepairTool(RepairPackageFor(g_nKeyType.load())) && RunRepairTool(REPAIR_PACKAGE_WEBENV);
}

bool CRepairCommand::RunRepairTool(WORD nPackage)
{
    const char* pszFileName = RepairPackageFileName(nPackage);
    // Its own folder, removed with the package when this ends, on every path.
    CTempProgram run;
    if (!pszFileName || !run.CreateFolder() || !run.AddResource(pszFileName, nPackage, m_hResources)) {
        Finish("REPAIR4");
        return false;
    }
    Progress();
    DWORD dwExitCode = 0;
    if (!run.Start(pszFileName, kSilentArgument) || !run.Wait(INFINITE, &dwExitCode)) {
        Finish("REPAIR2");
        return false;
    }
    // The exit code is not judged: an installer that reports a failure still ran.
    run.Remove();
    return true;
}
