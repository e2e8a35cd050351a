// A window's registration for device notifications, undone when the holder goes or is
// given another one.
#pragma once

#include <windows.h>

class CDeviceNotification {
  public:
    CDeviceNotification() = default;
    ~CDeviceNotification() { Unregister(); }
    CDeviceNotification(const CDeviceNotification&) = delete;
    CDeviceNotification& operator=(const CDeviceNotification&) = delete;

    // False when the system refused the registration (nothing is held then).
    bool Register(HWND hWnd, void* pFilter)
    {
        Unregister();
        m_h = RegisterDeviceNotificationA(hWnd, pFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return m_h != nullptr;
    }
    void Unregister()
    {
        if (m_h)
            UnregisterDeviceNotification(m_h);
        m_h = nullptr;
    }
    bool IsRegistered() const { return m_h != nullptr; }

  private:
    HDEVNOTIFY m_h = nullptr;
};
