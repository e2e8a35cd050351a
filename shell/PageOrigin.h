// Which documents are the program's own: the pages of its own module, shown through
// the browser's res: scheme. Only they may show inside the program and use its
// external object.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The URL addresses a page of the program's own module: "res://<module path>/..."
// without regard to case, to %-escapes or to the kind of slash.
bool IsOwnPageUrl(const wchar_t* pszUrl);

// A navigation that may show inside the program: one of its own pages, or the empty
// page a frame starts with.
bool IsAllowedNavigation(const wchar_t* pszUrl);

// The document (an HTML document) is one of the program's own pages.
bool IsOwnPageDocument(IDispatch* pDoc);
