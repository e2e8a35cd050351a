// The small probes behind the full check's items; three of them also serve the
// environment summary. Each asks the system or a table-driven check engine one
// question and answers with a small number or a text. None reports to the page or
// changes the machine, except ClearSslCache, which clears the browser libraries' SSL
// state. The two that judge the system for the dialog store their verdict in the flag
// handed to them.
//
// The judgements on the facts are functions of their own (UserTypeOfGroup,
// IsSupportedOSId, ...), so they can be tested on any facts; the probes collect.
#pragma once

#include <atomic>

#include "checks/system/ComonCheck.h"
#include "framework/String.h"

// 1 administrator, 2 other user, 3 guest or unknown, 0 a system without user groups.
int GetUserType(CComonCheck& check);
// From the local-group answer (1 with the group, 0 failure, -1 not NT).
int UserTypeOfGroup(int nResult, const char* pszGroup);

// The total free bytes of the drive (not only those the caller may use); 0 on failure.
unsigned long long GetDiskFreeBytes(const char* pszRoot);

// The long operating-system description; bOSSupported tells whether the bank
// supports the system.
CString GetOSDescription(std::atomic<bool>& bOSSupported);
// Windows XP, Vista, 7 and later; not 2000 or Server 2003.
bool IsSupportedOSId(int nOSId);

// "IE " + the browser version, or "unknow"; bIEAbove5 tells whether its major version
// is 6 or more.
CString GetIEVersionText(std::atomic<bool>& bIEAbove5);
// The major version is the text from its fourth character up to the first ".".
bool IsIEAbove5(const CString& strVersionText);
// 6 when the character after "IE " is "6", else 8.
int IEMajorVersionOf(const CString& strVersionText);
int GetIEMajorVersion();

// The connectivity probe passed (the portal answered, or the system says connected).
bool CheckNetwork();

// 1 CD and drive autoplay on, 0 off.
int IsAutoRunEnabled();
// 0 on, 1 off, 2 off on Windows Vista or later.
int CheckAutoRun();

// 1 when the bank's domains are trusted sites, else 0.
int CheckTrustedSites();

// 0 installed and registered, 1 installed but not registered, 2 a file missing.
int CheckSecurityControl();

// 1 when the middleware of the current key type is complete (registration, files,
// certificate monitor), else 0.
int CheckCspFiles();

// 1 when the monitor's autostart value is registered or the key type has none.
int CheckDriverConfig();

// 1 when the middleware's uninstall key exists (or the key type names none).
int CheckDriverInstalled();

// Clears the SSL session caches of the browser libraries; always true.
bool ClearSslCache();
