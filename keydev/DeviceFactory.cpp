// The device class of each device type. One row per type that has a class, grouped by
// transport; a row whose maker is still null builds nothing yet (its class has not been
// written), and a type without a row never has a class.
#include "keydev/DeviceFactory.h"

#include "keydev/ComDevice.h"
#include "keydev/HidCryptDevice.h"
#include "keydev/HidDevice.h"
#include "keydev/HidFeatureDevice.h"
#include "keydev/HidOverlappedDevice.h"
#include "keydev/HidSecureDevice.h"
#include "keydev/NetDevice.h"
#include "keydev/PcscDevice.h"
#include "keydev/PcscPipeDevice.h"
#include "keydev/Port.h"
#include "keydev/QwDllDevice.h"
#include "keydev/ScsiDes3Device.h"
#include "keydev/ScsiDevice.h"
#include "keydev/ScsiDirectDevice.h"
#include "keydev/ScsiFramedDevice.h"
#include "keydev/ScsiRsaDevice.h"
#include "keydev/ScsiSecureDevice.h"

namespace keydev {

namespace {

typedef std::unique_ptr<CKeyDevice> (*DeviceMaker)(const wchar_t* path, const DeviceParts& parts);

struct DeviceRow {
    int type;
    DeviceMaker make;
};

const wchar_t kKeyManagerLibraryTail[] = L"\\Quillwright\\Quillwright Bank CSP v3.3\\qwkmgr.dll";

template <class T> std::unique_ptr<CKeyDevice> MakePlain(const wchar_t* path, const DeviceParts& parts)
{
    return std::unique_ptr<CKeyDevice>(new T(path, *parts.io));
}

// The classes that set up a session key.
template <class T> std::unique_ptr<CKeyDevice> MakeKeyed(const wchar_t* path, const DeviceParts& parts)
{
    return std::unique_ptr<CKeyDevice>(new T(path, *parts.io, *parts.material));
}

std::unique_ptr<CKeyDevice> MakeKeyManagerDevice(const wchar_t* path, const DeviceParts& parts)
{
    const std::wstring library = parts.keyManagerLibrary ? parts.keyManagerLibrary : KeyManagerLibraryPath();
    return std::unique_ptr<CKeyDevice>(new CQwDllDevice(path, library.c_str()));
}

// The classes with a transport of their own, built from the path alone.
template <class T> std::unique_ptr<CKeyDevice> MakeFromPath(const wchar_t* path, const DeviceParts&)
{
    return std::unique_ptr<CKeyDevice>(new T(path));
}

// The PC/SC classes reach the card through the smart-card service the library has now.
template <class T> std::unique_ptr<CKeyDevice> MakeReaderDevice(const wchar_t* path, const DeviceParts&)
{
    return std::unique_ptr<CKeyDevice>(new T(path, CurrentWinScard()));
}

std::unique_ptr<CKeyDevice> MakePcscSecure(const wchar_t* path, const DeviceParts& parts)
{
    return std::unique_ptr<CKeyDevice>(new CPcscSecureDevice(path, CurrentWinScard(), *parts.material));
}

// The HID classes, over the parts' HID calls.
template <class T> std::unique_ptr<CKeyDevice> MakeHid(const wchar_t* path, const DeviceParts& parts)
{
    return std::unique_ptr<CKeyDevice>(new T(path, HidIoOf(parts)));
}

template <class T> std::unique_ptr<CKeyDevice> MakeKeyedHid(const wchar_t* path, const DeviceParts& parts)
{
    return std::unique_ptr<CKeyDevice>(new T(path, HidIoOf(parts), *parts.material));
}

const DeviceRow kDevices[] = {
    // SCSI pass-through on the virtual CD-ROM (or disk).
    {1, MakePlain<CScsiDevice>},
    {5, MakePlain<CScsiDevice>},
    {18, MakePlain<CScsiDevice>},
    {21, MakePlain<CScsiDevice>},
    {44, MakePlain<CScsiDevice>},
    {6, MakeKeyed<CScsiSecureDevice>},
    {8, MakeKeyed<CScsiRsaDevice>},
    {13, MakeKeyed<CScsiSecureDeviceEx13>},
    {14, MakeKeyed<CScsiSecureDeviceEx14>},
    {20, MakeKeyed<CScsiSecureDeviceEx20>},
    {22, MakeKeyed<CScsiDes3Device>},
    {23, MakeKeyed<CScsiSecureDevice23>},
    {24, MakeKeyed<CScsiSecureDevice23>},
    {27, MakeKeyed<CScsiSecureDeviceEx27>},
    {40, MakeKeyed<CScsiSecureDeviceEx40>},
    {43, MakeKeyed<CScsiSecureDeviceEx43>},
    {45, MakeKeyed<CScsiSecureDeviceEx45>},

    // SCSI with command blocks of their own: direct pass-through, framed.
    {17, MakePlain<CScsiDirectDevice>},
    {35, MakePlain<CScsiFramedDevice>},

    // The other key maker's key-manager library (KeyManagerLibraryPath).
    {7, MakeKeyManagerDevice},

    // PC/SC readers.
    {2, MakeReaderDevice<CPcscDevice>},
    {25, MakeReaderDevice<CPcscDevice>},
    {31, MakeReaderDevice<CPcscDevice>},
    {34, MakeReaderDevice<CPcscDevice>},
    {42, MakeReaderDevice<CPcscDevice>},
    {10, MakeReaderDevice<CPcscPipeDevice>},
    {15, MakeReaderDevice<CPcscDeviceEx>},
    {37, MakePcscSecure},

    // HID.
    {3, MakeHid<CHidDevice>},
    {39, MakeHid<CHidDevice>},
    {9, MakeHid<CHidFeatureDevice>},
    {19, MakeHid<CHidFeatureDevice>},
    {11, MakeKeyedHid<CHidCryptDevice>},
    {16, MakeHid<CHidOverlappedDevice>},
    {36, MakeKeyedHid<CHidSecureDevice>},

    // Serial port.
    {26, MakeFromPath<CComDevice>},

    // TCP: the networked key and the raw key.
    {29, MakeFromPath<CNetDevice>},
    {38, MakeFromPath<CNetRawDevice>},
};

} // namespace

DeviceParts SystemDeviceParts()
{
    return DeviceParts{&SystemDeviceIo(), &EditionKeyMaterial(), nullptr, &SystemHidIo()};
}

IHidIo& HidIoOf(const DeviceParts& parts)
{
    return parts.hid ? *parts.hid : SystemHidIo();
}

std::unique_ptr<CKeyDevice> CreateDeviceByType(int type, const wchar_t* path)
{
    return CreateDeviceByType(type, path, SystemDeviceParts());
}

std::unique_ptr<CKeyDevice> CreateDeviceByType(int type, const wchar_t* path, const DeviceParts& parts)
{
    if (!path || !parts.io || !parts.material)
        return nullptr;
    for (const DeviceRow& row : kDevices) {
        if (row.type == type)
            return row.make ? row.make(path, parts) : nullptr;
    }
    return nullptr;
}

std::wstring KeyManagerLibraryPath()
{
    const std::wstring system = port::SystemDirectory();
    return system.empty() ? std::wstring() : system + kKeyManagerLibraryTail;
}

} // namespace keydev
