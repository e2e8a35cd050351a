// Whether a downloaded program may run: its Authenticode signature as the system's
// trust check sees it, the trust status of the signer's chain from that same check, and
// the signer's name.
//
// Three checks, each of which alone refuses the program: WinVerifyTrust must accept the
// signature; the signer's chain must carry no error (Wine's WinVerifyTrust accepts any
// intact signature, even a self-signed one, and only the chain status tells); and the
// signer's subject must name the edition's update publisher, since any other holder of
// a code-signing certificate is trusted by the system as well.
#pragma once

#include <windows.h>

#include <string>

// What the trust check found.
struct CSignatureFacts {
    LONG lTrust = TRUST_E_NOSIGNATURE; // WinVerifyTrust's answer
    bool bSigner = false;              // a signer with its chain and certificate in the trust state
    DWORD dwChainStatus = 0;           // the error status of the signer's chain
    std::wstring strOrganization;      // the signer's subject: O and CN
    std::wstring strCommonName;
};

enum class SignatureVerdict {
    Trusted,
    SystemRefused,   // WinVerifyTrust did not answer 0 (no signature, a changed file, ...)
    ChainNotTrusted, // no signer chain, or a chain with an error (self-signed, unknown CA, expired)
    OtherPublisher,  // a trusted signer, but not the publisher
};

// The verdict on the facts for the publisher's O and CN (an empty publisher accepts no
// one). The checks run in the order of the verdicts.
SignatureVerdict JudgeSignature(const CSignatureFacts& facts, const wchar_t* pszOrganization,
                                const wchar_t* pszCommonName);

// Runs the system's Authenticode check (no user interface, no revocation check) over the
// open file hFile at strPath and reads the signer from its state, which is closed again
// on every path.
CSignatureFacts ReadSignatureFacts(HANDLE hFile, const std::wstring& strPath);

// The update package's check: the facts judged for the edition's update publisher.
SignatureVerdict CheckUpdateSignature(HANDLE hFile, const std::wstring& strPath);
