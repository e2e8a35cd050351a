/*
 * Matches completions that arrive on WinInet's threads to the object waiting for them. The
 * constructor enters the object in a process-wide table under a fresh id. For each call the waiter
 * is armed, the call started and the event waited for, while the callback looks up the id, stores
 * the result and sets the event. One lock guards both the table and the stored results.
 */
#include "checks/net/InternetCompletion.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

// The waiters by id. Never destroyed: a WinInet thread may deliver a late completion
// while the process ends.
struct CWaiterTable {
    std::mutex lock;
    std::map<DWORD_PTR, CInternetCompletion*> waiters;
};

CWaiterTable& Waiters()
{
    static CWaiterTable* table = new CWaiterTable;
    return *table;
}

// 0 is no context: WinInet sends no callbacks for it.
std::atomic<DWORD_PTR> g_nextId{1};

} // namespace

CInternetCompletion::CInternetCompletion() : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    m_id = g_nextId.fetch_add(1);
    if (m_id == 0)
        m_id = g_nextId.fetch_add(1);
    CWaiterTable& table = Waiters();
    std::lock_guard<std::mutex> hold(table.lock);
    table.waiters[m_id] = this;
}

CInternetCompletion::~CInternetCompletion()
{
    // Taking the lock waits out a callback that has already found this object, so none writes to a
    // destroyed waiter.
    CWaiterTable& table = Waiters();
    std::lock_guard<std::mutex> hold(table.lock);
    table.waiters.erase(m_id);
}

// Must come before the call starts: its completion can arrive before the call itself returns, and
// a later reset would wipe it.
void CInternetCompletion::Arm()
{
    CWaiterTable& table = Waiters();
    std::lock_guard<std::mutex> hold(table.lock);
    m_dwResult = 0;
    m_dwError = ERROR_SUCCESS;
    if (m_event)
        ResetEvent(m_event.Get());
}

bool CInternetCompletion::Wait(DWORD nDeadlineMs, DWORD_PTR& dwResult, DWORD& dwError)
{
    // A missing event or a failed wait also returns false, which Run reports as a time-out.
    if (!m_event || WaitForSingleObject(m_event.Get(), nDeadlineMs) != WAIT_OBJECT_0)
        return false;
    CWaiterTable& table = Waiters();
    std::lock_guard<std::mutex> hold(table.lock);
    dwResult = m_dwResult;
    dwError = m_dwError;
    return true;
}

void CALLBACK CInternetCompletion::StatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwStatus,
                                                  LPVOID pvInfo, DWORD cbInfo)
{
    if (dwStatus != INTERNET_STATUS_REQUEST_COMPLETE || !pvInfo || cbInfo < sizeof(INTERNET_ASYNC_RESULT))
        return;
    const auto* pResult = static_cast<const INTERNET_ASYNC_RESULT*>(pvInfo);
    try {
        CWaiterTable& table = Waiters();
        std::lock_guard<std::mutex> hold(table.lock);
        auto it = table.waiters.find(dwContext);
        if (it == table.waiters.end())
            return;
        CInternetCompletion& waiter = *it->second;
        waiter.m_dwResult = pResult->dwResult;
        waiter.m_dwError = pResult->dwResult ? ERROR_SUCCESS : pResult->dwError;
        if (waiter.m_event)
            SetEvent(waiter.m_event.Get());
    } catch (...) {
        // A lock that cannot be taken drops the completion; the waiter's deadline ends it.
    }
}
