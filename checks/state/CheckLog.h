// The check log beside the program: "----" + text + CR LF per line, flushed at once.
// The application object owns the file; WriteLogFile appends to whichever file the
// application object bound.
#pragma once

#include "framework/File.h"
#include "framework/String.h"

// The program's path with its last three characters replaced by "log".
CString GetLogFilePath();

// Creates or empties the log, read and write, others may read but not write it.
BOOL OpenLogFile(CFile& file, const char* pszPath);

// The application object binds its file and open flag once; WriteLogFile does nothing
// while no file is bound or the flag is false.
void BindLogFile(CFile* pFile, int* pbOpen);

void WriteLogFile(const CString& strText);

// Empties the log when it is open (before each full check).
void TruncateLogFile();
