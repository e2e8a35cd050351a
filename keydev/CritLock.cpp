/*
 * Thin wrappers over the port layer: the lock object owns its critical section from construction
 * to destruction, and the counters add 1 or -1 atomically.
 */
#include "keydev/CritLock.h"

namespace keydev {

CCritLock::CCritLock()
{
    port::CritInit(&m_section);
}

CCritLock::~CCritLock()
{
    port::CritDelete(&m_section);
}

void CCritLock::Lock()
{
    port::CritEnter(&m_section);
}

void CCritLock::Unlock()
{
    port::CritLeave(&m_section);
}

int32_t AtomicIncrement(volatile int32_t* counter)
{
    return port::InterlockedAdd(counter, 1);
}

int32_t AtomicDecrement(volatile int32_t* counter)
{
    return port::InterlockedAdd(counter, -1);
}

} // namespace keydev
