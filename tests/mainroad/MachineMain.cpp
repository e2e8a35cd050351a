// mainroad_machine: turns a fresh clone of the test prefix into the main road's test
// machine (MainRoadMachine.h) and leaves it so. Run once, by machine.sh, before the
// main-road test; exits 0 when every piece is in place, 1 with the reason otherwise.
#include <winsock2.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "checkengines/EngineFixtures.h"
#include "fullcheck/PreparedMachine.h"
#include "mainroad/MainRoadMachine.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyTypeState.h"
#include "checks/state/MiddlewareNames.h"
#include "checks/state/Settings.h"
#include "doubles/installers/StandInMarker.h"
#include "support/TestFiles.h"

using namespace mainroad;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Installed the way their own installers leave them: automatic start, running.
void InstallService(const char* pszName, const std::string& strProgram)
{
    SC_HANDLE hManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!hManager)
        Fail("no service manager");
    const std::string command = "\"" + strProgram + "\"";
    SC_HANDLE hService = CreateServiceA(hManager, pszName, pszName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                        command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!hService) {
        CloseServiceHandle(hManager);
        Fail(std::string("cannot create the service ") + pszName);
    }
    const bool started = StartServiceA(hService, 0, nullptr) != FALSE;
    SERVICE_STATUS status = {};
    for (int i = 0; started && i < 100; ++i) {
        if (!QueryServiceStatus(hService, &status) || status.dwCurrentState == SERVICE_RUNNING)
            break;
        Sleep(50);
    }
    CloseServiceHandle(hService);
    CloseServiceHandle(hManager);
    if (!started || status.dwCurrentState != SERVICE_RUNNING)
        Fail(std::string("the service does not run: ") + pszName);
}

// The update publisher's CA among the machine's roots (committed: every process of
// the prefix sees it).
void TrustUpdateCa(const std::string& strDerPath)
{
    const std::string der = testing_support::ReadWholeFile(strDerPath);
    if (der == "<missing>")
        Fail("no CA at " + strDerPath);
    HCERTSTORE hStore =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    const bool added = hStore &&
                       CertAddEncodedCertificateToStore(
                           hStore, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
                       CertControlStore(hStore, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    if (hStore)
        CertCloseStore(hStore, 0);
    if (!added)
        Fail("cannot add the update CA to the root store");
}

void Prepare()
{
    CPreparedMachine machine;

    // A test machine: the stand-in installers that the repair runs act here.
    machine.SetDword(HKEY_LOCAL_MACHINE, STANDIN_MARKER_KEY, STANDIN_MARKER_VALUE, STANDIN_MARKER_DATA);

    // Right from the start.
    machine.TrustBankSites();
    machine.SetIeSecurity();
    machine.AddBankCertificates();
    machine.ClearAutoplaySettings();
    machine.SetText(HKEY_LOCAL_MACHINE, GetSettingsKeyPath().str(), "KeyType_Checked", "12");
    TrustUpdateCa(CONCIERGE_UPDATE_CA);

    // The faults.
    machine.SetHosts("127.0.0.1       localhost\r\n"
                     "127.0.0.1       " EDITION_BANK_SITE_HOST "\r\n"
                     "127.0.0.1       " EDITION_EBANK_HOST "\r\n");
    machine.SetCdromClass(kCdromFilter, nullptr);
    // The key's PKCS#11 library alone: no other file, no provider, no uninstall key,
    // no autostart value, no monitor.
    machine.CopyFileTo(CONCIERGE_MW_QKEY, testing_support::SystemDir() + "\\" QKEY_P11_LIBRARY);
    const std::string service = testing_support::TestProgramDir() + "\\mainroad_service.exe";
    for (const char* name : kServices)
        InstallService(name, service);

    machine.Keep();
}

} // namespace

int main()
{
    try {
        Prepare();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mainroad_machine: %s\n", e.what());
        return 1;
    }
    std::printf("mainroad_machine: the machine is ready\n");
    return 0;
}
