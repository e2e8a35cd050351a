// The page commands waiting and running. Commands run one at a time, in the order they
// were given, each with its own number, so a command that arrives while another runs
// neither overwrites it nor mixes its results into the other's.
//
// A command is added before the dispatcher's pre-step for it runs (a warning box, the
// log cut) and becomes ready afterwards; a command that is not ready yet holds back the
// ones behind it, so the order stays the order of arrival.
//
// The work after a key arrival or removal waits in the same queue, so it runs one at a
// time with the commands, but it is never busy. One such job waiting at the end of the
// queue stands for any number of notifications: it detects the key when it starts.
//
// The busy flag means "a command other than the environment summary is waiting or
// running"; it follows every change of the queue.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "checks/commands/CommandHost.h"

struct CCommandJob {
    unsigned nId = 0;
    int nCommand = 0;
    bool bCutLogAtStart = false; // a full check queued behind other commands empties the log itself
    bool bReady = false;
    bool bDeviceChange = false; // the key-arrival work, not a page command
};

class CCommandQueue {
  public:
    // Adds a command that is not ready to start yet; returns its id.
    unsigned Add(int nCommand);
    // The command's pre-step is done. Unknown ids (dropped meanwhile) are ignored.
    void MarkReady(unsigned nId, bool bCutLogAtStart);
    // Adds the key-arrival work, ready at once, unless such work waits at the end of
    // the queue already; returns its id.
    unsigned AddDeviceChange();
    // A command of any kind is waiting or running.
    bool HasCommands() const;

    // Takes the front command when nothing runs and it is ready; it is running then.
    bool TakeNext(CCommandJob& job);
    // The running command has ended (or its thread could not be started).
    void Finish();
    // Closing: the waiting commands never start.
    void DropPending();

    bool IsBusy() const { return m_bBusy.load(); }
    bool IsRunning() const;
    int PendingCount() const;

  private:
    unsigned AddJob(int nCommand, bool bDeviceChange); // under m_lock
    void UpdateBusy();                                 // under m_lock

    mutable std::mutex m_lock;
    std::deque<CCommandJob> m_pending;
    bool m_bRunning = false;
    CCommandJob m_running;
    unsigned m_nNextId = 1;
    std::atomic<bool> m_bBusy{false};
};
