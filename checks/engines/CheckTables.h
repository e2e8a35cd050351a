// The compiled-in data of the registry, file and certificate-store checks, and the
// number of records each reader hands to its engine. The extents below are the
// stored record counts; a reader may hand over fewer.
#pragma once

#include "checks/engines/CertStoreCheck.h"
#include "checks/engines/FileCheck.h"
#include "checks/engines/RegCheck.h"

// The bank's browser security controls.
extern const RegCheckItem g_securityControlRegs[8];
extern const FileCheckItem g_securityControlFiles[5];
extern const FileCheckItem g_securityControlFiles64[7]; // native 64-bit files, redirection off
constexpr int kSecurityControlRegsChecked = 6;
constexpr int kSecurityControlFilesChecked = 5;
constexpr int kSecurityControlFiles64Checked = 4;

// CSP registrations and middleware files, one set per key type.
extern const RegCheckItem g_qpCspRegs[3];
extern const FileCheckItem g_qpDriverFiles[1]; // empty
constexpr int kQpCspRegsChecked = 3;
constexpr int kQpDriverFilesChecked = 1;

extern const RegCheckItem g_zkeyCspRegs[4];
extern const FileCheckItem g_zkeyDriverFiles[1];   // empty
extern const FileCheckItem g_zkeyDriverFiles64[1]; // empty
constexpr int kZkeyCspRegsChecked = 4;
constexpr int kZkeyDriverFilesChecked = 1;
constexpr int kZkeyDriverFiles64Checked = 1;

extern const RegCheckItem g_qkeyCspRegs[3];
extern const FileCheckItem g_qkeyDriverFiles[15];
extern const FileCheckItem g_qkeyDriverFiles64[3];
constexpr int kQkeyCspRegsChecked = 3;
constexpr int kQkeyDriverFilesChecked = 15;
constexpr int kQkeyDriverFiles64Checked = 3;

extern const RegCheckItem g_480AutoCspRegs[3];
extern const FileCheckItem g_480AutoDriverFiles[7];
extern const FileCheckItem g_480AutoDriverFiles64[1]; // empty
constexpr int k480AutoCspRegsChecked = 3;
constexpr int k480AutoDriverFilesChecked = 7;
constexpr int k480AutoDriverFiles64Checked = 1;

// The middleware's autostart values (composed expected text); 1 and 13 have none.
extern const RegCheckItem g_qkeyRunRegs[1];
extern const RegCheckItem g_480AutoRunRegs[1];
extern const RegCheckItem g_qpRunRegs[1];   // empty
extern const RegCheckItem g_zkeyRunRegs[1]; // empty
constexpr int kRunRegsChecked = 1;

// The bank's domains in the trusted-sites zone: for browser version 6, and others.
extern const RegCheckItem g_trustedSiteRegsIE6[2];
extern const RegCheckItem g_trustedSiteRegs[2];
constexpr int kTrustedSiteRegsChecked = 2;

// Internet-zone settings the full check expects.
extern const RegCheckItem g_ieSecurityRegs[7];
constexpr int kIeSecurityRegsChecked = 7;

// The bank's root certificate and its two CA certificates, in the user's store and in
// the machine's: record i of one table names the same certificate as record i of the
// other.
extern const CertStoreItem g_rootCertKeysUser[3];
extern const CertStoreItem g_rootCertKeysMachine[3];
constexpr int kRootCertKeyCount = 3;

// The registered "Signature" values of the CSPs (edition values).
constexpr DWORD kCspSignatureBytes = 128;
struct CCspSignature {
    char ab[kCspSignatureBytes];
};
extern const CCspSignature g_qpCspSignature;     // key type 1
extern const CCspSignature g_nvqkeyCspSignature; // key types 12 and 13
