/*
 * Exchanges commands and replies with the key in fixed-size reports over separate read and write
 * handles, which Open must have set up. SendToCOS flushes both queues, splits the command into
 * reports, writes them in order and hands over to ReceiveReply, which polls until the reply
 * assembler says the reply is complete. A CReplyReader turns each report into a chunk, so a
 * subclass can reuse the loop with another report format.
 */
#include "keydev/HidDevice.h"

#include <algorithm>
#include <cstring>

#include "keydev/ByteArray.h"
#include "keydev/DeviceResults.h"

namespace keydev {

namespace {

// Report A's total is 16 bits wide.
const uint32_t kReportACommandMax = 0xFFFF;

} // namespace

// The fallback matters because 0 means success here: a failed call that left no error code must
// still read as a failure.
uint32_t SystemFailure(uint32_t error)
{
    return error != 0 ? error : CKR_DEVICE_ERROR;
}

CHidDevice::CHidDevice(const wchar_t* path, IHidIo& io) : CKeyDevice(path, io), m_hid(io) {}

CHidDevice::~CHidDevice()
{
    CHidDevice::Close();
}

uint32_t CHidDevice::Open()
{
    // Everything is closed here, so the base open below finds nothing open and never
    // calls Close, which would take the report handles just opened with it.
    Close();
    m_write = m_hid.OpenHid(Path().c_str(), HidAccess::Write, HidShare::ReadWrite, true);
    if (m_write == NoDevice()) {
        // CloseReportHandles takes any non-null handle as open, so the NoDevice() marker must not
        // stay in the member.
        m_write = nullptr;
        return CKR_DEVICE_ERROR;
    }
    m_read = m_hid.OpenHid(Path().c_str(), HidAccess::Read, HidShare::ReadWrite, true);
    if (m_read == NoDevice()) {
        m_read = nullptr;
        CloseReportHandles();
        return CKR_DEVICE_ERROR;
    }
    if (!m_hid.SetNumInputBuffers(m_read, kHidInputBuffers)) {
        CloseReportHandles();
        return CKR_DEVICE_ERROR;
    }
    const uint32_t opened = CKeyDevice::Open();
    if (opened != 0)
        CloseReportHandles();
    return opened;
}

void CHidDevice::CloseReportHandles()
{
    if (m_read) {
        m_hid.CloseDevice(m_read);
        m_read = nullptr;
    }
    if (m_write) {
        m_hid.CloseDevice(m_write);
        m_write = nullptr;
    }
}

uint32_t CHidDevice::Close()
{
    CloseReportHandles();
    return CKeyDevice::Close();
}

DeviceHandle CHidDevice::GetReadHandle()
{
    return m_read;
}

DeviceHandle CHidDevice::GetWriteHandle()
{
    return m_write;
}

bool CHidDevice::CPlainReader::NothingYet(const uint8_t* firstReport)
{
    return IsEmptyReportA(firstReport);
}

// An empty report gives total 0, which ReceiveReply skips, so one lying between filled reports
// does not end the reply.
uint32_t CHidDevice::CPlainReader::Read(const uint8_t* report, HidChunk* chunk)
{
    *chunk = IsEmptyReportA(report) ? HidChunk{0, 0, 0, nullptr} : ParseReportA(report);
    return 0;
}

uint32_t CHidDevice::WriteReport(DeviceHandle device, CHidTransfer& transfer, const uint8_t* report,
                                 uint32_t* respLen)
{
    uint32_t error = 0;
    switch (transfer.Write(device, report, kHidReportSize, kHidWriteWaitMs, &error)) {
    case CHidTransfer::Outcome::Done:
        return 0;
    // Unlike a system failure, a time-out leaves *respLen as it was.
    case CHidTransfer::Outcome::TimedOut:
        return CKR_DEVICE_ERROR;
    case CHidTransfer::Outcome::Failed:
        break;
    }
    *respLen = 0;
    return SystemFailure(error);
}

uint32_t CHidDevice::ReceiveReply(DeviceHandle device, CHidTransfer& transfer, CReplyReader& reader,
                                  CHidReplyAssembler& reply, uint32_t* respLen)
{
    CWipedBuffer<kHidReadBufferSize> buffer;
    const uint32_t begun = m_hid.NowMs();
    uint32_t lastProgress = begun;
    for (;;) {
        // Two deadlines apply: until the reply starts, time counts from entry; after that, from
        // the last read that moved it on. Reads that bring nothing new do not extend the wait.
        const uint32_t left = reply.Started() ? TimeLeft(m_hid, lastProgress, kHidReplyGapMs)
                                              : TimeLeft(m_hid, begun, kHidReplyStartMs);
        if (left == 0)
            return CKR_DEVICE_ERROR;
        std::memset(buffer.Data(), 0, buffer.Size());
        uint32_t got = 0;
        uint32_t error = 0;
        switch (transfer.Read(device, buffer.Data(), buffer.Size(), left, &got, &error)) {
        case CHidTransfer::Outcome::Done:
            break;
        case CHidTransfer::Outcome::TimedOut:
            return CKR_DEVICE_ERROR;
        case CHidTransfer::Outcome::Failed:
            *respLen = 0;
            return SystemFailure(error);
        }

        bool progress = false;
        // Only whole reports count: with 65-byte reports, 150 bytes read give 2 and the last 20
        // are ignored.
        const uint32_t reports = std::min(got, buffer.Size()) / kHidReportSize;
        if (reports > 0 && !reader.NothingYet(buffer.Data())) {
            for (uint32_t i = 0; i < reports; ++i) {
                HidChunk chunk;
                uint32_t r = reader.Read(buffer.Data() + i * kHidReportSize, &chunk);
                if (r != 0)
                    return r;
                if (chunk.total == 0)
                    continue; // a report with nothing in it between the reply's
                bool more = false;
                r = reply.Add(chunk, kHidChunkMax, &more);
                // The caller learns the full length it needs to offer; the reply's bytes are not
                // handed out.
                if (r == CKR_BUFFER_TOO_SMALL)
                    *respLen = reply.Total();
                if (r != 0)
                    return r;
                // One useful chunk marks the whole read as progress, even when a later one adds
                // nothing.
                progress = progress || more;
                // What else this read holds belongs to no reply.
                if (reply.Complete())
                    return 0;
            }
        }
        if (progress) {
            lastProgress = m_hid.NowMs();
        } else {
            // The pause keeps an idle key from being polled in a tight loop; after progress the
            // next read follows at once.
            m_hid.Sleep(kHidPollPauseMs);
        }
    }
}

uint32_t CHidDevice::SendToCOS(const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen,
                               uint32_t /*timeoutMs*/)
{
    // A command of 65536 bytes is refused, as report A cannot state its length. A length of 0
    // passes, sends no report and goes on to wait for a reply.
    if (!respLen || (cmdLen && !cmd) || cmdLen > kReportACommandMax)
        return CKR_ARGUMENTS_BAD;
    const DeviceHandle in = GetReadHandle();
    const DeviceHandle out = GetWriteHandle();
    // Flushing before the first write keeps reports left over from an earlier exchange from being
    // read as this reply.
    m_hid.FlushQueue(in);
    m_hid.FlushQueue(out);
    CHidTransfer transfer(m_hid);
    if (!transfer.IsReady())
        return CKR_HOST_MEMORY;

    CWipedBuffer<kHidReportSize> report; // commands carry PINs
    for (uint32_t offset = 0; offset < cmdLen; offset += kHidChunkMax) {
        const uint32_t len = std::min(kHidChunkMax, cmdLen - offset);
        BuildReportA(cmdLen, offset, cmd + offset, len, report.Data());
        const uint32_t r = WriteReport(out, transfer, report.Data(), respLen);
        if (r != 0)
            return r;
    }

    CHidReplyAssembler reply(*respLen, resp == nullptr);
    CPlainReader reader;
    const uint32_t r = ReceiveReply(in, transfer, reader, reply, respLen);
    if (r != 0)
        return r;
    reply.HandOut(resp, respLen);
    return 0;
}

} // namespace keydev
