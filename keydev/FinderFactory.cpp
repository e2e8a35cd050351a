// The finder of each device type. One row per type that has a finder, grouped by the
// kind of device; a row whose maker is still null finds nothing yet (its finder class
// has not been written), and a type without a row never has a finder.
#include "keydev/DeviceFinder.h"

#include "keydev/BtSerialFinder.h"
#include "keydev/DeviceFactory.h"
#include "keydev/HidDeviceFinder.h"
#include "keydev/NetDevice.h"
#include "keydev/ReaderFinder.h"

namespace keydev {

namespace {

typedef std::unique_ptr<CDeviceFinder> (*FinderMaker)(int type, const std::wstring& address);

struct FinderRow {
    int type;
    FinderMaker make;
};

std::unique_ptr<CDeviceFinder> MakeCdromFinder(int type, const std::wstring&)
{
    return std::unique_ptr<CDeviceFinder>(new CCdromFinder(HardwareIdRow(type)));
}

std::unique_ptr<CDeviceFinder> MakeDiskFinder(int type, const std::wstring&)
{
    return std::unique_ptr<CDeviceFinder>(new CDiskFinder(HardwareIdRow(type)));
}

// The Ports class walk, for the Bluetooth vendor and product id of the serial key.
std::unique_ptr<CDeviceFinder> MakeBtSerialFinder(int, const std::wstring&)
{
    return std::unique_ptr<CDeviceFinder>(
        new CBtSerialFinder(kBtSerialVendorId, kBtSerialProductId, ActivePortsClass()));
}

std::unique_ptr<CDeviceFinder> MakeNetFinder(int, const std::wstring& address)
{
    return std::unique_ptr<CDeviceFinder>(new CNetDeviceFinder(address));
}

std::unique_ptr<CDeviceFinder> MakeRawKeyFinder(int, const std::wstring&)
{
    return std::unique_ptr<CDeviceFinder>(new CNetDeviceFinder(kRawKeyAddress));
}

std::unique_ptr<CDeviceFinder> MakeReaderFinder(int type, const std::wstring&)
{
    return CreateReaderFinder(type);
}

// The HID interface walk, for the vendor and product id of the type's keys.
std::unique_ptr<CDeviceFinder> MakeHidFinder(int type, const std::wstring&)
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!HidIdsOfType(type, &vendorId, &productId))
        return nullptr;
    return std::unique_ptr<CDeviceFinder>(
        new CHidDeviceFinder(vendorId, productId, HidIoOf(CurrentDeviceParts())));
}

const FinderRow kFinders[] = {
    // Virtual CD-ROM drives and the disk, by the hardware-id row of the type.
    {1, MakeCdromFinder},
    {4, MakeCdromFinder},
    {5, MakeCdromFinder},
    {6, MakeCdromFinder},
    {8, MakeCdromFinder},
    {18, MakeCdromFinder},
    {20, MakeCdromFinder},
    {21, MakeCdromFinder},
    {22, MakeCdromFinder},
    {23, MakeCdromFinder},
    {24, MakeCdromFinder},
    {27, MakeCdromFinder},
    {30, MakeCdromFinder},
    {35, MakeCdromFinder},
    {40, MakeCdromFinder},
    {43, MakeCdromFinder},
    {45, MakeCdromFinder},
    {44, MakeDiskFinder},

    // PC/SC readers, by the card's answer to a SELECT or by its ATR.
    {2, MakeReaderFinder},
    {15, MakeReaderFinder},
    {25, MakeReaderFinder},
    {31, MakeReaderFinder},
    {32, MakeReaderFinder},
    {33, MakeReaderFinder},
    {34, MakeReaderFinder},
    {37, MakeReaderFinder},
    {42, MakeReaderFinder},

    // HID keys, by vendor and product id.
    {3, MakeHidFinder},
    {9, MakeHidFinder},
    {11, MakeHidFinder},
    {19, MakeHidFinder},
    {36, MakeHidFinder},
    {39, MakeHidFinder},

    // The Bluetooth serial port.
    {26, MakeBtSerialFinder},

    // Networked keys: the configured address, or the raw key's.
    {29, MakeNetFinder},
    {38, MakeRawKeyFinder},
};

} // namespace

std::unique_ptr<CDeviceFinder> CreateFinderByType(int type, std::wstring address)
{
    for (const FinderRow& row : kFinders) {
        if (row.type == type)
            return row.make ? row.make(type, address) : nullptr;
    }
    return nullptr;
}

} // namespace keydev
