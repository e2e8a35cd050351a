/*
 * Wraps the Win32 file calls around one owned handle, with Open translating the class's flags into
 * CreateFileA arguments. The other operations check IsOpen first, so on a closed object they fail
 * or return 0 instead of passing on an invalid handle.
 */
#include "File.h"

BOOL CFile::Open(const char* pszPath, UINT nOpenFlags)
{
    Close();
    DWORD access = GENERIC_READ;
    switch (nOpenFlags & 3) {
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    case modeReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        break;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The sharing bits are compared as one value, not tested singly, because shareDenyRead (0x30)
    // contains the bits of both shareExclusive and shareDenyWrite. No sharing flag means the same
    // as shareDenyNone.
    switch (nOpenFlags & 0x70) {
    case shareExclusive:
        share = 0;
        break;
    case shareDenyWrite:
        share = FILE_SHARE_READ;
        break;
    case shareDenyRead:
        share = FILE_SHARE_WRITE;
        break;
    default:
        break;
    }
    DWORD disposition = OPEN_EXISTING;
    // Flags 0x1021 give write access, FILE_SHARE_READ and CREATE_ALWAYS; adding 0x2000 changes the
    // last to OPEN_ALWAYS.
    if (nOpenFlags & modeCreate)
        disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    m_hFile = CreateFileA(pszPath, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

void CFile::Close()
{
    if (IsOpen()) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

BOOL CFile::Write(const void* pData, DWORD nCount)
{
    DWORD written = 0;
    // A partial write counts as failure.
    return IsOpen() && WriteFile(m_hFile, pData, nCount, &written, nullptr) && written == nCount;
}

DWORD CFile::Read(void* pBuffer, DWORD nCount)
{
    DWORD got = 0;
    if (!IsOpen() || !ReadFile(m_hFile, pBuffer, nCount, &got, nullptr))
        return 0;
    // 0 can mean end of file, a failed read or a closed file.
    return got;
}

BOOL CFile::Flush()
{
    return IsOpen() && FlushFileBuffers(m_hFile);
}

BOOL CFile::SeekToEnd()
{
    LARGE_INTEGER zero = {};
    return IsOpen() && SetFilePointerEx(m_hFile, zero, nullptr, FILE_END);
}

BOOL CFile::SeekToBegin()
{
    LARGE_INTEGER zero = {};
    return IsOpen() && SetFilePointerEx(m_hFile, zero, nullptr, FILE_BEGIN);
}

BOOL CFile::SetLength(ULONGLONG nLength)
{
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(nLength);
    // SetEndOfFile cuts or extends at the current position, so the file pointer is left at
    // nLength.
    return IsOpen() && SetFilePointerEx(m_hFile, pos, nullptr, FILE_BEGIN) && SetEndOfFile(m_hFile);
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size = {};
    if (!IsOpen() || !GetFileSizeEx(m_hFile, &size))
        return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}
