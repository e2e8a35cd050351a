// A lock object over a critical section, and the interlocked counters of the trace.
#pragma once

#include <cstdint>

#include "keydev/Port.h"

namespace keydev {

class CCritLock {
  public:
    CCritLock();
    // Nobody may hold the lock any more.
    virtual ~CCritLock();
    CCritLock(const CCritLock&) = delete;
    CCritLock& operator=(const CCritLock&) = delete;

    void Lock();
    void Unlock();

  private:
    port::CritSection m_section;
};

// Holds a CCritLock for one scope.
class CCritGuard {
  public:
    explicit CCritGuard(CCritLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CCritGuard() { m_lock.Unlock(); }
    CCritGuard(const CCritGuard&) = delete;
    CCritGuard& operator=(const CCritGuard&) = delete;

  private:
    CCritLock& m_lock;
};

// Safe from any thread; each returns the counter's new value.
int32_t AtomicIncrement(volatile int32_t* counter);
int32_t AtomicDecrement(volatile int32_t* counter);

} // namespace keydev
