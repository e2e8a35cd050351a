// Operating-system identification. The decisions work on a facts record, so every
// Windows version can be tested here; CollectOSFacts is the thin collector.
#pragma once

#include <windows.h>

#include "framework/String.h"

enum OSId {
    OS_UNKNOWN = 0,
    OS_WIN32S = 1,
    OS_NT4 = 2,
    OS_WIN95 = 3,
    OS_WIN95_OSR2 = 4,
    OS_WIN98 = 5,
    OS_WIN98_SE = 6,
    OS_WINME = 7,
    OS_WIN2000 = 8,
    OS_WINXP = 9,
    OS_WIN2003 = 10,
    OS_VISTA = 11,
    OS_WIN7 = 12, // Windows 7 and everything after it
};

// What the system answers, as the identification needs it.
struct OSFacts {
    bool bExtendedQueryOk = false; // version query with the extended record
    bool bPlainQueryOk = false;    // the fallback query with the plain record
    OSVERSIONINFOEXA vi = {};
    bool bHasProductInfo = false;  // kernel32 exports GetProductInfo
    bool bProductInfoOk = false;   // GetProductInfo(major, minor, 0, 0) succeeded
    DWORD dwProductType = 0;       // ... and its answer
    bool bProductInfo60Ok = false; // GetProductInfo(6, 0, 0, 0)
    DWORD dwProductType60 = 0;
    bool bHasNativeSystemInfo = false;
    WORD wArchitecture = 0; // native where known, else emulated
    int nServerR2 = 0;      // GetSystemMetrics(SM_SERVERR2)
    bool bProductOptionsRead = false;
    CString strProductOptionsType; // "ProductType" of ...\Control\ProductOptions
};

OSFacts CollectOSFacts();

class OSVersion {
  public:
    OSVersion();
    explicit OSVersion(const OSFacts& facts);
    virtual ~OSVersion() = default;

    void DetectVersion();

    OSVERSIONINFOEXA m_osvi = {};
    bool m_bExtended = false;
    bool m_bValid = false;
    int m_nOSId = OS_UNKNOWN;
    CString m_strName;
    CString m_strVersion;

  private:
    void Build(const OSFacts& facts);
    OSFacts m_facts;
};

extern OSVersion g_osVersion;

// Long description with edition and bitness into a 260-byte buffer that the caller
// zeroed; 1 when written, 0 when declined (the buffer is left as it was).
int GetOSDisplayString(char* pszOS);
int GetOSDisplayString(const OSFacts& facts, char* pszOS);

// The operating-system text that the pages show.
CString GetOSNameString();
CString GetOSNameString(const OSFacts& facts);
