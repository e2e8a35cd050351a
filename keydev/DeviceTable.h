// Behind the four calls (DeviceApi.h): the device-object table, indexed like the device
// registry, and the library's lock. The table owns its objects; an entry may be null.
// An object survives DisconnectDev and a new scan that leaves the same path at its index,
// and is replaced when another path comes to stand there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "keydev/CritLock.h"
#include "keydev/DeviceFactory.h"
#include "keydev/KeyDevice.h"

namespace keydev {

extern std::vector<std::unique_ptr<CKeyDevice>> g_deviceObjects;
// Held by each of the four calls for its whole run: the registry, the networked key's
// address and the table change only under it.
extern CCritLock g_libraryLock;

// The types EnumDevice scans, in this order: the keys whose virtual CD-ROM is found by
// its hardware id.
extern const int kEnumeratedTypes[3];

// The scan behind EnumDevice, over any list of types: empties the registry, scans each
// type in order and sizes the table to the count of the last scan (objects beyond it are
// destroyed). Returns that count.
uint32_t ScanDeviceTypes(const int* types, size_t count);

// The entry at index (taken as unsigned), or null outside the table.
CKeyDevice* GetDeviceAt(int index);
// The object for the registered path at index: the one there when it was made for that
// path, else a new one from the factory (null for a type without a class). Null and no
// change for an index outside the table.
CKeyDevice* AcquireDevice(int index);
// Drops trailing 0x66 bytes from the reply length: 0 when either pointer is null, else 1.
int TrimResponsePadding(const uint8_t* resp, uint32_t* respLen);

// What new device objects are built with; null restores the system's. For tests.
void SetDeviceParts(const DeviceParts* parts);

} // namespace keydev
