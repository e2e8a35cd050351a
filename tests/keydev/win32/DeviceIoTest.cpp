// The real device calls behind the device objects: opening a path that is missing, the
// sharing of an open device, a control call that the object does not understand, and
// the request layout against the system's own SCSI_PASS_THROUGH.
#include <windows.h>

#include <ntddscsi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "keydev/ScsiDevice.h"
#include "keydev/ScsiExchange.h"
#include "support/TestFiles.h"

using keydev::CKR_DEVICE_ERROR;
using keydev::CScsiDevice;

namespace {

// Checked while compiling, so a wrong control code or offset stops the build before any request is
// sent.
static_assert(keydev::kIoctlScsiPassThrough == IOCTL_SCSI_PASS_THROUGH, "control code");
// The system's structure holds a pointer-sized DataBufferOffset, so its size and the offsets after
// that field differ in a 64-bit build. These checks hold for the 32-bit layout.
static_assert(keydev::kSptHeaderSize == sizeof(SCSI_PASS_THROUGH), "header size on a 32-bit system");
static_assert(keydev::kSptTargetId == offsetof(SCSI_PASS_THROUGH, TargetId), "TargetId");
static_assert(keydev::kSptCdbLength == offsetof(SCSI_PASS_THROUGH, CdbLength), "CdbLength");
static_assert(keydev::kSptSenseInfoLength == offsetof(SCSI_PASS_THROUGH, SenseInfoLength), "SenseInfoLength");
static_assert(keydev::kSptDataIn == offsetof(SCSI_PASS_THROUGH, DataIn), "DataIn");
// Padding shows here: DataIn is the single byte at offset 8, and the 4-byte transfer length is
// aligned to offset 12, not 9.
static_assert(keydev::kSptTransferLength == offsetof(SCSI_PASS_THROUGH, DataTransferLength),
              "DataTransferLength");
static_assert(keydev::kSptTimeOut == offsetof(SCSI_PASS_THROUGH, TimeOutValue), "TimeOutValue");
static_assert(keydev::kSptDataOffset == offsetof(SCSI_PASS_THROUGH, DataBufferOffset), "DataBufferOffset");
static_assert(keydev::kSptSenseOffset == offsetof(SCSI_PASS_THROUGH, SenseInfoOffset), "SenseInfoOffset");
static_assert(keydev::kSptCdb == offsetof(SCSI_PASS_THROUGH, Cdb), "Cdb");

// Turns each char into one wide character without a code page, which is right for ASCII paths
// only.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

TEST(DeviceIoWin32, NoDeviceIsTheInvalidHandleValue)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE, keydev::NoDevice());
}

TEST(DeviceIoWin32, MissingDevicePathFailsToOpenAndCloseThenDoesNothing)
{
    // Two ways to be missing: a device interface that does not exist, and a file in a folder that
    // does not exist.
    const std::wstring paths[] = {
        L"\\\\?\\usbstor#cdrom&ven_none&prod_none#0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}",
        Widen(testing_support::TempFile("concierge-no-such-folder\\key")),
    };
    for (const std::wstring& path : paths) {
        CScsiDevice device(path.c_str());
        EXPECT_EQ(CKR_DEVICE_ERROR, device.Open());
        EXPECT_FALSE(device.IsOpen());
        // Closing a device that never opened counts as success, so callers need not check IsOpen
        // first.
        EXPECT_EQ(0u, device.Close());
        EXPECT_EQ(CKR_DEVICE_ERROR, device.Open()) << "a failed open can be tried again";
    }
}

TEST(DeviceIoWin32, OpenDeviceSharesReadingAndWritingAndCloseReleasesIt)
{
    const std::string file = testing_support::TempFile("concierge-keydev-device.bin");
    ASSERT_TRUE(testing_support::WriteWholeFile(file, "key"));
    {
        CScsiDevice device(Widen(file).c_str());
        ASSERT_EQ(0u, device.Open());
        ASSERT_TRUE(device.IsOpen());

        // Succeeds only if the device's handle was opened with both sharing flags and asks for no
        // access that this call refuses to share.
        HANDLE shared = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, shared) << "the device lets others read and write";
        // Must be closed before the next step, or the refusal there could come from this handle
        // and not from the device's.
        if (shared != INVALID_HANDLE_VALUE)
            CloseHandle(shared);
        // Share mode 0 tolerates no other open handle with read or write access, so it serves as a
        // probe: refused while the device is open, granted once its handles are gone.
        HANDLE exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, exclusive) << "while it is open";
        if (exclusive != INVALID_HANDLE_VALUE)
            CloseHandle(exclusive);

        EXPECT_EQ(0u, device.Open()) << "opening again closes the first handle";
        EXPECT_EQ(0u, device.Close());
        EXPECT_FALSE(device.IsOpen());
        // This also proves the second Open above: had it dropped the first handle without closing
        // it, the exclusive open would still be refused.
        exclusive = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, exclusive) << "no handle is left behind";
        if (exclusive != INVALID_HANDLE_VALUE)
            CloseHandle(exclusive);
        ASSERT_EQ(0u, device.Open()); // the destructor closes it
    }
    // Runs after the block, once the device is destroyed. A handle still open without delete
    // sharing would make the deletion fail.
    EXPECT_TRUE(DeleteFileA(file.c_str())) << "the destructor closed the handle";
}

TEST(DeviceIoWin32, PassThroughOnAnObjectThatIsNoScsiDeviceFailsWithTheSystemsError)
{
    // An ordinary file opens like a device but cannot answer a pass-through request, so the call
    // fails in the system and no key is needed.
    const std::string file = testing_support::TempFile("concierge-keydev-control.bin");
    ASSERT_TRUE(testing_support::WriteWholeFile(file, "x"));
    keydev::IDeviceIo& io = keydev::SystemDeviceIo();
    const std::wstring path = Widen(file);
    keydev::DeviceHandle h = io.OpenDevice(path.c_str());
    ASSERT_NE(keydev::NoDevice(), h);
    uint8_t request[keydev::kScsiDataOffset + keydev::kScsiReadLength] = {};
    uint32_t returned = 12345;
    // Clears any older error, so the nonzero check below can only see one set by the control call.
    SetLastError(0);
    // One buffer serves as both input and output, sized for the header area plus a full read.
    EXPECT_FALSE(io.Control(h, keydev::kIoctlScsiPassThrough, request, sizeof(request), request,
                            sizeof(request), &returned));
    EXPECT_NE(0u, GetLastError());
    io.CloseDevice(h);
    DeleteFileA(file.c_str());
}

} // namespace
