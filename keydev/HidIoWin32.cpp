// The HID calls of the system. hid.dll is no known system library, so it is not in the
// program's import table: it is loaded once, from the system folder by full path, and
// kept for the rest of the process.
#include "keydev/HidIo.h"

#include <windows.h>

#include <hidsdi.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "keydev/Port.h"

namespace keydev {

namespace {

// The exports are called as __stdcall and return BOOLEAN, a one-byte type, so the wrappers below
// compare with FALSE. FeatureFn serves both HidD_GetFeature and HidD_SetFeature, which take the
// same parameters.
typedef BOOLEAN(__stdcall* FlushQueueFn)(HANDLE);
typedef BOOLEAN(__stdcall* SetNumInputBuffersFn)(HANDLE, ULONG);
typedef BOOLEAN(__stdcall* FeatureFn)(HANDLE, PVOID, ULONG);
typedef BOOLEAN(__stdcall* GetAttributesFn)(HANDLE, PHIDD_ATTRIBUTES);
typedef void(__stdcall* GetHidGuidFn)(LPGUID);

// Entry points found by name. A null member means that the library or that export could not be
// had; each wrapper tests its own member, so one absent export leaves the others usable.
struct HidFunctions {
    FlushQueueFn flushQueue;
    SetNumInputBuffersFn setNumInputBuffers;
    FeatureFn getFeature;
    FeatureFn setFeature;
    GetAttributesFn getAttributes;
    GetHidGuidFn getHidGuid;
};

// The cast is unchecked: Fn has to match the export's real signature, and the compiler cannot
// catch a mismatch.
template <typename Fn> Fn Function(void* module, const char* name)
{
    return reinterpret_cast<Fn>(port::LibraryFunction(module, name));
}

// A failure is not reported here: the table comes back with null members, and each call through it
// then fails by way of Missing().
HidFunctions LoadHid()
{
    HidFunctions f = {};
    const std::wstring system = port::SystemDirectory();
    // With an empty folder name the path would become \hid.dll, the root of the current drive, so
    // loading stops here.
    if (system.empty())
        return f;
    const std::wstring path = system + L"\\hid.dll";
    void* const module = port::LoadLibraryAt(path.c_str());
    if (!module)
        return f;
    f.flushQueue = Function<FlushQueueFn>(module, "HidD_FlushQueue");
    f.setNumInputBuffers = Function<SetNumInputBuffersFn>(module, "HidD_SetNumInputBuffers");
    f.getFeature = Function<FeatureFn>(module, "HidD_GetFeature");
    f.setFeature = Function<FeatureFn>(module, "HidD_SetFeature");
    f.getAttributes = Function<GetAttributesFn>(module, "HidD_GetAttributes");
    f.getHidGuid = Function<GetHidGuidFn>(module, "HidD_GetHidGuid");
    return f;
}

// Loaded on first use; a plain table, so nothing is torn down at exit.
const HidFunctions& Hid()
{
    // Initialised once, even when two threads make the first call together. The outcome stays, so
    // a failed load is not tried again.
    static const HidFunctions functions = LoadHid();
    return functions;
}

// Breaks the build if a member with a destructor is added; the table could then be destroyed
// before the last call that uses it during exit.
static_assert(std::is_trivially_destructible<HidFunctions>::value, "nothing to tear down at exit");

// Sets the last error, so that a caller who reads it after false does not see a leftover from an
// earlier call.
bool Missing()
{
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
}

// What a HidRecord points to. It lives on the heap because the system writes to the OVERLAPPED
// while a transfer runs, so its address must stay fixed until then.
struct Record {
    OVERLAPPED overlapped;
};

// Readies the record for a start, and only for that: it zeroes the fields in which the system
// keeps status and byte count. WaitRecord and TransferResult therefore reach the member directly.
// Null passes through for a synchronous handle.
OVERLAPPED* Overlapped(HidRecord record)
{
    if (!record)
        return nullptr;
    OVERLAPPED* o = &static_cast<Record*>(record)->overlapped;
    // A new transfer starts at the beginning; the event stays.
    o->Internal = 0;
    o->InternalHigh = 0;
    o->Offset = 0;
    o->OffsetHigh = 0;
    return o;
}

// Has no fields: handle and record carry the state of a transfer, so one instance can serve
// several devices.
class CSystemHidIo : public IHidIo {
  public:
    // Opened without FILE_FLAG_OVERLAPPED, so reads and writes on this handle block until they
    // end.
    DeviceHandle OpenDevice(const wchar_t* path) override
    {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    void CloseDevice(DeviceHandle device) override { CloseHandle(device); }

    bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override
    {
        return SystemDeviceIo().Control(device, code, in, inSize, out, outSize, returned);
    }

    // The :: is needed: an unqualified Sleep would find this method and call itself without end.
    void Sleep(uint32_t ms) override { ::Sleep(ms); }

    DeviceHandle OpenHid(const wchar_t* path, HidAccess access, HidShare share, bool overlapped) override
    {
        const DWORD rights = access == HidAccess::Read    ? GENERIC_READ
                             : access == HidAccess::Write ? GENERIC_WRITE
                                                          : GENERIC_READ | GENERIC_WRITE;
        // With None, further opens of the path fail with a sharing violation until this handle is
        // closed.
        const DWORD sharing = share == HidShare::None ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
        return CreateFileW(path, rights, sharing, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    }

    HidRecord NewRecord(bool signalled) override
    {
        // The parentheses zero the OVERLAPPED, and nothrow turns a failed allocation into the null
        // that callers test.
        Record* record = new (std::nothrow) Record();
        if (!record)
            return nullptr;
        // TRUE makes the event manual-reset: it stays set after WaitRecord has seen it. An
        // auto-reset event would be consumed there, and a later TransferResult with wait could
        // block on it.
        record->overlapped.hEvent = CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
        if (!record->overlapped.hEvent) {
            delete record;
            return nullptr;
        }
        return record;
    }

    // Needs a non-null record. The event is closed first, as its handle is stored in the memory
    // freed next.
    void FreeRecord(HidRecord record) override
    {
        Record* r = static_cast<Record*>(record);
        CloseHandle(r->overlapped.hEvent);
        delete r;
    }

    bool WriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, HidRecord record,
                     uint32_t* written) override
    {
        DWORD n = 0;
        // False also covers a transfer that is still going on, with n at 0; its count then comes
        // from TransferResult. The caller reads the last error to tell the cases apart, so no call
        // that could change it may be added after this one.
        const BOOL ok = WriteFile(device, report, size, &n, Overlapped(record));
        *written = n;
        return ok != FALSE;
    }

    bool ReadReports(DeviceHandle device, uint8_t* buffer, uint32_t size, HidRecord record,
                     uint32_t* read) override
    {
        DWORD n = 0;
        // When the read is pending, the system fills the buffer after this method has returned, so
        // the buffer must outlive the transfer and not just the call.
        const BOOL ok = ReadFile(device, buffer, size, &n, Overlapped(record));
        *read = n;
        return ok != FALSE;
    }

    HidWait WaitRecord(HidRecord record, uint32_t ms) override
    {
        switch (WaitForSingleObject(static_cast<Record*>(record)->overlapped.hEvent, ms)) {
        case WAIT_OBJECT_0:
            return HidWait::Signalled;
        case WAIT_TIMEOUT:
            return HidWait::TimedOut;
        default:
            return HidWait::Failed;
        }
    }

    // Only asks for cancellation: buffer and record stay in use until TransferResult with wait has
    // returned.
    bool CancelTransfers(DeviceHandle device) override { return CancelIo(device) != FALSE; }

    bool TransferResult(DeviceHandle device, HidRecord record, bool wait, uint32_t* bytes) override
    {
        DWORD n = 0;
        const BOOL ok =
            GetOverlappedResult(device, &static_cast<Record*>(record)->overlapped, &n, wait ? TRUE : FALSE);
        *bytes = n;
        return ok != FALSE;
    }

    bool FlushQueue(DeviceHandle device) override
    {
        return Hid().flushQueue ? Hid().flushQueue(device) != FALSE : Missing();
    }

    bool SetNumInputBuffers(DeviceHandle device, uint32_t count) override
    {
        return Hid().setNumInputBuffers ? Hid().setNumInputBuffers(device, count) != FALSE : Missing();
    }

    bool GetFeature(DeviceHandle device, uint8_t* report, uint32_t size) override
    {
        return Hid().getFeature ? Hid().getFeature(device, report, size) != FALSE : Missing();
    }

    bool SetFeature(DeviceHandle device, const uint8_t* report, uint32_t size) override
    {
        // The system's declaration takes a writable buffer; it only reads it.
        return Hid().setFeature ? Hid().setFeature(device, const_cast<uint8_t*>(report), size) != FALSE
                                : Missing();
    }

    bool GetAttributes(DeviceHandle device, HidAttributes* attributes) override
    {
        if (!Hid().getAttributes)
            return Missing();
        HIDD_ATTRIBUTES a = {};
        // hid.dll expects the structure's size to be filled in before the call.
        a.Size = sizeof(a);
        // On failure the caller's structure is left untouched.
        if (!Hid().getAttributes(device, &a))
            return false;
        attributes->vendorId = a.VendorID;
        attributes->productId = a.ProductID;
        attributes->versionNumber = a.VersionNumber;
        return true;
    }

    bool HidGuid(DeviceGuid* guid) override
    {
        if (!Hid().getHidGuid)
            return Missing();
        // Guards the memcpy below, but compares sizes only; the order of the fields has to be kept
        // by hand.
        static_assert(sizeof(DeviceGuid) == sizeof(GUID), "DeviceGuid has GUID's layout");
        GUID g = {};
        Hid().getHidGuid(&g);
        std::memcpy(guid, &g, sizeof(g));
        return true;
    }

    // Wraps after 2^32 ms, about 49.7 days, so two readings may be subtracted but not compared by
    // size.
    uint32_t NowMs() override { return GetTickCount(); }
};

// Holds only while the base classes have no virtual destructor, since a virtual one is not
// trivial.
static_assert(std::is_trivially_destructible<CSystemHidIo>::value, "nothing to tear down at exit");

} // namespace

IHidIo& SystemHidIo()
{
    static CSystemHidIo io;
    return io;
}

} // namespace keydev
