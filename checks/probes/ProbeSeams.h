// The facilities behind the full check's probes that a test machine cannot vary or
// that Wine lacks: each one a small replaceable function with the system's call as the
// default. A test replaces one of them; a null argument puts the system's back, and
// each setter returns the one that was in place.
#pragma once

#include <windows.h>

#include "checks/system/ComonCheck.h"
#include "checks/system/OSVersion.h"

// The operating-system facts that the probes' own OSVersion objects are built from
// (CollectOSFacts), so every Windows version can be run here.
using OSFactsSource = OSFacts (*)();
OSFactsSource SetOSFactsSource(OSFactsSource pfnSource);
OSFacts CurrentOSFacts();

// The local group of the desktop user (CComonCheck::GetUserLocalGroup: 1 with the
// name in the 260-byte buffer, 0 on failure, -1 when not NT). Under Wine the group
// functions always answer "Administrators".
using LocalGroupQuery = int (*)(CComonCheck& check, char* pszGroup);
LocalGroupQuery SetLocalGroupQuery(LocalGroupQuery pfnQuery);
int QueryUserLocalGroup(CComonCheck& check, char* pszGroup);

// The disk-space functions of kernel32 by name ("GetDiskFreeSpaceExA",
// "GetDiskFreeSpaceA"); null when the system lacks one.
using DiskSpaceLookup = FARPROC (*)(const char* pszName);
DiskSpaceLookup SetDiskSpaceLookup(DiskSpaceLookup pfnLookup);
FARPROC LookUpDiskSpaceFunction(const char* pszName);

// Key detection (DetectKeyType). Detection never reports the third key family; a test
// that needs it stands in here, and like detection sets g_nKeyType when it finds a key.
using KeyTypeDetection = int (*)();
KeyTypeDetection SetKeyTypeDetection(KeyTypeDetection pfnDetect);
int DetectAttachedKeyType();

// The two URL-cache header calls of the browser's cache, found in wininet. Either may
// be null: the caller then skips it.
using UrlCacheHeaderFn = BOOL(WINAPI*)(DWORD nIdx, LPDWORD lpdwData);
struct UrlCacheHeaderCalls {
    UrlCacheHeaderFn pfnGet = nullptr;       // GetUrlCacheHeaderData
    UrlCacheHeaderFn pfnIncrement = nullptr; // IncrementUrlCacheHeaderData
};
using UrlCacheHeaderLookup = UrlCacheHeaderCalls (*)(HMODULE hWininet);
UrlCacheHeaderLookup SetUrlCacheHeaderLookup(UrlCacheHeaderLookup pfnLookup);
UrlCacheHeaderCalls LookUpUrlCacheHeaderCalls(HMODULE hWininet);

// True when the process runs under Wine (ntdll exports wine_get_version).
bool IsRunningOnWine();

// Tests only: the address the connectivity probe asks (a full URL). Null or empty
// restores the edition's.
void SetNetTestUrl(const char* pszUrl);
CString NetTestUrl();
