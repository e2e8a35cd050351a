// The program's own version, as its version resource gives it.
#pragma once

#include "framework/String.h"

// The four product-version numbers of the program file, "%d.%d.%d.%d"; empty when the
// file carries no version information.
CString GetAppFileVersion();
CString GetFileProductVersion(const char* pszPath);
