// A HID key that speaks reports C (type 16) on its one device handle, opened for
// overlapped I/O so that the caller's time-out bounds every wait: each report written
// and each report read must end within it, or the transfer is cancelled and waited for
// and the exchange fails. Its total is one byte wide, so commands and replies are at most
// 255 bytes; the reply's chunks come in order and are appended.
#pragma once

#include "keydev/HidIo.h"
#include "keydev/KeyDevice.h"

namespace keydev {

class CHidOverlappedDevice : public CKeyDevice {
  public:
    explicit CHidOverlappedDevice(const wchar_t* path, IHidIo& io = SystemHidIo());

    // Closes an open handle first; opens the path for reading and writing, overlapped:
    // 0 or CKR_DEVICE_ERROR.
    uint32_t Open() override;
    // timeoutMs bounds each wait. CKR_ARGUMENTS_BAD, with nothing sent, for a null or
    // empty command, a command above 255 bytes, a null reply buffer or length, or a
    // capacity of 0; CKR_DEVICE_ERROR when a transfer fails or does not end in time.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

  private:
    IHidIo& m_hid;
};

} // namespace keydev
