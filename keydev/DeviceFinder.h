// Device finders: each discovers the present devices of one kind and registers the path
// of every one that belongs to it (DeviceRegistry.h); the scan then asks it which device
// type those paths have. Device types are plain numbers from 1 to 45 that select a finder
// (CreateFinderByType) and a device class (CreateDeviceByType).
//
// The keys that present a virtual CD-ROM (or a disk) are told apart by the hardware id
// in their device interface path, a fixed text per key model: one row per type below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace keydev {

typedef int32_t DeviceType;

// GUID's layout, so the core needs no Windows header.
struct DeviceGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

bool operator==(const DeviceGuid& a, const DeviceGuid& b);

// GUID_DEVINTERFACE_CDROM {53F56308-B6BF-11D0-94F2-00A0C91EFB8B}
extern const DeviceGuid kCdromInterfaceGuid;
// GUID_DEVINTERFACE_DISK {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
extern const DeviceGuid kDiskInterfaceGuid;

// Bounds of the device-interface walk: members examined, and the size of one member's
// detail record.
const uint32_t kInterfaceWalkMaxMembers = 128;
const uint32_t kInterfaceDetailMaxBytes = 4096;

class CDeviceFinder {
  public:
    CDeviceFinder(const CDeviceFinder&) = delete;
    CDeviceFinder& operator=(const CDeviceFinder&) = delete;
    virtual ~CDeviceFinder();

    // The type of the paths this finder registers.
    virtual DeviceType GetDeviceType() = 0;
    // Walks the present interfaces of the finder's class (at most kInterfaceWalkMaxMembers)
    // and registers each path that Match accepts: 0 when the walk ran, 1 when the device
    // list could not be had. A member whose details cannot be read is skipped; one whose
    // detail record is larger than kInterfaceDetailMaxBytes ends the walk.
    virtual int Enumerate();
    // Nonzero when the device path belongs to this finder.
    virtual int Match(const std::wstring& path) = 0;

    void SetGuid(const DeviceGuid& guid) { m_guid = guid; }
    const DeviceGuid& Guid() const { return m_guid; }

  protected:
    CDeviceFinder();

  private:
    DeviceGuid m_guid;
};

// The keys' virtual CD-ROM drives, by hardware id.
class CCdromFinder : public CDeviceFinder {
  public:
    // A null id leaves it empty, which matches nothing.
    explicit CCdromFinder(const wchar_t* hardwareId);

    // By the hardware-id rows: the row's registered type; 4 for an id of no row.
    DeviceType GetDeviceType() override;
    // 1 when the id occurs in the path, compared exactly: Windows writes the ids of USB
    // storage in lower case in its interface paths.
    int Match(const std::wstring& path) override;

    const std::wstring& HardwareId() const { return m_hardwareId; }

  private:
    std::wstring m_hardwareId;
};

// The same for a key that presents a disk.
class CDiskFinder : public CCdromFinder {
  public:
    explicit CDiskFinder(const wchar_t* hardwareId);
};

// The hardware id of the row of a type, or null when the type has no row. Besides the
// rows of the CD-ROM and disk finders there are two rows (of types 14 and 17) that only
// GetDeviceType knows.
const wchar_t* HardwareIdRow(int type);

// A new finder for the type, or null for a type without one. address is the networked
// key's address, which only the networked-key finders use.
std::unique_ptr<CDeviceFinder> CreateFinderByType(int type, std::wstring address);

} // namespace keydev
