// The serial-port calls of the serial key's transport. The port is a synchronous handle:
// every read and write ends inside its call, bounded by the port's time-outs, so no I/O
// record outlives the call that made it. SerialPortWin32.cpp is the product's; the host
// build has no ports (keydev/host/SerialPortHost.cpp).
#pragma once

#include <cstdint>

namespace keydev {
namespace serial {

typedef void* PortHandle;
inline PortHandle NoPort()
{
    return reinterpret_cast<PortHandle>(static_cast<intptr_t>(-1)); // INVALID_HANDLE_VALUE
}

// COMMTIMEOUTS, in milliseconds.
struct PortTimeouts {
    uint32_t readInterval;
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};

// CreateFileW for reading and writing, sharing both, open-existing, no flags. NoPort()
// and the system's error code in *error when it fails.
PortHandle OpenPort(const wchar_t* path, uint32_t* error);
void ClosePort(PortHandle port);
// The port's settings with this baud rate, 8 data bits, no parity, one stop bit and
// binary mode, everything else kept; nothing is changed when they cannot be read.
void SetLine(PortHandle port, uint32_t baudRate);
void SetQueues(PortHandle port, uint32_t inputBytes, uint32_t outputBytes);
bool SetTimeouts(PortHandle port, const PortTimeouts& timeouts);
void RaiseDtr(PortHandle port);
void Flush(PortHandle port);
// Aborts and clears the input side, then the output side.
void PurgeQueues(PortHandle port);
// The bytes in the input queue; false when the port's state cannot be read.
bool QueuedInput(PortHandle port, uint32_t* bytes);
// One write: true and the bytes taken, or false. *error is the system's error code after
// the call, 0 when there was none (a write that only timed out took fewer bytes).
bool Write(PortHandle port, const uint8_t* data, uint32_t n, uint32_t* written, uint32_t* error);
// One read of at most n bytes: true and the bytes read (0 when none came in time).
bool Read(PortHandle port, uint8_t* buffer, uint32_t n, uint32_t* got);

} // namespace serial
} // namespace keydev
