#include "checks/engines/CertMonitorCheck.h"

#include <windows.h>

#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/CheckLog.h"
#include "framework/Handle.h"

const char* const kCommonCertMonitorMutexName =
    "851A2D12-B9F0-4464-A5E2-61C286BA16B1_certreg_single_instance";

namespace {

// The mutex is never waited on or held: it only has to exist. The least access is
// asked for, and a mutex the monitor protected from us still proves it runs.
bool MutexExists(const CString& strName)
{
    if (strName.IsEmpty())
        return false;
    const CHandle mutex(OpenMutexA(SYNCHRONIZE, FALSE, strName));
    return mutex || GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

CString CertMonitorMutexName(int nKeyType)
{
    const KeyDriverConfig* config = DriverConfigFor(READER_CERT_MONITOR, nKeyType);
    if (!config)
        return CString();
    const char* suffix = nKeyType == KEYTYPE_480AUTO ? "MgrSingleInstance" : "_certreg_single_instance";
    return CString(config->szMonitorGuid) + suffix;
}

int CheckCertMonitor()
{
    const int keyType = g_nKeyType.load();
    if (keyType == KEYTYPE_QP)
        return 1;
    if (MutexExists(CertMonitorMutexName(keyType)) || MutexExists(kCommonCertMonitorMutexName))
        return 1;
    WriteLogFile("Kmond未启动");
    return 0;
}
