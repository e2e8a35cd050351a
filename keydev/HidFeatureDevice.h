// A HID key that takes commands and gives replies as feature reports (types 9 and 19):
// reports A set and got one at a time on one handle of the device. The key answers a
// reply of more data with just 61 xx, which the device follows itself with GET RESPONSE
// (Le xx, 00 staying 00) until a reply of another kind comes, within a bounded number of
// rounds. Feature requests are control transfers the system bounds; the polling of a key
// that has no reply ready has the deadlines of HidReport.h.
#pragma once

#include "keydev/HidIo.h"
#include "keydev/HidReport.h"
#include "keydev/KeyDevice.h"

namespace keydev {

class CHidFeatureDevice : public CKeyDevice {
  public:
    explicit CHidFeatureDevice(const wchar_t* path, IHidIo& io = SystemHidIo());
    ~CHidFeatureDevice() override;

    // Closes an open feature handle first; opens the path for reading and writing:
    // 0 or CKR_DEVICE_ERROR. The inherited device handle stays closed.
    uint32_t Open() override;
    // Always 0.
    uint32_t Close() override;
    // The time-out is not used. A feature request that fails gives CKR_DEVICE_ERROR.
    uint32_t SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                       uint32_t timeoutMs) override;

  private:
    // One command and its reply, without GET RESPONSE.
    uint32_t Exchange(const uint8_t* cmd, uint32_t cmdLen, CHidReplyAssembler& reply);

    IHidIo& m_hid;
    DeviceHandle m_feature;
};

} // namespace keydev
