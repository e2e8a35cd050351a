/*
 * Turns an overlapped write or read into a call that returns after the transfer has ended. Write
 * and Read start it, and Finish waits, cancels if needed and fetches the byte count. The one
 * record is shared, so calls on an object must not overlap.
 */
#include "keydev/HidTransfer.h"

#include "keydev/Port.h"

namespace keydev {

CHidTransfer::CHidTransfer(IHidIo& io, bool signalled) : m_io(io), m_record(io.NewRecord(signalled)) {}

CHidTransfer::~CHidTransfer()
{
    if (m_record)
        m_io.FreeRecord(m_record);
}

CHidTransfer::Outcome CHidTransfer::Write(DeviceHandle device, const uint8_t* report, uint32_t size,
                                          uint32_t waitMs, uint32_t* error)
{
    uint32_t moved = 0;
    const bool started = m_io.WriteReport(device, report, size, m_record, &moved);
    return Finish(device, started, waitMs, &moved, error);
}

CHidTransfer::Outcome CHidTransfer::Read(DeviceHandle device, uint8_t* buffer, uint32_t size, uint32_t waitMs,
                                         uint32_t* bytes, uint32_t* error)
{
    uint32_t moved = 0;
    const bool started = m_io.ReadReports(device, buffer, size, m_record, &moved);
    const Outcome outcome = Finish(device, started, waitMs, &moved, error);
    *bytes = outcome == Outcome::Done ? moved : 0;
    return outcome;
}

CHidTransfer::Outcome CHidTransfer::Finish(DeviceHandle device, bool started, uint32_t waitMs,
                                           uint32_t* bytes, uint32_t* error)
{
    if (!started) {
        // Read before any other system call, which could replace the code left by the start.
        const uint32_t code = port::LastErrorCode();
        if (code != kErrorIoPending) {
            *error = code;
            return Outcome::Failed;
        }
    }
    // Started at once or going on: the record's event tells when it has ended.
    if (m_io.WaitRecord(m_record, waitMs) != HidWait::Signalled) {
        // A failed wait comes here as well as a time-out. If the transfer finished just before the
        // cancellation, its bytes count and the outcome is Done.
        m_io.CancelTransfers(device);
        // Waits for the cancelled transfer to end; it may have completed meanwhile.
        return m_io.TransferResult(device, m_record, true, bytes) ? Outcome::Done : Outcome::TimedOut;
    }
    if (!m_io.TransferResult(device, m_record, true, bytes)) {
        *error = port::LastErrorCode();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

uint32_t TimeLeft(IHidIo& io, uint32_t start, uint32_t limitMs)
{
    // With start at 0xFFFFFFF0 and the clock now at 0x10, elapsed is 32, and a limit of 5000
    // leaves 4968.
    const uint32_t elapsed = io.NowMs() - start; // unsigned: right across the clock's wrap
    return elapsed >= limitMs ? 0 : limitMs - elapsed;
}

} // namespace keydev
