/*
 * Keeps one device object per found index and passes commands to it. A scan fills the list of
 * found paths, ConnectDevice creates or reuses the object for an index and opens it, and
 * TrasmitData and DisconnectDev use only an object that already exists. These entry points take
 * the library lock for the whole call and turn standard exceptions into return values. The helpers
 * AcquireDevice, GetDeviceAt and CurrentDeviceParts take no lock and leave that to their caller.
 */
#include "keydev/DeviceApi.h"

#include <exception>

#include "keydev/DebugLog.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"
#include "keydev/FuncTrace.h"

namespace keydev {

namespace {

const uint8_t kPaddingByte = 0x66;
const char kSendLabel[] = "Send:";
const char kTrimmedReplyLabel[] = "\r\nRecv:";

// Changed only under the library's lock.
bool g_useTestParts = false;
DeviceParts g_testParts = {nullptr, nullptr};

} // namespace

DeviceParts CurrentDeviceParts()
{
    return g_useTestParts ? g_testParts : SystemDeviceParts();
}

// The serial key's type, 26, is not in this list, so EnumDevice does not scan for it.
const int kEnumeratedTypes[3] = {22, 23, 24};

void SetDeviceParts(const DeviceParts* parts)
{
    CCritGuard guard(g_libraryLock);
    g_useTestParts = parts != nullptr;
    g_testParts = parts ? *parts : DeviceParts{nullptr, nullptr};
}

uint32_t ScanDeviceTypes(const int* types, size_t count)
{
    CCritGuard guard(g_libraryLock);
    try {
        ClearFoundDevices();
        uint32_t n = 0;
        // The result is replaced, not added up: the value of the last scan is taken as the total.
        for (size_t i = 0; i < count; ++i)
            n = ScanDeviceType(types[i]);
        // Objects below the new count survive a rescan, even if their index now belongs to another
        // path; AcquireDevice sorts that out. Those above it are destroyed.
        g_deviceObjects.resize(n);
        return n;
    } catch (const std::exception&) {
        // Out of memory half-way: nothing found, and no object left for a stale path.
        ClearFoundDevices();
        g_deviceObjects.clear();
        return 0;
    }
}

CKeyDevice* GetDeviceAt(int index)
{
    // A negative index becomes a huge unsigned one (-1 gives 0xFFFFFFFF) and fails the range test.
    const uint32_t i = static_cast<uint32_t>(index);
    return i < g_deviceObjects.size() ? g_deviceObjects[i].get() : nullptr;
}

CKeyDevice* AcquireDevice(int index)
{
    const uint32_t i = static_cast<uint32_t>(index);
    const wchar_t* path = GetFoundPath(i);
    CKeyDevice* held = GetDeviceAt(index);
    // The same path means the same device, so its object and any open connection are kept.
    if (held && path && held->Path() == path)
        return held;
    if (i >= g_deviceObjects.size())
        return nullptr;
    // The old object goes before its successor is made, so both never exist together. The slot
    // also stays empty if there is no path or the creation throws.
    g_deviceObjects[i].reset();
    if (path)
        g_deviceObjects[i] = CreateDeviceByType(GetFoundType(i), path, CurrentDeviceParts());
    return g_deviceObjects[i].get();
}

int TrimResponsePadding(const uint8_t* resp, uint32_t* respLen)
{
    if (!resp || !respLen)
        return 0;
    // A reply 90 00 66 66 shrinks from 4 bytes to 2; one made only of 66 bytes ends with length 0.
    while (*respLen > 0 && resp[*respLen - 1] == kPaddingByte)
        --*respLen;
    return 1;
}

uint32_t EnumDevice()
{
    return ScanDeviceTypes(kEnumeratedTypes, sizeof(kEnumeratedTypes) / sizeof(kEnumeratedTypes[0]));
}

uint32_t ConnectDevice(int index)
{
    CCritGuard guard(g_libraryLock);
    CFuncTrace trace("ConnectDevice");
    try {
        CKeyDevice* device = AcquireDevice(index);
        if (!device)
            return DEVAPI_E_NO_DEVICE;
        return device->Open();
    } catch (const std::exception&) {
        return CKR_HOST_MEMORY;
    }
}

uint32_t TrasmitData(const uint8_t* cmd, uint32_t cmdLen, uint32_t plainFlag, uint8_t* resp,
                     uint32_t* respLen, int index)
{
    CCritGuard guard(g_libraryLock);
    CFuncTrace trace("TrasmitData");
    try {
        // Does not create an object, so ConnectDevice has to come first for this index.
        CKeyDevice* device = GetDeviceAt(index);
        if (!device)
            return DEVAPI_E_NO_DEVICE;
        // A null reply buffer is refused here, before the command goes out: the key would
        // act on it and the caller could not see the reply.
        if (!cmd || cmdLen == 0 || !resp || !respLen)
            return DEVAPI_E_PARAM;
        LogHexDump(GetPlainLog(), kSendLabel, cmd, cmdLen);
        // Only the low byte of the flag counts: 0x101 is passed on as 1.
        const uint16_t r = device->TransmitApdu(cmd, cmdLen, resp, respLen,
                                                static_cast<int>(plainFlag & 0xFF), kDeviceTimeoutMs);
        // Leaves before the trimming, because the length may now be the size needed rather than
        // the bytes present, and trimming reads resp at that length.
        if (r == APDU_E_BUFFER_TOO_SMALL)
            return r;
        TrimResponsePadding(resp, respLen);
        LogHexDump(GetPlainLog(), kTrimmedReplyLabel, resp, *respLen);
        return r;
    } catch (const std::exception&) {
        return CKR_HOST_MEMORY;
    }
}

uint32_t DisconnectDev(int index)
{
    CCritGuard guard(g_libraryLock);
    CFuncTrace trace("DisconnectDev");
    try {
        CKeyDevice* device = GetDeviceAt(index);
        // Disconnecting an index without an object counts as success. The object itself stays,
        // ready for the next ConnectDevice.
        return device ? device->Close() : 0;
    } catch (const std::exception&) {
        return CKR_HOST_MEMORY;
    }
}

} // namespace keydev
