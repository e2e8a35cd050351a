#include "checks/state/CheckLog.h"

#include <windows.h>

#include <mutex>

#include "framework/WinApp.h"

namespace {
std::mutex g_logLock; // lines from a worker and the window thread's cut never interleave
CFile* g_pLogFile = nullptr;
int* g_pbLogOpen = nullptr;

bool LogIsOpen()
{
    return g_pLogFile && g_pbLogOpen && *g_pbLogOpen && g_pLogFile->IsOpen();
}
} // namespace

CString GetLogFilePath()
{
    const CString s = GetAppFilePath();
    if (s.GetLength() < 3)
        return CString();
    return s.Left(s.GetLength() - 3) + "log";
}

BOOL OpenLogFile(CFile& file, const char* pszPath)
{
    if (!pszPath || !*pszPath)
        return FALSE;
    return file.Open(pszPath, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite);
}

void BindLogFile(CFile* pFile, int* pbOpen)
{
    std::lock_guard<std::mutex> hold(g_logLock);
    g_pLogFile = pFile;
    g_pbLogOpen = pbOpen;
}

void WriteLogFile(const CString& strText)
{
    std::lock_guard<std::mutex> hold(g_logLock);
    if (!LogIsOpen())
        return;
    const CString line = CString("----") + strText + "\r\n";
    // A failed write is not reported: the check log is advisory, the check goes on.
    if (g_pLogFile->SeekToEnd() && g_pLogFile->Write(line.GetString(), static_cast<DWORD>(line.GetLength())))
        g_pLogFile->Flush();
}

void TruncateLogFile()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    if (LogIsOpen())
        g_pLogFile->SetLength(0);
}
