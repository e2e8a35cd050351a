// The raw calls of the key's CD-ROM channel: opening an interface path, the pass-through
// control call, closing, the last error and the waits between attempts. Production goes
// to Win32; a test puts a simulated key behind them, since no key answers under Wine.
// The key device library has transports of its own; this seam serves checks/ only.
#pragma once

#include <windows.h>

class CKeyCdromIo {
  public:
    virtual ~CKeyCdromIo() = default;
    // Read and write access, sharing read and write, an existing device;
    // INVALID_HANDLE_VALUE on failure.
    virtual HANDLE Open(const char* pszPath) = 0;
    virtual BOOL Control(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD nInSize, void* pOut, DWORD nOutSize,
                         DWORD* pnReturned) = 0;
    virtual void Close(HANDLE hDevice) = 0;
    virtual DWORD LastError() = 0;
    virtual void Sleep(DWORD dwMilliseconds) = 0;
};

// The calls in force: the Win32 ones unless a test has set others.
CKeyCdromIo& KeyCdromIo();

// Tests only: null restores the Win32 calls. Returns the previous ones (null for Win32).
CKeyCdromIo* SetKeyCdromIo(CKeyCdromIo* pIo);
