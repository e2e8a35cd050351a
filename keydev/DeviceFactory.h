// The device object for a registered key: the class that speaks the transport and the
// secure messaging of the key's device type, built from the key's device path. Nothing is
// opened here; ConnectDevice opens the object later.
#pragma once

#include <memory>
#include <string>

#include "keydev/DeviceFinder.h"
#include "keydev/DeviceIo.h"
#include "keydev/HidIo.h"
#include "keydev/KeyDevice.h"
#include "keydev/KeyMaterial.h"

namespace keydev {

// What the device objects are built with: the device calls of the CD-ROM classes, the
// key material of the session set-ups, the key-manager library, and the HID calls of the
// HID classes and finders. The system's are SystemDeviceIo(), EditionKeyMaterial(), the
// library below the system folder and SystemHidIo(); tests hand in their own.
struct DeviceParts {
    IDeviceIo* io;
    IKeyMaterial* material;
    // The key-manager library of the type-7 class; null: KeyManagerLibraryPath().
    const wchar_t* keyManagerLibrary = nullptr;
    // The HID calls; null: SystemHidIo().
    IHidIo* hid = nullptr;
};

DeviceParts SystemDeviceParts();
// What the next objects and finders are built with: the parts a test set
// (SetDeviceParts, DeviceTable.h), else the system's.
DeviceParts CurrentDeviceParts();
// The HID calls of the parts.
IHidIo& HidIoOf(const DeviceParts& parts);

// A new object for the type and path (copied by the object), or null for a type without
// a device class.
std::unique_ptr<CKeyDevice> CreateDeviceByType(int type, const wchar_t* path);
std::unique_ptr<CKeyDevice> CreateDeviceByType(int type, const wchar_t* path, const DeviceParts& parts);

// The other key maker's key-manager library that the type-7 class drives: below the
// system folder, "\Quillwright\Quillwright Bank CSP v3.3\qwkmgr.dll". Empty when the
// system folder cannot be had.
std::wstring KeyManagerLibraryPath();

} // namespace keydev
