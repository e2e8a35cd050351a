/*
 * Holds jobs in order of arrival and lets one run at a time. TakeNext moves the front job to
 * m_running once MarkReady has released it, and Finish must follow before another can be taken.
 * The public methods take m_lock; AddJob and UpdateBusy take no lock and rely on their caller
 * holding it.
 */
#include "shell/CommandQueue.h"

#include <algorithm>

unsigned CCommandQueue::Add(int nCommand)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return AddJob(nCommand, false);
}

unsigned CCommandQueue::AddDeviceChange()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Adjacent device changes share one job and its id: two in a row make one job, but change,
    // command, change makes three.
    if (!m_pending.empty() && m_pending.back().bDeviceChange)
        return m_pending.back().nId;
    return AddJob(0, true);
}

unsigned CCommandQueue::AddJob(int nCommand, bool bDeviceChange)
{
    CCommandJob job;
    job.nId = m_nNextId++;
    // After the counter wraps, 0 is skipped, so no job gets the id 0.
    if (m_nNextId == 0)
        m_nNextId = 1;
    job.nCommand = nCommand;
    job.bDeviceChange = bDeviceChange;
    job.bReady = bDeviceChange; // it has no pre-step
    m_pending.push_back(job);
    UpdateBusy();
    return job.nId;
}

void CCommandQueue::MarkReady(unsigned nId, bool bCutLogAtStart)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // An id that is no longer pending, because the job was taken or dropped, changes nothing.
    for (CCommandJob& job : m_pending) {
        if (job.nId == nId) {
            job.bReady = true;
            job.bCutLogAtStart = bCutLogAtStart;
            return;
        }
    }
}

bool CCommandQueue::HasCommands() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bRunning || !m_pending.empty();
}

bool CCommandQueue::TakeNext(CCommandJob& job)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A front job that is not ready holds back the ready ones behind it, which keeps the order.
    if (m_bRunning || m_pending.empty() || !m_pending.front().bReady)
        return false;
    m_running = m_pending.front();
    m_pending.pop_front();
    m_bRunning = true;
    job = m_running;
    UpdateBusy();
    return true;
}

void CCommandQueue::Finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_bRunning = false;
    m_running = CCommandJob();
    UpdateBusy();
}

void CCommandQueue::DropPending()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A running job is not touched, so the queue can stay busy until Finish.
    m_pending.clear();
    UpdateBusy();
}

bool CCommandQueue::IsRunning() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bRunning;
}

int CCommandQueue::PendingCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_pending.size());
}

void CCommandQueue::UpdateBusy()
{
    // Device changes and GetEnvInfo do not count as busy, whether running or pending.
    auto busy = [](const CCommandJob& job) {
        return !job.bDeviceChange && job.nCommand != SysCallCommand::GetEnvInfo;
    };
    bool bBusy = m_bRunning && busy(m_running);
    for (const CCommandJob& job : m_pending)
        bBusy = bBusy || busy(job);
    m_bBusy.store(bBusy);
}
