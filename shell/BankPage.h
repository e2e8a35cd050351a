// The bank-side page opens in Internet Explorer, outside the program: the embedded
// browser never shows it.
#pragma once

#include "framework/String.h"

// The URL (lower case) contains the address of the bank-side page on a bank web host.
bool IsBankSidePage(const CString& strLowerUrl);

// "<dir>\Internet Explorer\IEXPLORE.EXE"; empty when the folder is unknown.
CString InternetExplorerPath(const CString& strProgramFilesDir);

// The quoted program path, a blank, and the URL in double quotes. A double quote in the
// URL is percent-encoded, so the URL stays one argument.
CString InternetExplorerCommandLine(const CString& strExePath, const CString& strUrl);

// Starts Internet Explorer with the URL (not waited for; a failure is not reported).
void OpenInInternetExplorer(const CString& strUrl);

// Tests only: replaces the process start (null restores CreateProcess). Returns the
// previous one.
using ProcessStarter = bool (*)(const char* pszApplication, const char* pszCommandLine);
ProcessStarter SetProcessStarter(ProcessStarter starter);
