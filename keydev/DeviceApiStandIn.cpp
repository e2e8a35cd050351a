// Until the device registry and classes exist, the interface finds no key.
#include "keydev/DeviceApi.h"

namespace keydev {

uint32_t EnumDevice()
{
    return 0;
}
uint32_t ConnectDevice(int)
{
    return DEVAPI_E_NO_DEVICE;
}
uint32_t TrasmitData(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t*, int)
{
    return DEVAPI_E_NO_DEVICE;
}
uint32_t DisconnectDev(int)
{
    return 0;
}

} // namespace keydev
