// The host build has no devices: nothing opens, every control call fails, and a wait
// returns at once. Tests and fuzzers give the device objects their own IDeviceIo.
#include "keydev/DeviceIo.h"

#include <cerrno>
#include <type_traits>

namespace keydev {

namespace {

class CHostDeviceIo : public IDeviceIo {
  public:
    DeviceHandle OpenDevice(const wchar_t*) override
    {
        errno = ENODEV;
        return NoDevice();
    }
    void CloseDevice(DeviceHandle) override {}
    bool Control(DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t* returned) override
    {
        if (returned)
            *returned = 0;
        errno = ENODEV;
        return false;
    }
    void Sleep(uint32_t) override {}
};

static_assert(std::is_trivially_destructible<CHostDeviceIo>::value, "nothing to tear down at exit");

} // namespace

IDeviceIo& SystemDeviceIo()
{
    static CHostDeviceIo io;
    return io;
}

} // namespace keydev
