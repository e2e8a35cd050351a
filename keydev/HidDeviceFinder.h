// The finder of the HID keys: it walks the present interfaces of the HID class (the
// class GUID as hid.dll reports it) and registers each device whose USB vendor and
// product id are the finder's own. The device type follows from the pair: each finder
// that the factory builds carries the pair of its own type.
#pragma once

#include <cstdint>
#include <string>

#include "keydev/DeviceFinder.h"
#include "keydev/HidIo.h"

namespace keydev {

class CHidDeviceFinder : public CDeviceFinder {
  public:
    CHidDeviceFinder(uint16_t vendorId, uint16_t productId, IHidIo& io = SystemHidIo());

    // The type of the finder's pair (HidDeviceType).
    DeviceType GetDeviceType() override;
    // 1 when the device at the path (lower-cased) opens for reading and writing and
    // reports the finder's vendor and product id; 0 otherwise, also for a device that
    // does not open (a keyboard, say).
    int Match(const std::wstring& path) override;

    uint16_t VendorId() const { return m_vendorId; }
    uint16_t ProductId() const { return m_productId; }

  private:
    IHidIo& m_io;
    uint16_t m_vendorId;
    uint16_t m_productId;
};

// The device type of a vendor and product id: 3, 9, 11, 19, 36, 39, 16 or 41 for the
// keys' pairs, 4 for any other.
DeviceType HidDeviceType(uint16_t vendorId, uint16_t productId);
// The pair a finder of the type carries (3, 9, 11, 19, 36 and 39); false for any other.
bool HidIdsOfType(int type, uint16_t* vendorId, uint16_t* productId);

} // namespace keydev
