#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Threads.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SyncObjsTestFile {

namespace {
constexpr std::uint32_t kSafetyMs = TavolinTest::EventWaitMs;
}

TEST(Event, ManualAndAutomaticResetWithTimeouts) {
    Fw::TSimpleEvent manual;  // manual reset, not signaled
    EXPECT_EQ(manual.WaitFor(0), Fw::TWaitResult::wrTimeout);
    EXPECT_EQ(manual.WaitFor(20), Fw::TWaitResult::wrTimeout);
    manual.SetEvent();
    EXPECT_EQ(manual.WaitFor(0), Fw::TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(), Fw::TWaitResult::wrSignaled);  // stays signaled
    manual.ResetEvent();
    EXPECT_FALSE(manual.IsSet());
    EXPECT_EQ(manual.WaitFor(0), Fw::TWaitResult::wrTimeout);

    Fw::TSimpleEvent automatic(false, true);  // signaled at creation
    EXPECT_EQ(automatic.WaitFor(0), Fw::TWaitResult::wrSignaled);
    EXPECT_EQ(automatic.WaitFor(0), Fw::TWaitResult::wrTimeout);  // let one through
}

TEST(Event, ReleasesWaitersOnOtherThreads) {
    Fw::TSimpleEvent go;
    Fw::TSimpleEvent done(false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (go.WaitFor(kSafetyMs) == Fw::TWaitResult::wrSignaled) ++released;
            done.SetEvent();
        });
    go.SetEvent();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(done.WaitFor(0), Fw::TWaitResult::wrSignaled);
}

// The waiter returns as soon as it sees the flag and its event goes with its
// stack frame: SetEvent must be done with the event by then. A thread that
// frees itself has no owner to wait for it, so nothing else orders its last
// touch of the event before the waiter's return (ThreadSanitizer reports the
// notify after the event's destruction otherwise).
TEST(Event, SignallerIsDoneWithTheEventWhenTheWaiterReturns) {
    for (int round = 0; round < 200; ++round) {
        for (const bool manualReset : {true, false}) {
            Fw::TSimpleEvent done(manualReset);
            Fw::TThread::CreateAnonymousThread([&done] { done.SetEvent(); })->Start();
            ASSERT_EQ(done.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
        }
    }
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    Fw::TCriticalSection lock;
    lock.Enter();
    lock.Acquire();  // the same thread enters again
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = lock.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    lock.Release();
    lock.Leave();
    std::thread([&] {
        otherGotIt = lock.TryEnter();
        if (otherGotIt) lock.Leave();
    }).join();
    EXPECT_TRUE(otherGotIt);

    Fw::TObjectMonitor monitor;
    {
        Fw::TMonitorLock outer(monitor);
        Fw::TMonitor::Enter(monitor);
        Fw::TMonitor::Exit(monitor);
        std::thread([&] { otherGotIt = Fw::TMonitor::TryEnter(monitor); }).join();
        EXPECT_FALSE(otherGotIt);
    }
}

TEST(ThreadList, LockListAndDuplicateModes) {
    Fw::TThreadList<int> list;
    list.Add(1);
    list.Add(1);  // ignored by default
    EXPECT_EQ(list.Count(), 1);
    list.SetDuplicates(Fw::TDuplicates::dupAccept);
    list.Add(1);
    EXPECT_EQ(list.Count(), 2);
    list.SetDuplicates(Fw::TDuplicates::dupError);
    EXPECT_THROW(list.Add(1), Fw::EListError);
    {
        Fw::TLockedList<int> locked(list);
        locked->Add(2);
        EXPECT_EQ((*locked)[2], 2);
    }
    list.Remove(1);
    EXPECT_EQ(list.LockList().ToVector(), (std::vector<int>{1, 2}));
    list.UnlockList();

    // Many threads adding at once lose nothing.
    Fw::TThreadList<int> shared;
    shared.SetDuplicates(Fw::TDuplicates::dupAccept);
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) shared.Add(t * 1000 + i);
        });
    for (std::thread& t : adders) t.join();
    EXPECT_EQ(shared.Count(), 1000);
}

TEST(Interlocked, ReturnsWhatTheRunTimeLibraryReturns) {
    std::atomic<int> n{5};
    EXPECT_EQ(Fw::TInterlocked::Increment(n), 6);
    EXPECT_EQ(Fw::TInterlocked::Decrement(n), 5);
    EXPECT_EQ(Fw::TInterlocked::Add(n, 10), 15);
    EXPECT_EQ(Fw::TInterlocked::Exchange(n, 1), 15);
    EXPECT_EQ(Fw::TInterlocked::CompareExchange(n, 9, 2), 1);  // no match: unchanged
    EXPECT_EQ(n.load(), 1);
    EXPECT_EQ(Fw::TInterlocked::CompareExchange(n, 9, 1), 1);
    EXPECT_EQ(n.load(), 9);
}

}  // namespace SyncObjsTestFile
