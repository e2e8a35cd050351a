/*
 * Exchanges one command and its reply over a single overlapped handle. SendToCOS drops old input,
 * writes the command as a run of reports, then reads reports until the announced total has
 * arrived. One CHidTransfer and one report buffer serve both phases, so each transfer must end
 * before the next begins. The reply grows in a wiped buffer and reaches the caller only when
 * whole.
 */
#include "keydev/HidOverlappedDevice.h"

#include <algorithm>
#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"
#include "keydev/HidReport.h"
#include "keydev/HidTransfer.h"

namespace keydev {

namespace {

const uint32_t kInputHeader = 5; // id, (not read), total, (not read), chunk length
// Room for a reply of the largest total and one chunk beyond the last byte it needs.
const uint32_t kReplyRoom = kHidTotalMaxC + kHidChunkMaxC;

} // namespace

// The base gets the same io object, because it closes the handle that Open attaches.
CHidOverlappedDevice::CHidOverlappedDevice(const wchar_t* path, IHidIo& io) : CKeyDevice(path, io), m_hid(io)
{
}

uint32_t CHidOverlappedDevice::Open()
{
    Close();
    const DeviceHandle device =
        m_hid.OpenHid(Path().c_str(), HidAccess::ReadWrite, HidShare::ReadWrite, true);
    // Attached even when it is NoDevice(), so that a failed open leaves the object closed.
    AttachHandle(device);
    return device == NoDevice() ? CKR_DEVICE_ERROR : 0;
}

uint32_t CHidOverlappedDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp,
                                         uint32_t* respLen, uint32_t timeoutMs)
{
    if (!cmd || cmdLen == 0 || cmdLen > kHidTotalMaxC || !resp || !respLen || *respLen == 0)
        return CKR_ARGUMENTS_BAD;
    const uint32_t capacity = *respLen;
    const DeviceHandle device = Handle();
    // Nothing in a reply ties it to its command, so a report left from an earlier exchange would
    // be taken for the start of this one.
    m_hid.FlushQueue(device);
    CHidTransfer transfer(m_hid, true);
    if (!transfer.IsReady())
        return CKR_HOST_MEMORY;

    CWipedBuffer<kHidReportSize> report;
    const uint8_t flag = ReportCFlag(cmd, cmdLen);
    uint32_t index = 0;
    // A command of 130 bytes goes out as chunks of 60, 60 and 10 at offsets 0, 60 and 120, with
    // indexes 0, 1 and 2; the third carries 0x80.
    for (uint32_t offset = 0; offset < cmdLen; offset += kHidChunkMaxC, ++index) {
        const uint32_t len = std::min(kHidChunkMaxC, cmdLen - offset);
        const bool last = offset + len == cmdLen;
        BuildReportC(last ? 0x80 : flag, cmdLen, index, cmd + offset, len, report.Data());
        uint32_t error = 0;
        // The next chunk reuses the record only once this one has ended.
        if (transfer.Write(device, report.Data(), kHidReportSize, timeoutMs, &error) !=
            CHidTransfer::Outcome::Done)
            return CKR_DEVICE_ERROR;
    }

    CWipedBuffer<kReplyRoom> reply;
    uint32_t received = 0;
    for (;;) {
        uint32_t got = 0;
        uint32_t error = 0;
        if (transfer.Read(device, report.Data(), kHidReportSize, timeoutMs, &got, &error) !=
            CHidTransfer::Outcome::Done)
            return CKR_DEVICE_ERROR;
        if (got < kInputHeader)
            return CKR_DEVICE_ERROR;
        const uint32_t total = report.Data()[2];
        const uint32_t len = report.Data()[4];
        if (len > kHidChunkMaxC)
            return CKR_DEVICE_ERROR;
        if (total > capacity) {
            *respLen = total;
            return CKR_BUFFER_TOO_SMALL;
        }
        // The header counts towards got: a chunk of 10 bytes needs a report of at least 15, a full
        // one of 60 needs all 65.
        if (kInputHeader + len > std::min(got, kHidReportSize) || received + len > capacity)
            return CKR_DEVICE_ERROR;
        // A chunk that brings nothing while bytes are still owed would never end the reply.
        if (len == 0 && received < total)
            return CKR_DEVICE_ERROR;
        // received is at most 254 here, as the loop ends once it reaches a total of at most 255;
        // 60 more stay within the 315 bytes of reply.
        std::memcpy(reply.Data() + received, report.Data() + kInputHeader, len);
        received += len;
        if (received >= total) {
            std::memcpy(resp, reply.Data(), received);
            *respLen = received;
            return 0;
        }
    }
}

} // namespace keydev
