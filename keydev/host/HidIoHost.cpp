// The host build has no HID devices: nothing opens and every call fails. Tests and
// fuzzers give the HID classes and the finder their own IHidIo.
#include "keydev/HidIo.h"

#include <cerrno>
#include <type_traits>

namespace keydev {

namespace {

// Holds no state. Calls that return a handle, record or bool go through Fail and set errno;
// WaitRecord reports its failure by the return value alone.
class CHostHidIo : public IHidIo {
  public:
    DeviceHandle OpenDevice(const wchar_t*) override { return Fail(NoDevice()); }
    void CloseDevice(DeviceHandle) override {}
    bool Control(DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t* returned) override
    {
        // The count may be null here, while WriteReport, ReadReports and TransferResult store
        // theirs unconditionally and need a valid pointer.
        if (returned)
            *returned = 0;
        return Fail(false);
    }
    void Sleep(uint32_t) override {}
    DeviceHandle OpenHid(const wchar_t*, HidAccess, HidShare, bool) override { return Fail(NoDevice()); }
    // The cast makes Fail's T a HidRecord; a bare nullptr would deduce std::nullptr_t.
    HidRecord NewRecord(bool) override { return Fail(static_cast<HidRecord>(nullptr)); }
    void FreeRecord(HidRecord) override {}
    bool WriteReport(DeviceHandle, const uint8_t*, uint32_t, HidRecord, uint32_t* written) override
    {
        *written = 0;
        return Fail(false);
    }
    bool ReadReports(DeviceHandle, uint8_t*, uint32_t, HidRecord, uint32_t* read) override
    {
        *read = 0;
        return Fail(false);
    }
    HidWait WaitRecord(HidRecord, uint32_t) override { return HidWait::Failed; }
    bool CancelTransfers(DeviceHandle) override { return Fail(false); }
    bool TransferResult(DeviceHandle, HidRecord, bool, uint32_t* bytes) override
    {
        *bytes = 0;
        return Fail(false);
    }
    bool FlushQueue(DeviceHandle) override { return Fail(false); }
    bool SetNumInputBuffers(DeviceHandle, uint32_t) override { return Fail(false); }
    bool GetFeature(DeviceHandle, uint8_t*, uint32_t) override { return Fail(false); }
    bool SetFeature(DeviceHandle, const uint8_t*, uint32_t) override { return Fail(false); }
    bool GetAttributes(DeviceHandle, HidAttributes*) override { return Fail(false); }
    bool HidGuid(DeviceGuid*) override { return Fail(false); }
    // The clock stands still, and Sleep does not move it, so a deadline measured with NowMs never
    // comes closer.
    uint32_t NowMs() override { return 0; }

  private:
    // Passes the failure value through after setting errno, which is where the host's
    // port::LastErrorCode looks, so a caller reads ENODEV as the last error.
    template <typename T> static T Fail(T value)
    {
        errno = ENODEV;
        return value;
    }
};

static_assert(std::is_trivially_destructible<CHostHidIo>::value, "nothing to tear down at exit");

} // namespace

IHidIo& SystemHidIo()
{
    // Built on the first call and shared by all callers; without members there is nothing for
    // threads to race on.
    static CHostHidIo io;
    return io;
}

} // namespace keydev
