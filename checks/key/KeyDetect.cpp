#include "checks/key/KeyDetect.h"

#include <setupapi.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "checks/key/KeyCdromIo.h"
#include "checks/key/KeyChannel.h"
#include "checks/state/KeyTypeState.h"
#include "checks/system/SecurityAttributes.h"
#include "framework/DeviceInfoList.h"
#include "framework/Handle.h"
#include "framework/MessageBox.h"
#include "framework/MutexLock.h"
#include "keydev/DeviceApi.h"

const KeySignatureEntry g_keySignatureMap[2] = {
    {{0xFE, 0x00, 0x00, 0x91}, KEYTYPE_QKEY},
    {{0x00, 0x00, 0x00, 0x10}, KEYTYPE_480AUTO},
};

namespace {

// GUID_DEVINTERFACE_CDROM
const GUID kCdromInterfaceClass = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

const char kOnlyOneKeyText[] = "仅支持一个USBKey设备进行检测";
const char kHintCaption[] = "提示";

// No device path comes near this; a larger size is not a path.
const DWORD kMaxDetailSize = 64 * 1024;

const uint8_t kFirstGenerationSignature[4] = {0x00, 0x00, 0x00, 0x10};

std::atomic<DWORD> g_dwDeviceMutexWait{kDeviceMutexWaitMs};

const KeyDeviceCalls kLibraryCalls = {keydev::EnumDevice, keydev::ConnectDevice, keydev::TrasmitData,
                                      keydev::DisconnectDev};
std::atomic<const KeyDeviceCalls*> g_pKeyDeviceCalls{nullptr};

const KeyDeviceCalls& KeyDevice()
{
    const KeyDeviceCalls* p = g_pKeyDeviceCalls.load();
    return p ? *p : kLibraryCalls;
}

// The interface's device path; false when its detail cannot be read.
bool ReadInterfacePath(HDEVINFO hList, SP_DEVICE_INTERFACE_DATA& interfaceData, CString& strPath)
{
    DWORD size = 0;
    // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER.
    if (SetupDiGetDeviceInterfaceDetailA(hList, &interfaceData, nullptr, 0, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    const DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    if (size <= pathOffset || size > kMaxDetailSize)
        return false;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer)
        return false;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(hList, &interfaceData, detail, size, nullptr, nullptr))
        return false;
    const char* path = detail->DevicePath;
    const size_t room = size - pathOffset;
    const size_t length = strnlen(path, room);
    if (length == room)
        return false; // not terminated inside the detail
    strPath = CString(path, static_cast<int>(length));
    return true;
}

bool CanOpen(const char* pszPath)
{
    CKeyCdromIo& io = KeyCdromIo();
    HANDLE h = io.Open(pszPath);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return false;
    io.Close(h);
    return true;
}

// The signature for the key type, under the device mutex of the path.
int ReadKeySignatureAs(const char* pszPath, int nType, int& nKeyType)
{
    uint8_t signature[4] = {};
    bool bRead = false;
    {
        CHandle mutex(CreateDeviceMutex(pszPath));
        CMutexLock lock;
        // Without any mutex the read goes on unguarded; a mutex held elsewhere past the
        // bound (a read hanging in the driver, in any process) gives up.
        if (mutex && !lock.Acquire(mutex.Get(), g_dwDeviceMutexWait.load()))
            return -1;
        switch (nType) {
        case KEYTYPE_480AUTO:
            // The first-generation key is known by its path; it is not asked.
            if (std::strstr(pszPath, g_keyCdromIds[1])) {
                std::memcpy(signature, kFirstGenerationSignature, sizeof(signature));
                bRead = true;
            }
            break;
        case KEYTYPE_QKEY:
            bRead = ReadKeySignatureViaCdrom(pszPath, signature) == 0;
            break;
        case KEYTYPE_ZKEY:
            bRead = ReadKeySignatureViaDevice(signature, pszPath) == 0;
            break;
        default:
            break;
        }
    }
    if (!bRead)
        return -1;
    nKeyType = KeyTypeFromSignature(signature);
    return nKeyType != -1 ? 0 : -1;
}

} // namespace

int KeyCdromIdIndex(const char* pszPath)
{
    for (int i = 0; i < 2; ++i) {
        if (std::strstr(pszPath, g_keyCdromIds[i]))
            return i;
    }
    return -1;
}

int KeyTypeFromCdromId(const char* pszId)
{
    if (std::strstr(pszId, "auto"))
        return KEYTYPE_480AUTO;
    if (std::strstr(pszId, "nv_q"))
        return KEYTYPE_QKEY;
    if (std::strstr(pszId, "lumerin_5600"))
        return KEYTYPE_ZKEY;
    return -1;
}

int FindKeyCdrom(CString& strPath, int& nIndex)
{
    CDeviceInfoList list(
        SetupDiGetClassDevsA(&kCdromInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!list)
        return -1;
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof(interfaceData);
        // The end of the list, or any other failure, ends the scan.
        if (!SetupDiEnumDeviceInterfaces(list.Get(), nullptr, &kCdromInterfaceClass, member, &interfaceData))
            return -1;
        CString path;
        if (!ReadInterfacePath(list.Get(), interfaceData, path))
            continue;
        const int index = KeyCdromIdIndex(path);
        // The id is matched before the open; a drive that cannot be opened (an ordinary
        // drive busy elsewhere) is skipped, so it cannot hide a key listed after it.
        if (index < 0 || !CanOpen(path))
            continue;
        strPath = path;
        nIndex = index;
        return 0;
    }
}

int KeyTypeFromSignature(const uint8_t signature[4])
{
    for (const KeySignatureEntry& entry : g_keySignatureMap) {
        if (std::memcmp(entry.signature, signature, sizeof(entry.signature)) == 0)
            return entry.nKeyType;
    }
    return -1;
}

int ReadKeySignature(const char* pszPath, int& nKeyType)
{
    return ReadKeySignatureAs(pszPath, g_nKeyType.load(), nKeyType);
}

int DetectKeyType()
{
    CString path;
    int index = -1;
    if (FindKeyCdrom(path, index) != 0)
        return -1;
    const int type = KeyTypeFromCdromId(g_keyCdromIds[index]);
    if (type == -1)
        return -1;
    g_nKeyType = type;
    // The signature only confirms the find; the type stays the one the path names.
    int signatureType = -1;
    if (ReadKeySignatureAs(path, type, signatureType) != 0)
        return -1;
    return type;
}

int ReadKeySignatureViaDevice(uint8_t signature[4], const char*)
{
    const KeyDeviceCalls& device = KeyDevice();
    const uint32_t count = device.EnumDevice();
    if (count == 0)
        return -1;
    if (count > 1) {
        QAVMessageBox(nullptr, kOnlyOneKeyText, kHintCaption, MB_OK | MB_ICONERROR);
        return -1;
    }
    device.ConnectDevice(0);
    const uint8_t command[5] = {0x80, 0xFC, 0x02, 0x00, 0x04};
    uint8_t reply[8] = {};
    uint32_t replyLength = sizeof(reply);
    // plainFlag 0: secure messaging where the device class has a session.
    const uint32_t result = device.TrasmitData(command, sizeof(command), 0, reply, &replyLength, 0);
    device.DisconnectDev(0);
    if (result != 0)
        return -1;
    std::memcpy(signature, reply, 4); // the status word stays in the reply and is not examined
    return 0;
}

DWORD SetDeviceMutexWait(DWORD dwMilliseconds)
{
    return g_dwDeviceMutexWait.exchange(dwMilliseconds);
}

const KeyDeviceCalls* SetKeyDeviceCalls(const KeyDeviceCalls* pCalls)
{
    return g_pKeyDeviceCalls.exchange(pCalls);
}
