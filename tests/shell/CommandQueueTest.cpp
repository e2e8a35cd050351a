/*
 * Checks a queue that hands out jobs one at a time in order of arrival. A command passes through
 * Add, MarkReady, TakeNext and Finish, and one that is not yet marked ready blocks those behind
 * it. Device-change jobs skip the ready step and merge with one already waiting at the end. The
 * busy state ignores these jobs and command 1, the summary, while HasCommands counts the summary
 * too. DropPending removes what waits but not what runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CommandQueue.h"

namespace {

// Adds a command and makes it ready at once.
unsigned AddReady(CCommandQueue& q, int nCommand)
{
    const unsigned id = q.Add(nCommand);
    q.MarkReady(id, false);
    return id;
}

// Returns -1 both for an empty queue and for one whose first command is not ready, so a test has
// to know which of the two it expects.
int TakeAndFinish(CCommandQueue& q)
{
    CCommandJob job;
    if (!q.TakeNext(job))
        return -1;
    // Must come before the next TakeNext, which gives nothing while a job is running.
    q.Finish();
    return job.nCommand;
}

} // namespace

TEST(CommandQueue, BusyMeansACommandOtherThanTheSummaryIsWaitingOrRunning)
{
    CCommandQueue q;
    EXPECT_FALSE(q.IsBusy());
    const unsigned summary = q.Add(1);
    EXPECT_FALSE(q.IsBusy()) << "the summary alone";
    q.MarkReady(summary, false);
    CCommandJob job;
    ASSERT_TRUE(q.TakeNext(job));
    EXPECT_FALSE(q.IsBusy()) << "the summary running";

    q.Add(7);
    EXPECT_TRUE(q.IsBusy()) << "an unknown number counts, even before its pre-step is done";
    // Removes the 7 but not the running summary, which by itself does not make the queue busy.
    q.DropPending();
    EXPECT_FALSE(q.IsBusy());

    AddReady(q, 5);
    q.Finish(); // the summary ends; the key read is still waiting
    EXPECT_TRUE(q.IsBusy());
    ASSERT_TRUE(q.TakeNext(job));
    q.DropPending();
    EXPECT_TRUE(q.IsBusy()) << "dropping the waiting ones leaves the running one";
    q.Finish();
    EXPECT_FALSE(q.IsBusy()) << "cleared when the last command ends";
}

TEST(CommandQueue, CommandsRunOneAtATimeInTheOrderGiven)
{
    CCommandQueue q;
    for (int n : {2, 5, 3, 1})
        AddReady(q, n);
    CCommandJob job;
    ASSERT_TRUE(q.TakeNext(job));
    EXPECT_EQ(2, job.nCommand);
    CCommandJob second;
    EXPECT_FALSE(q.TakeNext(second)) << "nothing starts while one runs";
    q.Finish();
    std::vector<int> order;
    // The 2 has already been taken and finished, so only the other three are collected; -1 ends
    // the loop.
    for (int n; (n = TakeAndFinish(q)) != -1;)
        order.push_back(n);
    EXPECT_EQ((std::vector<int>{5, 3, 1}), order);
}

TEST(CommandQueue, ACommandWhosePreStepRunsHoldsBackTheOnesBehindIt)
{
    CCommandQueue q;
    const unsigned repair = q.Add(3);
    AddReady(q, 5); // arrives while the repair's warning is shown
    CCommandJob job;
    // The 5 is ready but stands behind the 3, and a later command never overtakes.
    EXPECT_FALSE(q.TakeNext(job));
    q.MarkReady(repair, false);
    EXPECT_EQ(3, TakeAndFinish(q));
    EXPECT_EQ(5, TakeAndFinish(q));
}

TEST(CommandQueue, KnowsAboutAnyCommandWaitingOrRunningAndCarriesTheDeferredCut)
{
    CCommandQueue q;
    EXPECT_FALSE(q.HasCommands());
    const unsigned first = q.Add(3);
    EXPECT_TRUE(q.HasCommands()) << "waiting";
    q.MarkReady(first, false);
    CCommandJob job;
    ASSERT_TRUE(q.TakeNext(job));
    EXPECT_TRUE(q.HasCommands()) << "running";
    const unsigned second = q.Add(2);
    // The flag given here comes out as bCutLogAtStart of the job, even though it was set while
    // another command was running.
    q.MarkReady(second, true);
    q.Finish();
    ASSERT_TRUE(q.TakeNext(job));
    EXPECT_TRUE(job.bCutLogAtStart);
    q.Finish();
    EXPECT_FALSE(q.HasCommands());
}

TEST(CommandQueue, ACommandDroppedDuringItsPreStepNeverStarts)
{
    CCommandQueue q;
    const unsigned id = q.Add(4);
    q.DropPending();
    // The id is no longer in the queue, so marking it ready has no effect and does not bring the
    // command back.
    q.MarkReady(id, false);
    CCommandJob job;
    EXPECT_FALSE(q.TakeNext(job));
    EXPECT_EQ(0, q.PendingCount());
}

// The key-arrival work: in the order given with the commands, never busy, and one job
// waiting at the end of the queue stands for every notification behind it.
TEST(CommandQueue, KeyArrivalWorkRunsInTurnNeverBusyAndWaitsOnceAtTheEnd)
{
    CCommandQueue q;
    // Returns text so that a device-change job can be told from a command number.
    auto takeAndFinish = [&q] {
        CCommandJob job;
        if (!q.TakeNext(job))
            return std::string("none");
        q.Finish();
        return job.bDeviceChange ? std::string("dc") : std::to_string(job.nCommand);
    };

    const unsigned first = q.AddDeviceChange();
    EXPECT_FALSE(q.IsBusy()) << "waiting";
    CCommandJob job;
    ASSERT_TRUE(q.TakeNext(job)) << "ready at once: it has no pre-step";
    EXPECT_TRUE(job.bDeviceChange);
    EXPECT_EQ(first, job.nId);
    EXPECT_FALSE(q.IsBusy()) << "running";
    EXPECT_NE(first, q.AddDeviceChange()) << "the running one may have detected before it";
    EXPECT_EQ(1, q.PendingCount());
    q.Finish();
    EXPECT_EQ("dc", takeAndFinish());

    AddReady(q, 3);
    ASSERT_TRUE(q.TakeNext(job)); // a repair runs
    const unsigned waiting = q.AddDeviceChange();
    EXPECT_EQ(waiting, q.AddDeviceChange());
    EXPECT_EQ(waiting, q.AddDeviceChange());
    EXPECT_EQ(1, q.PendingCount()) << "three notifications, one detection";
    AddReady(q, 5);
    EXPECT_NE(waiting, q.AddDeviceChange())
        << "after a command, a job of its own: the order stays the order of arrival";
    const unsigned summary = q.Add(1);
    // Waiting now are a device change, the 5, a second device change and the summary. The running
    // 3 is not counted.
    EXPECT_EQ(4, q.PendingCount());
    EXPECT_TRUE(q.IsBusy());
    q.Finish();
    EXPECT_EQ("dc", takeAndFinish());
    EXPECT_EQ("5", takeAndFinish());
    EXPECT_EQ("dc", takeAndFinish());
    EXPECT_EQ("none", takeAndFinish()) << "the summary is not ready yet";
    // Only the summary is left, and it does not count as busy whether ready or not.
    EXPECT_FALSE(q.IsBusy());
    q.MarkReady(summary, false);
    EXPECT_EQ("1", takeAndFinish());

    q.AddDeviceChange();
    q.DropPending();
    EXPECT_EQ("none", takeAndFinish()) << "closing drops it with the commands";
}
