// The certificate-store check: the bank's root and CA certificates must each be in the
// current user's store or in the machine's. It looks for the registry keys the system
// keeps per certificate (named by thumbprint) and logs nothing.
#pragma once

#include <windows.h>

struct CertStoreItem {
    DWORD hRoot;       // REGROOT_* as in RegCheckItem; 0 in the first record: empty table
    const char* szKey; // the certificate's key below the root
};

// 1 when the tables are empty or every certificate is in one of the two stores; 0 as
// soon as one is in neither.
int CheckRootCerts();

// The same over two parallel tables of nCount records each: record i of the user
// table or record i of the machine table has to open.
int CheckCertStoreKeys(const CertStoreItem* pUser, const CertStoreItem* pMachine, int nCount);
