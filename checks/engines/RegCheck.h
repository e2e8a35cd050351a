// The registry check engine: a table of RegCheckItem records is handed to
// CheckRegItems, which opens each key in the 32-bit registry view, reads each value,
// compares it with the expected one, logs the first thing that is wrong and says
// whether the whole table is good.
//
// The records are constant. The one thing a run leaves behind is the value type the
// registry last reported for a record (dwReportedType): a later run asks for as many
// bytes as that type needs, so a DWORD record that met a longer text once reads and
// compares the text next time. It is a single atomic word per record; read buffers
// belong to the run.
#pragma once

#include <windows.h>

#include <atomic>

#include "framework/String.h"

// Predefined root keys as the tables store them.
enum : DWORD {
    REGROOT_CLASSES_ROOT = 0x80000000,
    REGROOT_CURRENT_USER = 0x80000001,
    REGROOT_LOCAL_MACHINE = 0x80000002,
};

// dwReportedType before the registry has reported anything for the record.
constexpr DWORD kRegTypeNotReported = 0xFFFFFFFF;

// Values are read into this many bytes (4 for a DWORD); a longer value fails.
constexpr DWORD kRegValueBytes = 260;

struct RegCheckItem {
    DWORD hRoot;             // REGROOT_*; 0 in the first record marks an empty table
    const char* szKey;       // below the root
    DWORD dwValueType;       // REG_SZ, REG_BINARY or REG_DWORD, as the table expects it
    const char* szValueName; // empty: only the key has to exist
    const char* abExpected;  // REG_SZ: the text; REG_BINARY: cbExpected bytes
    DWORD cbExpected;        // REG_BINARY: the number of bytes compared
    DWORD dwExpected;        // REG_DWORD: the number
    BYTE bCompare;           // 1: compared; anything else: only has to be readable
    BYTE bComposedPath;      // 1: the expected text is composed for the key type
    const char* szDescription;
    mutable std::atomic<DWORD> dwReportedType{kRegTypeNotReported};
};

constexpr RegCheckItem RegKeyOnly(DWORD hRoot, const char* szKey)
{
    return RegCheckItem{hRoot, szKey, REG_SZ, "", "", 0, 0, 0, 0, ""};
}

constexpr RegCheckItem RegText(DWORD hRoot, const char* szKey, const char* szName, const char* szExpected)
{
    return RegCheckItem{hRoot, szKey, REG_SZ, szName, szExpected, 0, 0, 1, 0, ""};
}

// A REG_SZ value compared with the text composed for the current key type.
constexpr RegCheckItem RegComposedText(DWORD hRoot, const char* szKey, const char* szName)
{
    return RegCheckItem{hRoot, szKey, REG_SZ, szName, "", 0, 0, 1, 1, ""};
}

constexpr RegCheckItem RegDword(DWORD hRoot, const char* szKey, const char* szName, DWORD dwExpected)
{
    return RegCheckItem{hRoot, szKey, REG_DWORD, szName, "", 0, dwExpected, 1, 0, ""};
}

constexpr RegCheckItem RegBinary(DWORD hRoot, const char* szKey, const char* szName, const char* pBytes,
                                 DWORD cb)
{
    return RegCheckItem{hRoot, szKey, REG_BINARY, szName, pBytes, cb, 0, 1, 0, ""};
}

// The predefined key of a REGROOT_* value; null for any other value.
HKEY RegRootKey(DWORD hRoot);

// "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"; empty for others.
const char* RegRootName(DWORD hRoot);

// The key type's CSP library name ("\qptxscsp.dll" for 1, the profile's for 11 to
// 13, "\NoKey" for -1, else empty). An "Image Path" whose expected text is this name
// is compared with the system folder in front of it.
CString RegLibraryName(int nKeyType);

// The expected text of a composed-path record for the key type, given the
// program-files folder [PF] and the system folder [SYS].
CString RegComposedExpectedText(int nKeyType, const CString& strExpected, const CString& strProgramFiles,
                                const CString& strSystem);

// 1: every one of the first nCount records passes, the table is empty (first root 0)
// or nCount <= 0. 0: a record failed; it was logged and the records after it were not
// looked at.
int CheckRegItems(const RegCheckItem* pItems, int nCount);
