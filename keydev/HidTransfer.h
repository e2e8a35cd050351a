// One overlapped report transfer at a time, each with a time limit. A transfer that has
// not ended in time is cancelled and waited for before its result counts, so no transfer
// is left running into a buffer or record that the exchange gives up, and the record is
// never used by the next transfer while the last one goes on.
#pragma once

#include <cstdint>

#include "keydev/HidIo.h"

namespace keydev {

class CHidTransfer {
  public:
    enum class Outcome {
        Done,     // ended within the time; *bytes tells how much moved
        TimedOut, // did not end in time, and has been cancelled
        Failed,   // the system refused or ended it with an error (*error)
    };

    // The record's event starts in the given state.
    explicit CHidTransfer(IHidIo& io, bool signalled = false);
    ~CHidTransfer();
    CHidTransfer(const CHidTransfer&) = delete;
    CHidTransfer& operator=(const CHidTransfer&) = delete;

    // False when no record could be made; no transfer can run then.
    bool IsReady() const { return m_record != nullptr; }

    Outcome Write(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t waitMs,
                  uint32_t* error);
    Outcome Read(DeviceHandle device, uint8_t* buffer, uint32_t size, uint32_t waitMs, uint32_t* bytes,
                 uint32_t* error);

  private:
    Outcome Finish(DeviceHandle device, bool started, uint32_t waitMs, uint32_t* bytes, uint32_t* error);

    IHidIo& m_io;
    HidRecord m_record;
};

// The time left of a limit that began at start, on the seam's wrapping clock; 0 once it
// has passed.
uint32_t TimeLeft(IHidIo& io, uint32_t start, uint32_t limitMs);

} // namespace keydev
