/*
 * Carries the serial transport's calls over to the Win32 communications functions on a handle
 * opened without overlapped I/O. The caller opens the port, sets it up, then reads and writes, and
 * closes the handle itself.
 */
#include "keydev/SerialPort.h"

#include <windows.h>

namespace keydev {
namespace serial {

PortHandle OpenPort(const wchar_t* path, uint32_t* error)
{
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    // The code is read straight after CreateFileW, before another system call can replace it;
    // error may be null.
    if (error)
        *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // INVALID_HANDLE_VALUE is the value of NoPort(), so a failure needs no translation.
    return h;
}

void ClosePort(PortHandle port)
{
    CloseHandle(port);
}

void SetLine(PortHandle port, uint32_t baudRate)
{
    DCB dcb = {};
    // GetCommState needs the structure's size filled in. SetCommState then writes the whole DCB
    // back, so the fields not set below must hold the port's current values.
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(port, &dcb))
        return;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    SetCommState(port, &dcb);
}

void SetQueues(PortHandle port, uint32_t inputBytes, uint32_t outputBytes)
{
    SetupComm(port, inputBytes, outputBytes);
}

bool SetTimeouts(PortHandle port, const PortTimeouts& t)
{
    // Positional: the values must stay in the member order of COMMTIMEOUTS.
    COMMTIMEOUTS timeouts = {t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                             t.writeTotalMultiplier, t.writeTotalConstant};
    return SetCommTimeouts(port, &timeouts) != FALSE;
}

void RaiseDtr(PortHandle port)
{
    // Fails where the port has no modem lines (a virtual port); nothing depends on it.
    EscapeCommFunction(port, SETDTR);
}

void Flush(PortHandle port)
{
    FlushFileBuffers(port);
}

void PurgeQueues(PortHandle port)
{
    PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR);
    PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
}

bool QueuedInput(PortHandle port, uint32_t* bytes)
{
    DWORD errors = 0;
    COMSTAT status = {};
    // Fetching the queue count also clears the port's error flags; their values are dropped.
    if (!ClearCommError(port, &errors, &status))
        return false;
    *bytes = status.cbInQue;
    return true;
}

bool Write(PortHandle port, const uint8_t* data, uint32_t n, uint32_t* written, uint32_t* error)
{
    DWORD done = 0;
    // A write that only times out succeeds; the code must not be a stale one.
    SetLastError(0);
    const BOOL ok = WriteFile(port, data, n, &done, nullptr);
    *error = GetLastError();
    *written = done;
    return ok != FALSE;
}

bool Read(PortHandle port, uint8_t* buffer, uint32_t n, uint32_t* got)
{
    DWORD done = 0;
    const BOOL ok = ReadFile(port, buffer, n, &done, nullptr);
    *got = ok ? done : 0;
    return ok != FALSE;
}

} // namespace serial
} // namespace keydev
