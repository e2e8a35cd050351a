/*
 * Enters CD-ROM devices into the system's own SetupAPI and registry data, so that an ordinary
 * enumeration lists them, and takes them out again. The constructor sweeps by marker before it
 * creates the device set. Add then registers a device, creates its interface and sets the registry
 * value that makes it count as present, noting what the destructor has to undo as it goes.
 * ListedCdromPaths needs no object: it asks the system afresh and so shows real drives beside the
 * test's own.
 */
#include "CdromDevices.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace {

const GUID kCdromInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdromClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const char kDeviceClassesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
// Every instance the tests make carries it, so a sweep finds them.
const char kMarker[] = "CONCIERGETEST";

std::string Upper(std::string s)
{
    // toupper is defined only for EOF and the values of an unsigned char, so a negative char is
    // cast first.
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Asks twice: the first call only reports the needed size, the second fills the buffer. Gives an
// empty string when the second call fails.
std::string InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data)
{
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    // The structure's own size is added to the reported one, so the cbSize write below stays
    // inside the buffer even if the first call left size at 0.
    std::vector<char> buffer(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize is the size of the fixed structure, not of the buffer with the path; SetupAPI refuses
    // other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(buffer.size()), nullptr,
                                          nullptr))
        return std::string();
    return detail->DevicePath;
}

// The interface's key below DeviceClasses: its path with every "\" made "#".
std::string InterfaceKeyName(std::string path)
{
    for (char& c : path) {
        if (c == '\\')
            c = '#';
    }
    return path;
}

// Deletes what lies below the key and then the key itself. Results are ignored and a failed open
// just returns, so a key that is already gone does no harm in the destructor or the sweep.
void DeleteInterfaceKey(const std::string& name)
{
    HKEY classes = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceClassesKey, 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS)
        return;
    RegDeleteTreeA(classes, name.c_str());
    RegDeleteKeyA(classes, name.c_str());
    RegCloseKey(classes);
}

// Removes every device and interface key an earlier run left behind.
void Sweep()
{
    // Without DIGCF_PRESENT the set also holds devices that are registered but not present, as a
    // leftover may be.
    HDEVINFO all = SetupDiGetClassDevsA(&kCdromClass, nullptr, nullptr, 0);
    if (all != INVALID_HANDLE_VALUE) {
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA dev = {};
            dev.cbSize = sizeof(dev);
            if (!SetupDiEnumDeviceInfo(all, i, &dev))
                break;
            // The system may give the id in another case than it was created with, so it is
            // compared in upper case, as the marker is written.
            char id[512] = {};
            if (SetupDiGetDeviceInstanceIdA(all, &dev, id, sizeof(id), nullptr) &&
                Upper(id).find(kMarker) != std::string::npos)
                SetupDiRemoveDevice(all, &dev);
        }
        SetupDiDestroyDeviceInfoList(all);
    }
    HKEY classes = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceClassesKey, 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS)
        return;
    // Names are gathered first and deleted after the loop: deleting a subkey while RegEnumKeyExA
    // counts through them shifts the indexes and would skip some.
    std::vector<std::string> stale;
    char name[512];
    for (DWORD i = 0;; ++i) {
        // The call overwrites length with the name's length, so it is set anew each time;
        // otherwise a longer name after a short one would fail and end the loop early.
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (Upper(name).find(kMarker) != std::string::npos)
            stale.push_back(name);
    }
    RegCloseKey(classes);
    for (const std::string& key : stale)
        DeleteInterfaceKey(key);
}

} // namespace

const char kSecondGenerationHardware[] = "CdRom&Ven_Rovel&Prod_NV_Q-Key&Rev_1.00";
const char kFirstGenerationHardware[] = "CdRom&Ven_UsbKey&Prod_Auto__00000010&Rev_1.00";
const char kOrdinaryDriveHardware[] = "CdRom&Ven_Aardvark&Prod_DVD-RW&Rev_1.00";

CTestCdromDevices::CTestCdromDevices()
{
    // Comes before the set is created, so leftovers are gone before Add makes anything.
    Sweep();
    m_set = SetupDiCreateDeviceInfoList(&kCdromClass, nullptr);
    if (m_set == INVALID_HANDLE_VALUE)
        throw std::runtime_error("SetupDiCreateDeviceInfoList");
}

CTestCdromDevices::~CTestCdromDevices()
{
    // Devices go first, then the interface keys that outlive them. The set is destroyed last
    // because the entries in m_devices are only valid together with it.
    for (SP_DEVINFO_DATA& dev : m_devices)
        SetupDiRemoveDevice(m_set, &dev);
    for (const std::string& key : m_interfaceKeys)
        DeleteInterfaceKey(key);
    SetupDiDestroyDeviceInfoList(m_set);
}

std::string CTestCdromDevices::Add(const std::string& hardwarePart, const std::string& suffix)
{
    // Process 1234 and suffix "A" give "CONCIERGETEST1234A". The process id keeps test programs
    // running at the same time apart; within one process the suffix has to differ. The buffer
    // leaves at least 40 characters for the suffix, and a longer one is cut.
    char instance[64];
    std::snprintf(instance, sizeof(instance), "%s%lu%s", kMarker, GetCurrentProcessId(), suffix.c_str());
    const std::string id = "USBSTOR\\" + hardwarePart + "\\" + instance;
    SP_DEVINFO_DATA dev = {};
    dev.cbSize = sizeof(dev);
    if (!SetupDiCreateDeviceInfoA(m_set, id.c_str(), &kCdromClass, nullptr, nullptr, 0, &dev))
        throw std::runtime_error("SetupDiCreateDeviceInfo " + id);
    if (!SetupDiRegisterDeviceInfo(m_set, &dev, 0, nullptr, nullptr, nullptr))
        throw std::runtime_error("SetupDiRegisterDeviceInfo " + id);
    // Noted before the next step that can throw, so the destructor removes the device even when
    // Add fails further on.
    m_devices.push_back(dev);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    if (!SetupDiCreateDeviceInterfaceA(m_set, &dev, &kCdromInterface, nullptr, 0, &data))
        throw std::runtime_error("SetupDiCreateDeviceInterface " + id);
    const std::string path = InterfacePath(m_set, data);
    if (path.empty())
        throw std::runtime_error("interface path of " + id);
    const std::string keyName = InterfaceKeyName(path);
    // Noted before the Control key is made, for the same reason as the device above.
    m_interfaceKeys.push_back(keyName);
    // Present: the interface is linked.
    const std::string control = std::string(kDeviceClassesKey) + "\\" + keyName + "\\#\\Control";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, control.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("Control key of " + id);
    const DWORD linked = 1;
    const LONG rc =
        RegSetValueExA(key, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof(linked));
    // Closed before rc is looked at, so the throw below does not leak the handle.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("Linked value of " + id);
    return path;
}

std::vector<std::string> ListedCdromPaths()
{
    std::vector<std::string> paths;
    HDEVINFO set =
        SetupDiGetClassDevsA(&kCdromInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // A failed query gives an empty list, which a caller cannot tell from a system without CD-ROM
    // interfaces.
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kCdromInterface, i, &data))
            break;
        // An interface whose path cannot be read still takes its place in the list, as an empty
        // string.
        paths.push_back(InterfacePath(set, data));
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}
