// The finder of serial keys over Bluetooth (device type 26): walks the Ports setup class
// for devices that Bluetooth enumerates ("BTHENUM\") with the key's vendor and product
// id, and registers "\\.\" and the port name from each one's friendly name, which ends
// in "(COMn)".
#pragma once

#include <cstdint>
#include <string>

#include "keydev/DeviceFinder.h"
#include "keydev/PortsClass.h"

namespace keydev {

// What the factory gives the type-26 finder.
const uint32_t kBtSerialVendorId = 0x00010039;
const uint32_t kBtSerialProductId = 0x5035;

class CBtSerialFinder : public CDeviceFinder {
  public:
    CBtSerialFinder(uint32_t vendorId, uint32_t productId, IPortsClass& ports);

    // Always 26.
    DeviceType GetDeviceType() override;
    // 0 when the walk ran, 1 when the Ports class list cannot be had. A device whose id,
    // friendly name or port name cannot be had is skipped.
    int Enumerate() override;
    // 1 when the instance id holds "_VID&%08x_PID&%04x" of the finder's ids
    // (case-sensitive).
    int Match(const std::wstring& instanceId) override;
    // 1 when the instance id begins with "BTHENUM\" (case-sensitive).
    virtual int IsBluetoothInstance(const std::wstring& instanceId);

  private:
    std::wstring m_idText;
    IPortsClass* m_ports;
};

// The port name of a friendly name: "COM" and its digits, when the name holds them after
// its start and ends right behind them with ")"; else empty.
std::wstring PortNameOf(const std::wstring& friendlyName);

// The Ports class that the factory's finders walk; null restores the system's. For tests.
void SetPortsClass(IPortsClass* ports);
IPortsClass& ActivePortsClass();

} // namespace keydev
