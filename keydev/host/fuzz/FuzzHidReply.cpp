// The HID device classes reading replies taken from the input: reports A through reads
// (CHidDevice), feature reports A (CHidFeatureDevice) and input reports C
// (CHidOverlappedDevice), each report as the key sends it. No access outside the
// buffers, the exchange ends, a success hands out at most the capacity, and no byte
// lands in the caller's buffer unless the exchange succeeded.
//
// Input: one byte of options (bits 0-1: the class; bit 2: null reply buffer; bits 3-7:
// the reports each read delivers, 0 meaning 1), two bytes of capacity (big-endian, at
// most 1023 used), then 65-byte reports. Once they run out the key is silent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keydev/HidDevice.h"
#include "keydev/HidFeatureDevice.h"
#include "keydev/HidIo.h"
#include "keydev/HidOverlappedDevice.h"
#include "keydev/HidReport.h"
#include "keydev/Port.h"

namespace {

const uint32_t kGuard = 32;
const uint8_t kGuardByte = 0xA5;
const uint32_t kUntouched = 0xC0FFEE;

// A key that answers every command with the input's reports, on a clock of its own.
class CReplayedKey final : public keydev::IHidIo {
  public:
    CReplayedKey(const uint8_t* reports, size_t count, uint32_t perRead)
        : m_reports(reports), m_count(count), m_perRead(perRead)
    {
    }

    keydev::DeviceHandle OpenDevice(const wchar_t*) override { return &m_handle; }
    void CloseDevice(keydev::DeviceHandle) override {}
    bool Control(keydev::DeviceHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override
    {
        return false;
    }
    // Pauses are long here so that a key that keeps saying "nothing yet" reaches the
    // deadlines in few rounds.
    void Sleep(uint32_t ms) override { m_now += ms + 997; }
    keydev::DeviceHandle OpenHid(const wchar_t*, keydev::HidAccess, keydev::HidShare, bool) override
    {
        return &m_handle;
    }
    keydev::HidRecord NewRecord(bool signalled) override
    {
        m_record.signalled = signalled;
        return &m_record;
    }
    void FreeRecord(keydev::HidRecord) override {}
    bool WriteReport(keydev::DeviceHandle, const uint8_t*, uint32_t size, keydev::HidRecord record,
                     uint32_t* written) override
    {
        *written = size;
        End(record, size);
        return true;
    }
    bool ReadReports(keydev::DeviceHandle, uint8_t* buffer, uint32_t size, keydev::HidRecord record,
                     uint32_t* read) override
    {
        *read = 0;
        if (m_next == m_count) {
            m_record.pending = true;
            m_record.signalled = false;
            keydev::port::SetLastErrorCode(keydev::kErrorIoPending);
            return false;
        }
        uint32_t n = 0;
        while (n < m_perRead && m_next < m_count && (n + 1) * keydev::kHidReportSize <= size) {
            std::memcpy(buffer + n * keydev::kHidReportSize, m_reports + m_next * keydev::kHidReportSize,
                        keydev::kHidReportSize);
            ++n;
            ++m_next;
        }
        *read = n * keydev::kHidReportSize;
        End(record, *read);
        return true;
    }
    keydev::HidWait WaitRecord(keydev::HidRecord, uint32_t ms) override
    {
        if (m_record.signalled)
            return keydev::HidWait::Signalled;
        m_now += ms;
        return keydev::HidWait::TimedOut;
    }
    bool CancelTransfers(keydev::DeviceHandle) override
    {
        if (m_record.pending) {
            m_record.pending = false;
            m_record.ok = false;
            m_record.signalled = true;
        }
        return true;
    }
    bool TransferResult(keydev::DeviceHandle, keydev::HidRecord, bool, uint32_t* bytes) override
    {
        if (m_record.pending)
            std::abort(); // waited for a transfer that never ends
        *bytes = m_record.ok ? m_record.bytes : 0;
        if (!m_record.ok)
            keydev::port::SetLastErrorCode(keydev::kErrorOperationAborted);
        return m_record.ok;
    }
    bool FlushQueue(keydev::DeviceHandle) override { return true; }
    bool SetNumInputBuffers(keydev::DeviceHandle, uint32_t) override { return true; }
    bool GetFeature(keydev::DeviceHandle, uint8_t* report, uint32_t size) override
    {
        if (size != keydev::kHidReportSize)
            std::abort();
        std::memset(report, 0, size);
        if (m_next < m_count)
            std::memcpy(report, m_reports + m_next++ * keydev::kHidReportSize, size);
        return true;
    }
    bool SetFeature(keydev::DeviceHandle, const uint8_t*, uint32_t) override { return true; }
    bool GetAttributes(keydev::DeviceHandle, keydev::HidAttributes*) override { return false; }
    bool HidGuid(keydev::DeviceGuid*) override { return false; }
    uint32_t NowMs() override { return m_now; }

  private:
    struct Record {
        bool signalled = false;
        bool pending = false;
        bool ok = false;
        uint32_t bytes = 0;
    };

    void End(keydev::HidRecord record, uint32_t bytes)
    {
        if (!record)
            return;
        m_record = Record{true, false, true, bytes};
    }

    const uint8_t* m_reports;
    size_t m_count;
    uint32_t m_perRead;
    size_t m_next = 0;
    uint32_t m_now = 0xFFFFF000u; // the deadlines cross the clock's wrap
    int m_handle = 0;
    Record m_record;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 3 + 400 * keydev::kHidReportSize)
        return 0;
    const uint8_t options = data[0];
    const bool nullReply = options & 4;
    const uint32_t perRead = (options >> 3) ? (options >> 3) : 1;
    const uint32_t capacity = (static_cast<uint32_t>(data[1]) << 8 | data[2]) & 1023;
    CReplayedKey key(data + 3, (size - 3) / keydev::kHidReportSize, perRead);

    const wchar_t path[] = L"\\\\?\\hid#fuzz";
    keydev::CHidDevice reports(path, key);
    keydev::CHidFeatureDevice features(path, key);
    keydev::CHidOverlappedDevice indexed(path, key);
    keydev::CKeyDevice* devices[] = {&reports, &features, &indexed, &reports};
    keydev::CKeyDevice& device = *devices[options & 3];
    if (device.Open() != 0)
        std::abort();

    std::vector<uint8_t> buffer(capacity + kGuard, kGuardByte);
    uint32_t len = nullReply ? kUntouched : capacity;
    const uint8_t cmd[] = {0x80, 0xCA, 0x00, 0x00, 0x40};
    const uint32_t r = device.SendToCOS(cmd, sizeof(cmd), nullReply ? nullptr : buffer.data(), &len, 1000);

    for (uint32_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte)
            std::abort(); // written behind the capacity
    }
    if (r == 0 && !nullReply && len > capacity)
        std::abort(); // a success longer than the buffer
    if (r != 0) {
        for (uint32_t i = 0; i < capacity; ++i) {
            if (buffer[i] != kGuardByte)
                std::abort(); // a failed exchange wrote to the buffer
        }
    }
    device.Close();
    return 0;
}
