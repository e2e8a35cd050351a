#include "checks/commands/UpdateCommand.h"

#include <windows.h>

#include "checks/commands/VersionCompare.h"
#include "checks/net/HttpDownload.h"
#include "checks/state/Edition.h"
#include "checks/state/KeyDriverConfig.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/CodeSignature.h"
#include "checks/system/TempProgram.h"
#include "framework/ComInit.h"

namespace {

const char kResultName[] = "UpdateDriver";

const char kVersionFileName[] = "Version.ini";
const char kPackageName[] = "Require.exe";
// A version file is a few lines; a package a middleware installer.
const unsigned long long kMaxVersionFileBytes = 64 * 1024;
const unsigned long long kMaxPackageBytes = 512ull * 1024 * 1024;
const int kMaxVersionChars = 260;
const DWORD kPackageFailedExitCode = 4;

const char kNoKeyProductKey[] = "SOFTWARE\\ROVEL\\NoKey_TS";

// The address with the server's scheme and host put in place of the edition's.
CString OnServer(const CString& strUrl, const CString& strServer)
{
    static const CString kEditionServer(EDITION_UPDATE_BASE_URL);
    if (strServer.IsEmpty() || strUrl.Left(kEditionServer.GetLength()) != kEditionServer)
        return strUrl;
    return strServer + strUrl.Mid(kEditionServer.GetLength());
}

// Downloads the address into the new file pszName of the run's folder and holds it.
// False: nothing of it is left.
bool Download(CTempProgram& files, const char* pszName, const CString& strUrl, unsigned long long cbMax,
              CTempFileWriter& writer)
{
    return files.BeginFile(pszName, writer) &&
           HttpDownload(strUrl, cbMax,
                        [&](const void* pData, DWORD cbData) { return writer.Write(pData, cbData); });
}

// The "version" key of the section "version"; empty when there is none.
CString RequiredVersion(const std::wstring& strPath)
{
    wchar_t value[kMaxVersionChars + 1] = {};
    GetPrivateProfileStringW(L"version", L"version", L"", value, kMaxVersionChars + 1, strPath.c_str());
    return NarrowFromWide(value, CP_ACP);
}

} // namespace

CUpdateAddresses UpdateAddressesFor(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        return {EDITION_UPDATE_BASE_URL "/bankremote/tsbank/version_QP.ini",
                EDITION_UPDATE_BASE_URL "/bankremote/tsbank/TSBank_NVQKEY_CK_QP.dat"};
    case KEYTYPE_NONE: {
        const KeyTypeInfo& active = ActiveKeyTypeInfo();
        return {active.strVersionUrl, active.strPackageUrl};
    }
    default:
        if (const KeyTypeInfo* pProfile = KeyTypeInfoFor(nKeyType))
            return {pProfile->strVersionUrl, pProfile->strPackageUrl};
        return {};
    }
}

const char* UpdateProductKeyFor(int nKeyType)
{
    if (nKeyType == KEYTYPE_NONE)
        return kNoKeyProductKey;
    const KeyDriverConfig* pConfig = DriverConfigFor(READER_ONLINE_UPDATE, nKeyType);
    return pConfig ? pConfig->szProductKey : nullptr;
}

void CUpdateCommand::ReportNotStarted(IResultSink& sink)
{
    sink.SendMsgToJs(kResultName, "UPDATE3", "0");
}

int CUpdateCommand::UpdateDriver()
{
    m_bFinished = false;
    try {
        return Update();
    } catch (...) {
        // Out of memory half-way: the page still learns that the update failed.
    }
    if (!m_bFinished)
        Finish("UPDATE3");
    return 0;
}

void CUpdateCommand::Progress(const char* pszId)
{
    m_sink.SendMsgToJs(kResultName, pszId, "1");
}

void CUpdateCommand::Finish(const char* pszId)
{
    m_bFinished = true;
    m_sink.SendMsgToJs(kResultName, pszId, "0");
}

int CUpdateCommand::Update()
{
    Progress("TITLE_UPDATE");
    const CComInitGuard com;

    const int nKeyType = g_nKeyType.load();
    const CUpdateAddresses addresses = UpdateAddressesFor(nKeyType);
    const CString strVersionUrl = OnServer(addresses.strVersionUrl, m_strServer);
    const CString strPackageUrl = OnServer(addresses.strPackageUrl, m_strServer);
    // Both files, and the folder, go when this ends, on every path.
    CTempProgram files;

    RemoveFromUrlCache(strVersionUrl);
    Progress("before_download_ini");
    CTempFileWriter versionFile;
    if (!files.CreateFolder() ||
        !Download(files, kVersionFileName, strVersionUrl, kMaxVersionFileBytes, versionFile) ||
        !files.HoldFile(versionFile)) {
        Finish("UPDATE2");
        return 0;
    }
    Progress("download_ini_success");
    const CString strRequired = RequiredVersion(files.PathOf(kVersionFileName));
    if (strRequired.IsEmpty()) {
        Finish("UPDATE2");
        return 0;
    }

    const char* pszProductKey = UpdateProductKeyFor(nKeyType);
    if (!pszProductKey || IsInstalledVersionAtLeast(pszProductKey, strRequired) == 1) {
        Finish("VERSION0");
        return 0;
    }

    Progress("before_download_exe");
    RemoveFromUrlCache(strPackageUrl);
    CTempFileWriter package;
    if (!Download(files, kPackageName, strPackageUrl, kMaxPackageBytes, package)) {
        Finish("UPDATE2");
        return 0;
    }
    Progress("before_run_exe");
    // Held read-only from here until the process has started: what runs is what passed.
    const TempFileCheck signature = [](HANDLE hFile, const std::wstring& strPath) {
        return CheckUpdateSignature(hFile, strPath) == SignatureVerdict::Trusted;
    };
    if (!files.HoldFile(package, signature) || !files.Start(kPackageName)) {
        Finish("UPDATE3");
        return 0;
    }
    DWORD dwExitCode = 0;
    if (!files.Wait(INFINITE, &dwExitCode) || dwExitCode == kPackageFailedExitCode) {
        Finish("UPDATE3");
        return 0;
    }
    Finish("UPDATE0");
    return 0;
}
