// A scope trace of an interface call: an entry and an exit line in the debug log,
// indented by nesting depth. The exit keeps the thread's last-error value as the traced
// code left it.
#pragma once

#include <cstdint>

#include "keydev/CritLock.h"

namespace keydev {

// Live non-nested traces; changed only by AtomicIncrement and AtomicDecrement.
extern volatile int32_t g_traceDepth;

const int32_t kTraceMaxDepth = 4;
const uint32_t kTraceMaxName = 127;

class CFuncTrace {
  public:
    // A nested trace takes the depth below the current one and leaves the counter alone.
    explicit CFuncTrace(const char* name, bool nested = false);
    virtual ~CFuncTrace();
    CFuncTrace(const CFuncTrace&) = delete;
    CFuncTrace& operator=(const CFuncTrace&) = delete;

    int32_t Depth() const { return m_depth; }

  private:
    void WriteLine(const char* arrow);

    int32_t m_depth;
    char m_name[kTraceMaxName + 1];
    bool m_nested;
    CCritLock m_lock;
};

} // namespace keydev
