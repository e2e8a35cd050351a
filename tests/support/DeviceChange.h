// WM_DEVICECHANGE as the system sends it for a CD-ROM interface: no arrival ever comes
// by itself under Wine, so the tests send the notification.
#pragma once

#include <windows.h>

#include <dbt.h>

const GUID kTestCdromInterfaceClass = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The event with a broadcast record of the device type (0: no record at all, lParam 0).
inline LRESULT SendDeviceChange(HWND hWnd, WPARAM event, DWORD dwDeviceType = DBT_DEVTYP_DEVICEINTERFACE)
{
    DEV_BROADCAST_DEVICEINTERFACE_A record = {};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = dwDeviceType;
    record.dbcc_classguid = kTestCdromInterfaceClass;
    return SendMessageA(hWnd, WM_DEVICECHANGE, event,
                        dwDeviceType ? reinterpret_cast<LPARAM>(&record) : static_cast<LPARAM>(0));
}
