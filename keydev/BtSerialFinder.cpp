/*
 * Turns the present Bluetooth serial ports into device paths for the finder's base class.
 * Enumerate filters the list by instance id, takes the port name out of the friendly name with
 * PortNameOf and adds the path. The ports class is held by pointer and must outlive the finder; a
 * later SetPortsClass does not change a finder already made.
 */
#include "keydev/BtSerialFinder.h"

#include <cwchar>

#include "keydev/CodePage.h"
#include "keydev/DebugLog.h"
#include "keydev/DeviceRegistry.h"
#include "keydev/DeviceTable.h"

namespace keydev {

namespace {

const DeviceType kBtSerialType = 26;
const wchar_t kBluetoothEnumerator[] = L"BTHENUM\\";
const wchar_t kPortPrefix[] = L"COM";
const wchar_t kDevicePrefix[] = L"\\\\.\\";
// COM1 to COM256 need at most three digits.
const size_t kPortDigitsMax = 3;

// Changed only under the library's lock.
IPortsClass* g_testPorts = nullptr;

} // namespace

CBtSerialFinder::CBtSerialFinder(uint32_t vendorId, uint32_t productId, IPortsClass& ports) : m_ports(&ports)
{
    wchar_t text[32];
    // The factory's ids give "_VID&00010039_PID&5035", 22 characters. Even a product id of eight
    // digits needs only 26 and the terminator, so the buffer suffices.
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"_VID&%08x_PID&%04x", vendorId, productId);
    m_idText = text;
}

DeviceType CBtSerialFinder::GetDeviceType()
{
    return kBtSerialType;
}

int CBtSerialFinder::IsBluetoothInstance(const std::wstring& instanceId)
{
    // An id shorter than the prefix simply compares unequal.
    return instanceId.compare(0, std::wcslen(kBluetoothEnumerator), kBluetoothEnumerator) == 0 ? 1 : 0;
}

int CBtSerialFinder::Match(const std::wstring& instanceId)
{
    return instanceId.find(m_idText) != std::wstring::npos ? 1 : 0;
}

int CBtSerialFinder::Enumerate()
{
    const std::unique_ptr<IPortsList> list = m_ports->OpenPresent();
    if (!list)
        return 1;
    for (uint32_t i = 0; list->HasMember(i); ++i) {
        std::wstring id;
        if (!list->InstanceId(i, &id) || !IsBluetoothInstance(id) || !Match(id))
            continue;
        std::wstring name;
        if (!list->FriendlyName(i, &name))
            continue;
        // Logged before the port name is checked, so a device with an unusable name still shows up
        // in the log.
        LogWrite(GetPlainLog(), WideToMultiByte(name, kCodePageAnsi).c_str());
        const std::wstring port = PortNameOf(name);
        if (!port.empty())
            AddFoundPath(kDevicePrefix + port);
    }
    return 0;
}

std::wstring PortNameOf(const std::wstring& friendlyName)
{
    // In "Link (COM12)" the size is 12 and "COM" is at 6, which leaves 12 - 1 - 9 = 2 digits and
    // the port "COM12". The final ")" lies behind "COM", so the subtraction below cannot wrap.
    const size_t at = friendlyName.find(kPortPrefix);
    if (at == std::wstring::npos || at == 0 || friendlyName.back() != L')')
        return std::wstring();
    // The name becomes a device path: only a port number may follow "COM".
    const size_t digits = friendlyName.size() - 1 - (at + std::wcslen(kPortPrefix));
    if (digits == 0 || digits > kPortDigitsMax)
        return std::wstring();
    const std::wstring port = friendlyName.substr(at, friendlyName.size() - 1 - at);
    // The length test alone would let "COM1x" through.
    for (size_t i = std::wcslen(kPortPrefix); i < port.size(); ++i) {
        if (port[i] < L'0' || port[i] > L'9')
            return std::wstring();
    }
    return port;
}

void SetPortsClass(IPortsClass* ports)
{
    CCritGuard guard(g_libraryLock);
    g_testPorts = ports;
}

IPortsClass& ActivePortsClass()
{
    return g_testPorts ? *g_testPorts : SystemPortsClass();
}

} // namespace keydev
