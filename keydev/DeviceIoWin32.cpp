/*
 * Passes each device call straight on to Win32, through one object without data members that
 * SystemDeviceIo hands to every caller.
 */
#include "keydev/DeviceIo.h"

#include <type_traits>

#include <windows.h>

namespace keydev {

namespace {

class CSystemDeviceIo : public IDeviceIo {
  public:
    DeviceHandle OpenDevice(const wchar_t* path) override
    {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    void CloseDevice(DeviceHandle device) override { CloseHandle(device); }

    bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override
    {
        // With no overlapped structure DeviceIoControl must be given a place for the byte count,
        // so a local takes it and returned may be null.
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(device, code, in, inSize, out, outSize, &bytes, nullptr);
        if (returned)
            *returned = bytes;
        return ok != FALSE;
    }

    // Without the leading :: this would call itself without end.
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

static_assert(std::is_trivially_destructible<CSystemDeviceIo>::value, "nothing to tear down at exit");

} // namespace

IDeviceIo& SystemDeviceIo()
{
    static CSystemDeviceIo io;
    return io;
}

} // namespace keydev
