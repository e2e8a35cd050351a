// The operating-system calls through which the HID device classes and the HID finder
// reach a key: opening the device path in the mode each class needs, writing and reading
// reports with overlapped I/O (a transfer that goes on, its wait, its cancellation and
// its result), and the report calls of hid.dll, which is loaded from the system folder.
// It extends IDeviceIo, so the open that a HID class leaves to CKeyDevice goes through
// the same object: a test replaces this one seam and the classes reach nothing else.
//
// The calls keep the system's conventions: false on failure with the thread's last
// error set (port::LastErrorCode), ERROR_IO_PENDING meaning a transfer that goes on.
#pragma once

#include <cstdint>

#include "keydev/DeviceFinder.h"
#include "keydev/DeviceIo.h"

namespace keydev {

const uint32_t kErrorIoPending = 997;        // ERROR_IO_PENDING
const uint32_t kErrorOperationAborted = 995; // ERROR_OPERATION_ABORTED
const uint32_t kErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION

enum class HidAccess { Read, Write, ReadWrite };
enum class HidShare { None, ReadWrite };

// HIDD_ATTRIBUTES without its size field.
struct HidAttributes {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t versionNumber;
};

// An overlapped-I/O record with its manual-reset event; one transfer at a time uses it.
typedef void* HidRecord;

enum class HidWait { Signalled, TimedOut, Failed };

class IHidIo : public IDeviceIo {
  public:
    // CreateFileW, open-existing, with FILE_FLAG_OVERLAPPED when overlapped; NoDevice()
    // when it fails. CloseDevice closes what it opens.
    virtual DeviceHandle OpenHid(const wchar_t* path, HidAccess access, HidShare share, bool overlapped) = 0;

    // A record whose event starts in the given state; null when none can be made.
    virtual HidRecord NewRecord(bool signalled) = 0;
    // Only once its transfer has ended.
    virtual void FreeRecord(HidRecord record) = 0;
    // WriteFile / ReadFile with the record (null on a handle opened without overlapping).
    // Starting a transfer resets the record's event; its end sets it.
    virtual bool WriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, HidRecord record,
                             uint32_t* written) = 0;
    virtual bool ReadReports(DeviceHandle device, uint8_t* buffer, uint32_t size, HidRecord record,
                             uint32_t* read) = 0;
    // WaitForSingleObject on the record's event.
    virtual HidWait WaitRecord(HidRecord record, uint32_t ms) = 0;
    // CancelIo: the calling thread's transfers on the handle.
    virtual bool CancelTransfers(DeviceHandle device) = 0;
    // GetOverlappedResult; with wait, it returns once the transfer has ended.
    virtual bool TransferResult(DeviceHandle device, HidRecord record, bool wait, uint32_t* bytes) = 0;

    // hid.dll: HidD_FlushQueue, HidD_SetNumInputBuffers, HidD_GetFeature,
    // HidD_SetFeature (report id in byte 0), HidD_GetAttributes, HidD_GetHidGuid.
    virtual bool FlushQueue(DeviceHandle device) = 0;
    virtual bool SetNumInputBuffers(DeviceHandle device, uint32_t count) = 0;
    virtual bool GetFeature(DeviceHandle device, uint8_t* report, uint32_t size) = 0;
    virtual bool SetFeature(DeviceHandle device, const uint8_t* report, uint32_t size) = 0;
    virtual bool GetAttributes(DeviceHandle device, HidAttributes* attributes) = 0;
    virtual bool HidGuid(DeviceGuid* guid) = 0;

    // A millisecond clock that wraps (GetTickCount); deadlines take differences of it.
    virtual uint32_t NowMs() = 0;

  protected:
    ~IHidIo() = default;
};

// The real calls; stateless, alive for the whole process.
IHidIo& SystemHidIo();

} // namespace keydev
