// The host build has no serial ports: none opens.
#include "keydev/SerialPort.h"

#include <cerrno>

namespace keydev {
namespace serial {

// The code goes to *error, which may be null, and errno is left alone.
PortHandle OpenPort(const wchar_t*, uint32_t* error)
{
    if (error)
        *error = ENODEV;
    return NoPort();
}

void ClosePort(PortHandle) {}

void SetLine(PortHandle, uint32_t) {}

void SetQueues(PortHandle, uint32_t, uint32_t) {}

bool SetTimeouts(PortHandle, const PortTimeouts&)
{
    return false;
}

void RaiseDtr(PortHandle) {}

void Flush(PortHandle) {}

void PurgeQueues(PortHandle) {}

// The count is not written, so a caller must test the result before using it.
bool QueuedInput(PortHandle, uint32_t*)
{
    return false;
}

// Unlike in OpenPort, both output pointers must be valid.
bool Write(PortHandle, const uint8_t*, uint32_t, uint32_t* written, uint32_t* error)
{
    *written = 0;
    *error = ENODEV;
    return false;
}

// Gives no error code, just a count of zero with the failure.
bool Read(PortHandle, uint8_t*, uint32_t, uint32_t* got)
{
    *got = 0;
    return false;
}

} // namespace serial
} // namespace keydev
