/*
 * Gives the update tests their surroundings: the paths of the signed packages, a test CA in the
 * machine's root store, the product key in the registry and the marker file through which a
 * started package reports back. The CA and the marker are objects that set things up in the
 * constructor and undo them in the destructor, so their lifetime must span the update. A marker
 * hands its path and the wished exit code to the package through environment variables, and Lines
 * and MarkerField take apart what came back.
 */
#include "update/UpdateFixture.h"

#include <wincrypt.h>

#include <algorithm>

#include "support/TestFiles.h"

using testing_support::ReadWholeFile;
using testing_support::TempFile;

std::string PackagesDir()
{
    // The macro is a string literal with a host path, joined to the drive letter at compile time;
    // Wine maps Z: to the host's root.
    std::string path = "Z:" CONCIERGE_UPDATE_PACKAGES;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string PackagePath(const std::string& name)
{
    return PackagesDir() + "\\" + name;
}

std::string PackageHostPath(const std::string& name)
{
    return std::string(CONCIERGE_UPDATE_PACKAGES) + "/" + name;
}

namespace {

HCERTSTORE OpenMachineRoot()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

} // namespace

CTestRootCa::CTestRootCa() : m_der(ReadWholeFile(PackagePath("ca.der")))
{
    HCERTSTORE hStore = OpenMachineRoot();
    if (!hStore || m_der == "<missing>")
        return;
    // Replacing an existing entry lets a certificate left by a broken-off run pass. Installed()
    // depends on both the add and the commit succeeding.
    m_bInstalled = CertAddEncodedCertificateToStore(
                       hStore, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(m_der.data()),
                       static_cast<DWORD>(m_der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
                   CertControlStore(hStore, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(hStore, 0);
}

CTestRootCa::~CTestRootCa()
{
    Remove();
}

void CTestRootCa::Remove()
{
    if (!m_bInstalled)
        return;
    // Cleared first, so a second call, such as the destructor's after an explicit Remove, does
    // nothing.
    m_bInstalled = false;
    PCCERT_CONTEXT pCa = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(m_der.data()), static_cast<DWORD>(m_der.size()));
    HCERTSTORE hStore = OpenMachineRoot();
    if (pCa && hStore) {
        // The store is searched for the very certificate that was added, so other roots stay
        // untouched.
        PCCERT_CONTEXT pFound =
            CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, pCa, nullptr);
        if (pFound)
            CertDeleteCertificateFromStore(pFound); // frees pFound
        CertControlStore(hStore, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    if (hStore)
        CertCloseStore(hStore, 0);
    if (pCa)
        CertFreeCertificateContext(pCa);
}

bool SetInstalledVersion(const char* pszProductKey, const char* pszVersion)
{
    HKEY hKey = nullptr;
    // KEY_WOW64_32KEY selects the 32-bit view of the registry; RemoveProductKey has to use the
    // same one.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszProductKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExA(hKey, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszVersion),
                                   static_cast<DWORD>(strlen(pszVersion) + 1));
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS;
}

void RemoveProductKey(const char* pszProductKey)
{
    // The result is ignored, as a test may already have removed the key itself.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, pszProductKey, KEY_WOW64_32KEY, 0);
}

CMarker::CMarker(int nExitCode)
{
    static int s_nMarker = 0;
    // Process id and counter give each marker its own file, even when several follow one another
    // in a test.
    m_path = TempFile("update_marker_" + std::to_string(GetCurrentProcessId()) + "_" +
                      std::to_string(++s_nMarker) + ".txt");
    DeleteFileA(m_path.c_str());
    SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", m_path.c_str());
    SetEnvironmentVariableA("CONCIERGE_UPDATE_EXIT", std::to_string(nExitCode).c_str());
}

CMarker::~CMarker()
{
    SetEnvironmentVariableA("CONCIERGE_UPDATE_MARKER", nullptr);
    SetEnvironmentVariableA("CONCIERGE_UPDATE_EXIT", nullptr);
    DeleteFileA(m_path.c_str());
}

std::vector<std::string> CMarker::Lines() const
{
    std::vector<std::string> lines;
    const std::string text = ReadWholeFile(m_path);
    if (text == "<missing>")
        return lines;
    size_t start = 0;
    // A line counts once its newline is there: "a\nb\nc" yields a and b.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string MarkerField(const std::string& line, const std::string& name)
{
    // The leading bar keeps a name from matching the end of a longer one. In "ran|self=p|cmd=q",
    // self gives p, and cmd, having no bar after it, runs to the end.
    const std::string key = "|" + name + "=";
    const size_t start = line.find(key);
    if (start == std::string::npos)
        return "<none>";
    const size_t from = start + key.size();
    const size_t end = line.find('|', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
