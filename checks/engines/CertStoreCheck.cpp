/*
 * Tests for certificates by opening their registry keys, pairing the user and machine tables by
 * index; a root id that maps to no registry root counts as a key that does not open.
 */
#include "checks/engines/CertStoreCheck.h"

#include "checks/engines/CheckTables.h"
#include "checks/engines/RegCheck.h"
#include "framework/RegKey.h"

namespace {

bool KeyOpens(const CertStoreItem& item)
{
    const HKEY root = RegRootKey(item.hRoot);
    if (!root)
        return false;
    CRegKey key;
    return key.Open(root, item.szKey ? item.szKey : "", KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

} // namespace

int CheckCertStoreKeys(const CertStoreItem* pUser, const CertStoreItem* pMachine, int nCount)
{
    if (!pUser || !pMachine || pUser[0].hRoot == 0)
        return 1;
    // The first certificate missing from both stores ends the loop; a count of zero passes.
    for (int i = 0; i < nCount; ++i) {
        // Both stores are tried for every certificate.
        const bool inUser = KeyOpens(pUser[i]);
        const bool inMachine = KeyOpens(pMachine[i]);
        if (!inUser && !inMachine)
            return 0;
    }
    return 1;
}

int CheckRootCerts()
{
    return CheckCertStoreKeys(g_rootCertKeysUser, g_rootCertKeysMachine, kRootCertKeyCount);
}
