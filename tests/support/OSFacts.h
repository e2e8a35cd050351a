// Operating-system facts records as the system would answer them, for the decisions
// that work on facts (identification, descriptions, the probes' judgements).
#pragma once

#include <windows.h>

#include <cstring>

#include "checks/system/OSVersion.h"

namespace testing_support {

const WORD kX86 = 0, kIa64 = 6, kX64 = 9;

// An NT-family system that answers the extended version query.
inline OSFacts Nt(DWORD major, DWORD minor, DWORD build, const char* sp, BYTE productType, WORD suite = 0,
                  WORD arch = kX86, DWORD productInfo = 0)
{
    OSFacts f;
    f.bExtendedQueryOk = true;
    f.vi.dwOSVersionInfoSize = sizeof(f.vi);
    f.vi.dwMajorVersion = major;
    f.vi.dwMinorVersion = minor;
    f.vi.dwBuildNumber = build;
    f.vi.dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::strncpy(f.vi.szCSDVersion, sp, sizeof(f.vi.szCSDVersion) - 1);
    f.vi.wProductType = productType;
    f.vi.wSuiteMask = suite;
    f.wArchitecture = arch;
    f.bHasNativeSystemInfo = true;
    if (major >= 6) {
        f.bHasProductInfo = true;
        f.bProductInfoOk = f.bProductInfo60Ok = true;
        f.dwProductType = f.dwProductType60 = productInfo;
    }
    return f;
}

// Windows 95, 98 or Me: only the plain version query works.
inline OSFacts Win9x(DWORD minor, DWORD build, const char* sp)
{
    OSFacts f;
    f.bExtendedQueryOk = false; // the extended record is refused there
    f.bPlainQueryOk = true;
    f.vi.dwMajorVersion = 4;
    f.vi.dwMinorVersion = minor;
    f.vi.dwBuildNumber = build;
    f.vi.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    std::strncpy(f.vi.szCSDVersion, sp, sizeof(f.vi.szCSDVersion) - 1);
    return f;
}

} // namespace testing_support
