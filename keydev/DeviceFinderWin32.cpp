// The walk over the present device interfaces of a finder's class, shared by the CD-ROM,
// disk and HID finders.
#include "keydev/DeviceFinder.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "keydev/DeviceRegistry.h"

namespace keydev {

namespace {

static_assert(sizeof(DeviceGuid) == sizeof(GUID), "DeviceGuid has GUID's layout");

// The device list, destroyed on every way out of the walk.
class CDeviceInfoList {
  public:
    explicit CDeviceInfoList(HDEVINFO list) : m_list(list) {}
    ~CDeviceInfoList()
    {
        if (m_list != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_list);
    }
    CDeviceInfoList(const CDeviceInfoList&) = delete;
    CDeviceInfoList& operator=(const CDeviceInfoList&) = delete;

    HDEVINFO Get() const { return m_list; }
    bool IsValid() const { return m_list != INVALID_HANDLE_VALUE; }

  private:
    HDEVINFO m_list;
};

} // namespace

int CDeviceFinder::Enumerate()
{
    GUID guid;
    std::memcpy(&guid, &Guid(), sizeof(guid));
    CDeviceInfoList list(
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!list.IsValid())
        return 1;

    // Zero-filled, with room for a terminator behind the largest record accepted.
    std::vector<DWORD> buffer((kInterfaceDetailMaxBytes + sizeof(wchar_t) + sizeof(DWORD) - 1) /
                              sizeof(DWORD));
    for (DWORD member = 0; member < kInterfaceWalkMaxMembers; ++member) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(list.Get(), nullptr, &guid, member, &data))
            break;
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(list.Get(), &data, nullptr, 0, &needed, nullptr);
        if (needed > kInterfaceDetailMaxBytes)
            break;
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(list.Get(), &data, detail, needed, nullptr, nullptr))
            continue;
        const std::wstring path(detail->DevicePath);
        if (Match(path))
            AddFoundPath(path);
    }
    return 0;
}

} // namespace keydev
