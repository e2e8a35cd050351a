// The fixed configuration record of each key type's middleware.
#pragma once

#include "framework/String.h"

struct KeyDriverConfig {
    unsigned char abFlags[13];
    char szTestUrl[260];
    char szProductKey[260]; // below HKEY_LOCAL_MACHINE
    char szTag[260];
    char szCode[260];
    char szLibrary[260];      // middleware library file name
    char szUninstallKey[260]; // below ...\CurrentVersion\Uninstall\ of HKLM
    char szMonitorGuid[260];  // begins the certificate monitor's mutex name
    int nCertWarnDays;        // warn when the certificate expires in fewer days
};

extern const KeyDriverConfig g_driverConfigQP;      // key type 1
extern const KeyDriverConfig g_driverConfigQKey;    // key type 12
extern const KeyDriverConfig g_driverConfig480Auto; // key type 11
extern const KeyDriverConfig g_driverConfigZKey;    // key type 13

// Who looks up a record; each reader knows its own set of key types.
enum DriverConfigReader {
    READER_ONLINE_UPDATE,    // 1, 13, 12, 11
    READER_DRIVER_INSTALLED, // 1, 13, 12, 11
    READER_CERT_MONITOR,     // 13, 12, 11
    READER_CERT_VALIDITY,    // 11, 13, 12
    READER_P11_LIBRARY,      // 13, 12
    READER_AUX_LIBRARY,      // always the key-type-11 record
};

// The record the reader uses for the key type; null when the reader lists no record
// for it.
const KeyDriverConfig* DriverConfigFor(DriverConfigReader reader, int nKeyType);

// The "Path" value of the key-type-1 product key; strPath is left as it was when the
// key or the value is missing.
void GetInstallPath(CString& strPath);
