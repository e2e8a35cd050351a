// The operating-system calls through which a device object reaches its key: opening and
// closing the device path, the device control call and the waits between attempts. The
// product uses SystemDeviceIo() (DeviceIoWin32.cpp); tests hand a device object a
// simulated key in its place.
#pragma once

#include <cstdint>

namespace keydev {

typedef void* DeviceHandle;
// INVALID_HANDLE_VALUE.
inline DeviceHandle NoDevice()
{
    return reinterpret_cast<DeviceHandle>(static_cast<intptr_t>(-1));
}

class IDeviceIo {
  public:
    // CreateFileW for reading and writing, sharing both, open-existing, no flags;
    // NoDevice() when it fails.
    virtual DeviceHandle OpenDevice(const wchar_t* path) = 0;
    virtual void CloseDevice(DeviceHandle device) = 0;
    // DeviceIoControl without overlapping; false when it fails, with the thread's last
    // error code set.
    virtual bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* returned) = 0;
    virtual void Sleep(uint32_t ms) = 0;

  protected:
    // Not destroyed through this interface. Kept trivial, so that the system's object is
    // never torn down at exit before the device objects of process-wide tables close.
    ~IDeviceIo() = default;
};

// The real calls; stateless, alive for the whole process.
IDeviceIo& SystemDeviceIo();

} // namespace keydev
