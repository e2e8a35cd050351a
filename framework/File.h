// The framework's file object: one Win32 file handle, owned.
#pragma once

#include <windows.h>

class CFile {
  public:
    // Three fields in one value: access in the low two bits, sharing in 0x70, creation in the high
    // flags. Take one access and one sharing value, since combining two can spell a third.
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x2000,
        modeCreate = 0x1000,
    };

    CFile() = default;
    ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Create mode empties an existing file unless modeNoTruncate is given.
    BOOL Open(const char* pszPath, UINT nOpenFlags);
    void Close();
    BOOL IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // The object still owns the handle, so a caller must not close it.
    HANDLE GetHandle() const { return m_hFile; }

    BOOL Write(const void* pData, DWORD nCount);
    DWORD Read(void* pBuffer, DWORD nCount);
    BOOL Flush();
    BOOL SeekToEnd();
    BOOL SeekToBegin();
    BOOL SetLength(ULONGLONG nLength);
    ULONGLONG GetLength() const;

  private:
    // CreateFileA returns this same value on failure, so a failed Open leaves the object closed.
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
};
