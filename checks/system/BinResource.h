// Embedded packages: resources of type "BIN" in the program's own module.
#pragma once

#include <windows.h>

// Writes the resource of type "BIN" with that id to the path, replacing a file there.
// False when the module has no such resource (no file is created then), or when the
// file cannot be created or written.
bool ExtractBinResource(WORD nId, const char* pszPath);
