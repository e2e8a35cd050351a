#include "keydev/HidDeviceFinder.h"

namespace keydev {

namespace {

// The USB ids of the HID keys. The values are placeholders of the project (in the
// range no vendor is given); a bank's build sets the key makers' ids.
const uint16_t kMakerVendor = 0xFFF1;
const uint16_t kSecondVendor = 0xFFF2;
const uint16_t kThirdVendor = 0xFFF3;
const uint16_t kFourthVendor = 0xFFF4;
const uint16_t kProductOfType3 = 0x0003; // the maker's plain key; also the second vendor's

struct HidPair {
    uint16_t vendorId;
    uint16_t productId;
    DeviceType type;
};

// Two of the maker's products are keys of type 11; its finder carries the first.
const HidPair kPairs[] = {
    {kMakerVendor, 0x0009, 9},  {kMakerVendor, 0x0019, 19},  {kMakerVendor, 0x0036, 36},
    {kMakerVendor, 0x0011, 11}, {kMakerVendor, 0x0111, 11},  {kSecondVendor, kProductOfType3, 39},
    {kThirdVendor, 0x0016, 16}, {kFourthVendor, 0x0041, 41},
};

const DeviceType kMakersOtherKeys = 3;
const DeviceType kUnknownHidType = 4;

std::wstring LowerAscii(std::wstring s)
{
    for (wchar_t& c : s) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return s;
}

} // namespace

DeviceType HidDeviceType(uint16_t vendorId, uint16_t productId)
{
    for (const HidPair& pair : kPairs) {
        if (pair.vendorId == vendorId && pair.productId == productId)
            return pair.type;
    }
    return vendorId == kMakerVendor ? kMakersOtherKeys : kUnknownHidType;
}

bool HidIdsOfType(int type, uint16_t* vendorId, uint16_t* productId)
{
    if (type == kMakersOtherKeys) {
        *vendorId = kMakerVendor;
        *productId = kProductOfType3;
        return true;
    }
    // No finder looks for types 16 and 41.
    if (type == 16 || type == 41)
        return false;
    for (const HidPair& pair : kPairs) {
        if (pair.type == type) {
            *vendorId = pair.vendorId;
            *productId = pair.productId;
            return true;
        }
    }
    return false;
}

CHidDeviceFinder::CHidDeviceFinder(uint16_t vendorId, uint16_t productId, IHidIo& io)
    : m_io(io), m_vendorId(vendorId), m_productId(productId)
{
    DeviceGuid guid = {};
    if (m_io.HidGuid(&guid))
        SetGuid(guid);
}

DeviceType CHidDeviceFinder::GetDeviceType()
{
    return HidDeviceType(m_vendorId, m_productId);
}

int CHidDeviceFinder::Match(const std::wstring& path)
{
    const std::wstring lower = LowerAscii(path);
    const DeviceHandle device = m_io.OpenHid(lower.c_str(), HidAccess::ReadWrite, HidShare::ReadWrite, false);
    if (device == NoDevice())
        return 0;
    HidAttributes attributes = {};
    const bool read = m_io.GetAttributes(device, &attributes);
    m_io.CloseDevice(device);
    return read && attributes.vendorId == m_vendorId && attributes.productId == m_productId ? 1 : 0;
}

} // namespace keydev
