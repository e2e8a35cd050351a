// A device-information list of the device-installation services, destroyed on every
// path. SetupDiGetClassDevs returns INVALID_HANDLE_VALUE when it has none.
#pragma once

#include <windows.h>

#include <setupapi.h>

class CDeviceInfoList {
  public:
    explicit CDeviceInfoList(HDEVINFO h) : m_h(h) {}
    ~CDeviceInfoList()
    {
        if (IsValid())
            SetupDiDestroyDeviceInfoList(m_h);
    }
    CDeviceInfoList(const CDeviceInfoList&) = delete;
    CDeviceInfoList& operator=(const CDeviceInfoList&) = delete;

    HDEVINFO Get() const { return m_h; }
    bool IsValid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    explicit operator bool() const { return IsValid(); }

  private:
    HDEVINFO m_h;
};
