/*
 * Decides whether an update file carries an acceptable Authenticode signature.
 * CheckUpdateSignature has ReadSignatureFacts run the system check and copy its findings into a
 * plain struct, which JudgeSignature then compares with the expected publisher. The judging part
 * makes no system call, so it gives the same verdict for the same facts.
 */
#include "checks/system/CodeSignature.h"

#include <softpub.h>

#include "checks/state/Edition.h"
#include "framework/CertApi.h"
#include "framework/WinTrustApi.h"

namespace {

// The trust state of one check; closed on every path.
class CTrustState {
  public:
    // Keeps pointers to the caller's path text and to its own m_file, so the path must outlive the
    // object and the object must not be copied.
    CTrustState(HANDLE hFile, const std::wstring& strPath)
    {
        m_file.cbStruct = sizeof(m_file);
        m_file.pcwszFilePath = strPath.c_str();
        m_file.hFile = hFile;
        m_data.cbStruct = sizeof(m_data);
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_file;
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
    }
    ~CTrustState()
    {
        // The verify action leaves its state allocated even when it refuses the file; a second
        // call with the same action and data releases it.
        if (m_data.hWVTStateData) {
            m_data.dwStateAction = WTD_STATEACTION_CLOSE;
            wintrustapi::VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
        }
    }
    CTrustState(const CTrustState&) = delete;
    CTrustState& operator=(const CTrustState&) = delete;

    LONG Verify()
    {
        return wintrustapi::VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    HANDLE State() const { return m_data.hWVTStateData; }

  private:
    GUID m_action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO m_file = {};
    WINTRUST_DATA m_data = {};
};

// The first attribute of that type in the certificate's subject; empty when there is none.
std::wstring SubjectAttribute(PCCERT_CONTEXT pCert, const char* pszOid)
{
    wchar_t text[512] = {};
    const DWORD n = certapi::GetNameStringW(pCert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(pszOid), text,
                                            sizeof(text) / sizeof(text[0]));
    // The returned count includes the terminator, so 1 means that no such attribute was found.
    return n > 1 ? std::wstring(text) : std::wstring();
}

} // namespace

SignatureVerdict JudgeSignature(const CSignatureFacts& facts, const wchar_t* pszOrganization,
                                const wchar_t* pszCommonName)
{
    if (facts.lTrust != ERROR_SUCCESS)
        return SignatureVerdict::SystemRefused;
    if (!facts.bSigner || facts.dwChainStatus != CERT_TRUST_NO_ERROR)
        return SignatureVerdict::ChainNotTrusted;
    // An empty expected common name has to be refused here: SubjectAttribute gives an empty text
    // for a certificate without one, and the two would compare equal. The comparison is exact,
    // including case.
    if (!pszOrganization || !pszCommonName || !*pszCommonName || facts.strOrganization != pszOrganization ||
        facts.strCommonName != pszCommonName)
        return SignatureVerdict::OtherPublisher;
    return SignatureVerdict::Trusted;
}

CSignatureFacts ReadSignatureFacts(HANDLE hFile, const std::wstring& strPath)
{
    CSignatureFacts facts;
    CTrustState state(hFile, strPath);
    facts.lTrust = state.Verify();
    if (!state.State())
        return facts;
    CRYPT_PROVIDER_DATA* pProvider = wintrustapi::ProvDataFromStateData(state.State());
    CRYPT_PROVIDER_SGNR* pSigner =
        pProvider ? wintrustapi::GetProvSignerFromChain(pProvider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* pCert = pSigner ? wintrustapi::GetProvCertFromChain(pSigner, 0) : nullptr;
    // Leaving here keeps bSigner false, so even an accepted signature ends as ChainNotTrusted.
    if (!pSigner || !pSigner->pChainContext || !pCert || !pCert->pCert)
        return facts;
    facts.bSigner = true;
    facts.dwChainStatus = pSigner->pChainContext->TrustStatus.dwErrorStatus;
    // The certificate belongs to the trust state, which closes on return, so the names are copied
    // out as strings.
    facts.strOrganization = SubjectAttribute(pCert->pCert, szOID_ORGANIZATION_NAME);
    facts.strCommonName = SubjectAttribute(pCert->pCert, szOID_COMMON_NAME);
    return facts;
}

SignatureVerdict CheckUpdateSignature(HANDLE hFile, const std::wstring& strPath)
{
    return JudgeSignature(ReadSignatureFacts(hFile, strPath), EDITION_UPDATE_PUBLISHER_O,
                          EDITION_UPDATE_PUBLISHER_CN);
}
