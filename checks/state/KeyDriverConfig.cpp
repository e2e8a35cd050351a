/*
 * Holds one constant record per key type and decides which reader may see which record. Callers
 * name themselves and the key type to DriverConfigFor, which filters by reader and leaves the
 * choice of record to RecordOf. The records are plain character arrays that live as long as the
 * program, so the pointers handed out need no release. GetInstallPath reads the registry through
 * the key-type-1 record.
 */
#include "checks/state/KeyDriverConfig.h"

#include <windows.h>

#include "checks/state/KeyTypeState.h"
#include "checks/state/MiddlewareNames.h"
#include "framework/RegKey.h"

// Fields no part of the program reads (flags, portal address, tag, code) stay zero.
const KeyDriverConfig g_driverConfigQP = {{},
                                          "",
                                          "SOFTWARE\\ROVEL\\NVQ-KEY_KDWRXP",
                                          "",
                                          "",
                                          ZKEY_P11_LIBRARY,
                                          "QPUKClient",
                                          "D518F530-FF29-4979-A15A-B1A4DA137F6B",
                                          30};

// The values are matched to the fields of KeyDriverConfig by position, so a field added or moved
// there must be followed in each filled record.
const KeyDriverConfig g_driverConfigQKey = {{},
                                            "",
                                            "SOFTWARE\\ROVEL\\NVQ-KEY_MVBK",
                                            "",
                                            "",
                                            QKEY_P11_LIBRARY,
                                            "Rovel-FF1F2331-C46E-43e4-9A64-414B1C6A58D9_MVBK",
                                            "60D40029-49CC-4f4c-9F77-FCE496935A94",
                                            90};

// DriverConfigFor also gives this record to READER_AUX_LIBRARY, whatever the key type.
const KeyDriverConfig g_driverConfig480Auto = {{},
                                               "",
                                               "SOFTWARE\\Brivane\\KS480Auto_MVBK",
                                               "",
                                               "",
                                               AUTO480_AUX_LIBRARY,
                                               "KS480Auto_DD6D9719-CB81-4842-8E94-76214ABF023F_MVBK",
                                               "443EF302-D8A9-49f4-A8B2-0B3BAA1F342D",
                                               90};

// Present but empty: a reader of key type 13 gets a valid pointer whose texts are "" and whose
// warning period is 0 days, so a null test alone does not show that a name exists.
const KeyDriverConfig g_driverConfigZKey = {};

namespace {

const KeyDriverConfig* RecordOf(int nKeyType)
{
    switch (nKeyType) {
    case KEYTYPE_QP:
        return &g_driverConfigQP;
    case KEYTYPE_480AUTO:
        return &g_driverConfig480Auto;
    case KEYTYPE_QKEY:
        return &g_driverConfigQKey;
    case KEYTYPE_ZKEY:
        return &g_driverConfigZKey;
    default:
        return nullptr;
    }
}

} // namespace

// The same key type can give different answers: type 1 yields its record for
// READER_DRIVER_INSTALLED but null for READER_CERT_MONITOR and READER_P11_LIBRARY. Callers must
// therefore test for null even when the key type is known.
const KeyDriverConfig* DriverConfigFor(DriverConfigReader reader, int nKeyType)
{
    switch (reader) {
    case READER_ONLINE_UPDATE:
    case READER_DRIVER_INSTALLED:
        return RecordOf(nKeyType);
    case READER_CERT_MONITOR:
    case READER_CERT_VALIDITY:
        return nKeyType == KEYTYPE_QP ? nullptr : RecordOf(nKeyType);
    case READER_P11_LIBRARY:
        return (nKeyType == KEYTYPE_QKEY || nKeyType == KEYTYPE_ZKEY) ? RecordOf(nKeyType) : nullptr;
    case READER_AUX_LIBRARY:
        return &g_driverConfig480Auto;
    }
    return nullptr;
}

// Uses the key-type-1 product key whatever the current key type is. The value is read into a local
// text first, so a failed read cannot disturb strPath.
void GetInstallPath(CString& strPath)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, g_driverConfigQP.szProductKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return;
    CString text;
    if (key.QueryText("Path", text, 260) == ERROR_SUCCESS)
        strPath = text;
}
