#include "keydev/DeviceFinder.h"

#include <cstring>

namespace keydev {

namespace {

struct HardwareIdEntry {
    int rowType;
    const wchar_t* id;
    DeviceType registered; // what a finder carrying this id reports
};

// The ids of the key models this build serves, and two the program also knows elsewhere
// (types 1 and 8: the second-generation key, and a prefix of the first-generation key's
// id). The other rows stand for models this build does not serve; their values are
// placeholders of the same form, unique, which no real drive carries.
const HardwareIdEntry kHardwareIds[] = {
    {6, L"cdrom&ven_rovel&prod_placeholder_06&rev_1.00", 6},
    {1, L"cdrom&ven_rovel&prod_nv_q-key&rev_1.00", 6},
    {4, L"cdrom&ven_rovel&prod_placeholder_04&rev_1.00", 13},
    {5, L"cdrom&ven_rovel&prod_placeholder_05&rev_1.00", 5},
    {8, L"cdrom&ven_usbkey&prod_auto", 8},
    {18, L"cdrom&ven_rovel&prod_placeholder_18&rev_1.00", 18},
    {20, L"cdrom&ven_rovel&prod_placeholder_20&rev_1.00", 20},
    {21, L"cdrom&ven_rovel&prod_placeholder_21&rev_1.00", 21},
    {22, L"cdrom&ven_usb&prod_lumerin_5600&rev_1.00", 22},
    {23, L"cdrom&ven_tw&prod_volsk5811auto&rev_1.00", 23},
    {24, L"cdrom&ven_tw&prod_lumerin5811&rev_1.00", 24},
    {27, L"cdrom&ven_rovel&prod_placeholder_27&rev_1.00", 27},
    {35, L"cdrom&ven_rovel&prod_placeholder_35&rev_1.00", 35},
    {40, L"cdrom&ven_rovel&prod_placeholder_40&rev_1.00", 40},
    {43, L"cdrom&ven_rovel&prod_placeholder_43&rev_1.00", 43},
    {44, L"disk&ven_rovel&prod_placeholder_44&rev_1.00", 44},
    {45, L"cdrom&ven_rovel&prod_placeholder_45&rev_1.00", 45},
    {30, L"cdrom&ven_rovel&prod_placeholder_30&rev_1.00", 7},
    {14, L"cdrom&ven_rovel&prod_placeholder_14&rev_1.00", 14},
    {17, L"cdrom&ven_rovel&prod_placeholder_17&rev_1.00", 17},
};

// A CD-ROM finder whose id is in no row.
const DeviceType kUnknownCdromType = 4;

} // namespace

const DeviceGuid kCdromInterfaceGuid = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const DeviceGuid kDiskInterfaceGuid = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

bool operator==(const DeviceGuid& a, const DeviceGuid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

CDeviceFinder::CDeviceFinder() : m_guid() {}

CDeviceFinder::~CDeviceFinder() = default;

const wchar_t* HardwareIdRow(int type)
{
    for (const HardwareIdEntry& row : kHardwareIds) {
        if (row.rowType == type)
            return row.id;
    }
    return nullptr;
}

CCdromFinder::CCdromFinder(const wchar_t* hardwareId) : m_hardwareId(hardwareId ? hardwareId : L"")
{
    SetGuid(kCdromInterfaceGuid);
}

DeviceType CCdromFinder::GetDeviceType()
{
    for (const HardwareIdEntry& row : kHardwareIds) {
        if (m_hardwareId == row.id)
            return row.registered;
    }
    return kUnknownCdromType;
}

int CCdromFinder::Match(const std::wstring& path)
{
    // Every path holds the empty text; a finder without an id is no finder of anything.
    if (m_hardwareId.empty() || m_hardwareId.size() > path.size())
        return 0;
    return path.find(m_hardwareId) != std::wstring::npos ? 1 : 0;
}

CDiskFinder::CDiskFinder(const wchar_t* hardwareId) : CCdromFinder(hardwareId)
{
    SetGuid(kDiskInterfaceGuid);
}

} // namespace keydev
