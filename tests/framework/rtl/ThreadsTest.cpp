/*
 * Checks how worker threads hand calls to the main thread, which here is the thread running the
 * tests, and how a thread starts, pauses, ends and is freed. Synchronize blocks the worker until
 * its call has run, while Queue returns and leaves the call for CheckSynchronize. The main thread
 * serves synchronous calls in WaitFor and both kinds in CheckSynchronize, which PumpUntil repeats.
 * The queue outlasts single thread objects, so a test that posts calls also runs or withdraws
 * them. Plain variables shared with a worker are read only after a join, a wait or a hand-over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Threads.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ThreadsTestFile {

namespace {

// Waits far longer than any healthy run needs; only a broken hand-over hits it.
constexpr std::uint32_t kSafetyMs = TavolinTest::EventWaitMs;

// Runs a given function as its Execute and passes itself in, so that a test's lambda can reach the
// TThread members made public below.
class TProcThread : public Fw::TThread {
public:
    explicit TProcThread(std::function<void(TProcThread&)> proc, bool createSuspended = true)
        : TThread(createSuspended), FProc(std::move(proc)) {}
    // The wait has to happen here and not in a base destructor, because FProc is gone by then
    // while Execute might still be using it. Terminate comes first so that a loop testing
    // Terminated can end. A thread that was never started is skipped, since WaitFor raises for it.
    ~TProcThread() override {
        Terminate();
        if (Started() && !Finished()) WaitFor();
    }
    using TThread::Queue;
    using TThread::SetReturnValue;
    using TThread::Synchronize;
    using TThread::WaitWhileSuspended;

protected:
    // Runs on the worker thread. An exception leaving FProc ends up in FatalException.
    void Execute() override { FProc(*this); }

private:
    std::function<void(TProcThread&)> FProc;
};

// Runs the main thread's hand-overs until done() holds or the safety net
// trips.
bool PumpUntil(const std::function<bool()>& done) {
    // The deadline is fixed once, before the first round. done() is asked again after the loop, so
    // a condition that came true in the last round still counts. Must be called on the main
    // thread, as CheckSynchronize raises elsewhere.
    for (const auto until = TavolinTest::EventDeadline(); !done() && std::chrono::steady_clock::now() < until;)
        Fw::CheckSynchronize(10);
    return done();
}

}  // namespace

TEST(Threads, TheTestRunsOnTheMainThread) {
    EXPECT_TRUE(Fw::IsMainThread());
    EXPECT_EQ(Fw::MainThreadID(), std::this_thread::get_id());
    // Starts as true, so the test passes only if the worker really wrote false. The join makes
    // that write visible here.
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = Fw::IsMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST(Threads, SynchronizeWhileTheMainThreadWaitsForTheWorkerCompletes) {
    std::atomic<bool> ranOnMain{false};
    TProcThread thread([&](TProcThread& self) {
        // The worker waits for the main thread while the main thread waits for the worker; unless
        // WaitFor runs the call, neither gets on.
        self.Synchronize([&] { ranOnMain = Fw::IsMainThread(); });
        self.SetReturnValue(7);
    });
    thread.Start();
    // No pumping here: WaitFor itself must serve the hand-over.
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(ranOnMain);
}

TEST(Threads, SynchronizeBlocksUntilTheMainThreadRunsTheCall) {
    Fw::TSimpleEvent aboutToSync;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    TProcThread thread([&](TProcThread& self) {
        // Signalled before the hand-over, because once inside Synchronize the worker can report
        // nothing until the main thread serves it.
        aboutToSync.SetEvent();
        self.Synchronize([&] { ran = true; });
        returned = true;
    });
    thread.Start();
    ASSERT_EQ(aboutToSync.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    // Waiting on an event serves no hand-overs, so the call cannot have run yet, however far the
    // worker has come.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(returned);
    ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
    // ran turns true inside the call, before Synchronize has returned on the worker. Only after
    // this wait is returned certain to be set.
    thread.WaitFor();
    EXPECT_TRUE(returned);
}

TEST(Threads, AnExceptionOfASynchronizedCallComesBackToTheCaller) {
    std::string caught;
    bool wasConvertError = false;
    TProcThread thread([&](TProcThread& self) {
        try {
            // Thrown on the main thread inside WaitFor, yet it must surface in the worker with its
            // type and message intact, and not in the main thread.
            self.Synchronize([] { throw Fw::EConvertError("'x' is not a valid integer value"); });
        } catch (const Fw::EConvertError& e) {
            wasConvertError = true;
            caught = e.Message();
        }
        // The hand-over still works after a failed call.
        self.Synchronize([] {});
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(wasConvertError);
    EXPECT_EQ(caught, "'x' is not a valid integer value");
    // The worker caught the exception itself, so nothing left Execute.
    EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(Threads, AQueuedCallOfADestroyedObjectDoesNotRun) {
    struct TTarget {
        std::vector<int> Calls;
    };
    auto* doomed = new TTarget;
    TTarget survivor;
    std::vector<int> order;
    TProcThread thread([&](TProcThread&) {
        // The first argument is the key under which RemoveQueuedEvents finds the call later. The
        // pointer is captured by value, since the calls outlive this lambda's run.
        Fw::TThread::Queue(doomed, [&, doomed] { doomed->Calls.push_back(1); });
        Fw::TThread::Queue(&survivor, [&] { order.push_back(1); });
        Fw::TThread::Queue(doomed, [&, doomed] { doomed->Calls.push_back(2); });
        Fw::TThread::Queue(&survivor, [&] { order.push_back(2); });
    });
    thread.Start();
    thread.WaitFor();  // serves synchronous calls only: the queue is intact
    EXPECT_TRUE(order.empty());

    // Has to come before the delete, as both calls filed under doomed write to the object. The
    // calls of survivor stay in the queue in their order.
    Fw::TThread::RemoveQueuedEvents(doomed);
    delete doomed;  // a call that ran now would touch freed memory
    EXPECT_TRUE(Fw::CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // False means that there was nothing left to run.
    EXPECT_FALSE(Fw::CheckSynchronize());
}

TEST(Threads, QueuedCallsRunInOrderAndAFailingOneLeavesTheRestPending) {
    std::vector<int> order;
    TProcThread thread([&](TProcThread& self) {
        self.Queue([&] { order.push_back(1); });
        self.Queue([] { throw Fw::Exception("queued failure"); });
        self.Queue([&] { order.push_back(3); });
    });
    thread.Start();
    thread.WaitFor();
    // The first pass runs call 1, drops the failing call and raises its exception here, so call 3
    // is left for the next pass.
    EXPECT_THROW(Fw::CheckSynchronize(), Fw::Exception);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_TRUE(Fw::CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(Threads, DestroyingAThreadWithdrawsItsQueuedCalls) {
    bool ran = false;
    auto* thread = new TProcThread([&](TProcThread& self) { self.Queue([&] { ran = true; }); });
    thread->Start();
    // Waiting first makes sure that the call has been queued; otherwise the test could pass with
    // nothing to withdraw.
    thread->WaitFor();
    delete thread;
    EXPECT_FALSE(Fw::CheckSynchronize());
    EXPECT_FALSE(ran);
}

TEST(Threads, OnTheMainThreadSynchronizeAndQueueRunAtOnce) {
    std::vector<std::string> order;
    // Synchronize must not defer on the main thread, which would then wait for itself. An
    // exception of the call reaches the caller directly, as the last check shows.
    Fw::TThread::Synchronize(nullptr, [&] { order.push_back("sync"); });
    Fw::TThread::Queue(&order, [&] { order.push_back("queue"); });
    order.push_back("after");
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "queue", "after"}));
    EXPECT_THROW(Fw::TThread::Synchronize(nullptr, [] { throw Fw::EAbort(); }), Fw::EAbort);
}

TEST(Threads, DestroyingARunningThreadBlockedInSynchronizeDoesNotDeadlock) {
    // The shut-down case: the owner (main thread) destroys a worker that sits
    // in a synchronous hand-over; the destructor terminates, serves the call
    // and waits.
    Fw::TSimpleEvent inLoop;
    std::atomic<int> ticks{0};
    auto* thread = new TProcThread([&](TProcThread& self) {
        // The worker goes from one hand-over to the next until Terminated, so the delete may meet
        // it inside a call or between two.
        while (!self.Terminated()) {
            inLoop.SetEvent();
            self.Synchronize([&] { ++ticks; });
        }
    });
    thread->Start();
    ASSERT_EQ(inLoop.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    delete thread;
    // How many calls get served depends on timing, so any count is accepted, even none. What
    // matters is that the delete returns and leaves no call behind.
    EXPECT_GE(ticks.load(), 0);
    EXPECT_FALSE(Fw::CheckSynchronize());
}

TEST(Threads, SuspendedStartTerminateAndTheTerminateEvent) {
    Fw::TSimpleEvent released;
    Fw::TSimpleEvent running;
    std::atomic<bool> executed{false};
    TProcThread thread([&](TProcThread& self) {
        executed = true;
        running.SetEvent();
        while (!self.Terminated()) released.WaitFor(kSafetyMs);
        self.SetReturnValue(3);
    });
    bool terminateOnMain = false;
    Fw::TThread* sender = nullptr;
    // Set before Start, so that the thread cannot end before the handler is in place.
    thread.OnTerminate = [&](Fw::TThread* s) {
        terminateOnMain = Fw::IsMainThread();
        sender = s;
    };
    EXPECT_FALSE(thread.Started());
    // Waiting for a thread that was never started raises at once instead of blocking for good.
    EXPECT_THROW(thread.WaitFor(), Fw::EThread);
    EXPECT_FALSE(executed);

    thread.Start();
    EXPECT_THROW(thread.Start(), Fw::EThread);
    ASSERT_EQ(running.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    // Terminate only sets a flag; the worker sleeps on released and has to be woken as well. The
    // flag is set first so that the woken loop finds it and ends.
    thread.Terminate();
    EXPECT_TRUE(thread.Terminated());
    released.SetEvent();
    EXPECT_EQ(thread.WaitFor(), 3);
    EXPECT_TRUE(thread.Finished());
    // OnTerminate has already run, on the main thread, by the time WaitFor returns.
    EXPECT_TRUE(terminateOnMain);
    EXPECT_EQ(sender, &thread);
}

TEST(Threads, AThreadTerminatedBeforeItStartsSkipsExecute) {
    std::atomic<bool> executed{false};
    TProcThread thread([&](TProcThread&) { executed = true; });
    // The thread still starts and finishes, so WaitFor returns; only Execute is left out.
    thread.Terminate();
    thread.Start();
    thread.WaitFor();
    EXPECT_FALSE(executed);
}

TEST(Threads, AnExceptionEndingExecuteIsKept) {
    TProcThread thread([](TProcThread&) { throw Fw::EListError("List index out of bounds (3)"); });
    thread.Start();
    thread.WaitFor();
    // An assertion that stops the test, because rethrowing a null exception pointer is undefined.
    // WaitFor itself did not raise the worker's exception.
    ASSERT_NE(thread.FatalException(), nullptr);
    try {
        std::rethrow_exception(thread.FatalException());
    } catch (const Fw::EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (3)");
    }
}

TEST(Threads, CreateThreadStartsAThreadNotCreatedSuspended) {
    Fw::TSimpleEvent ran;
    std::unique_ptr<TProcThread> thread(
        Fw::CreateThread<TProcThread>([&](TProcThread&) { ran.SetEvent(); }, false));
    // Start is never called here, so the event can only come from a thread that started by itself.
    EXPECT_EQ(ran.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    thread->WaitFor();
}

TEST(Threads, AThreadThatFreesItselfIsGoneAfterItsWork) {
    class TSelfFreeing : public Fw::TThread {
    public:
        TSelfFreeing(Fw::TSimpleEvent& gone, std::atomic<bool>& wasSelf) : TThread(true), FGone(gone), FWasSelf(wasSelf) {
            SetFreeOnTerminate(true);
        }
        ~TSelfFreeing() override {
            // Written before the event is set: once gone is signalled, the test may return and
            // take both referenced objects with it.
            FWasSelf = CurrentThread() == nullptr && !Fw::IsMainThread();
            FGone.SetEvent();
        }

    protected:
        void Execute() override {}

    private:
        Fw::TSimpleEvent& FGone;
        std::atomic<bool>& FWasSelf;
    };
    Fw::TSimpleEvent gone;
    std::atomic<bool> freedOnItsOwnThread{false};
    auto* thread = new TSelfFreeing(gone, freedOnItsOwnThread);
    // Asked before Start on purpose. Once started, the object may be deleted at any moment, so the
    // pointer is not used again.
    EXPECT_THROW(thread->WaitFor(), Fw::EThread);
    thread->Start();
    EXPECT_EQ(gone.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    EXPECT_TRUE(freedOnItsOwnThread);

    Fw::TSimpleEvent anonymousRan;
    Fw::TThread::CreateAnonymousThread([&] { anonymousRan.SetEvent(); })->Start();
    EXPECT_EQ(anonymousRan.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
}

TEST(Threads, CheckSynchronizeIsForTheMainThreadOnly) {
    bool raised = false;
    std::thread([&] {
        // Caught inside the thread, since an exception leaving the function of a std::thread ends
        // the whole process.
        try {
            Fw::CheckSynchronize();
        } catch (const Fw::EThread&) {
            raised = true;
        }
    }).join();
    EXPECT_TRUE(raised);
}

TEST(Threads, WakeMainThreadEndsAWaitingCheckSynchronize) {
    int wakes = 0;
    // The handler refers to a local counter, so the previous one must be put back before the test
    // returns.
    auto previous = Fw::SetWakeMainThreadHandler([&] { ++wakes; });
    // The wake brings no call with it, so the waiting CheckSynchronize returns false.
    std::thread waker([] { Fw::WakeMainThread(); });
    // Waits without limit: only the wake can end it (before or after it came).
    EXPECT_FALSE(Fw::CheckSynchronize(-1));
    waker.join();
    Fw::SetWakeMainThreadHandler(previous);
    EXPECT_EQ(wakes, 1);
}

TEST(Threads, ASynchronizedCallMayPumpAgain) {
    // A call that pumps (as a frame tick does) runs the calls behind it.
    std::vector<int> order;
    Fw::TSimpleEvent queued;
    TProcThread queuer([&](TProcThread& self) {
        self.Queue([&] { order.push_back(2); });
        queued.SetEvent();
    });
    TProcThread syncer([&](TProcThread& self) {
        queued.WaitFor(kSafetyMs);
        self.Synchronize([&] {
            order.push_back(1);
            Fw::CheckSynchronize();
        });
    });
    queuer.Start();
    ASSERT_EQ(queued.WaitFor(kSafetyMs), Fw::TWaitResult::wrSignaled);
    // Call 2 is now in the queue before call 1 is posted, and WaitFor leaves it there. queuer must
    // stay alive until then, as destroying it would withdraw its call.
    queuer.WaitFor();
    syncer.Start();
    syncer.WaitFor();  // serves the synchronous call, which pumps the queued one
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Threads, CooperativePauseBetweenUnitsOfWork) {
    // Each unit of work counts once; the pause takes effect between units.
    std::atomic<int> units{0};
    std::atomic<bool> inUnit{false};
    TProcThread thread([&](TProcThread& self) {
        // Blocks here while the thread is suspended and returns false once it is terminated, which
        // ends the loop.
        while (self.WaitWhileSuspended()) {
            inUnit = true;
            ++units;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inUnit = false;
        }
    });
    // Created suspended and never started: resuming starts it.
    EXPECT_TRUE(thread.Suspended());
    EXPECT_FALSE(thread.Started());
    thread.SetSuspended(false);
    EXPECT_TRUE(thread.Started());
    EXPECT_FALSE(thread.Suspended());
    ASSERT_TRUE(PumpUntil([&] { return units.load() > 3; }));

    thread.SetSuspended(true);
    // Suspended reports the request at once, even if the worker is still in the middle of a unit.
    EXPECT_TRUE(thread.Suspended());
    // Once a unit has finished no further one begins.
    ASSERT_TRUE(PumpUntil([&] {
        // A round succeeds when the count stood still for 20 ms and no unit is open. The inUnit
        // test is needed because a unit is counted at its start, so a slow one would show a steady
        // count while still running.
        int before = units.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return units.load() == before && !inUnit.load();
    }));
    int paused = units.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(units.load(), paused);

    thread.SetSuspended(false);
    ASSERT_TRUE(PumpUntil([&] { return units.load() > paused; }));

    // Terminate ends a pause.
    thread.SetSuspended(true);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
}

TEST(Threads, ForceQueueWaitsForCheckSynchronizeEvenOnTheMainThread) {
    std::vector<std::string> order;
    // Only the addresses serve, as keys for the queued calls; the values are not used.
    int kept = 0, dropped = 0;
    Fw::TThread::ForceQueue(&kept, [&] { order.push_back("forced"); });
    order.push_back("after");
    Fw::TThread::ForceQueue(&dropped, [&] { order.push_back("withdrawn"); });
    Fw::TThread::RemoveQueuedEvents(&dropped);
    EXPECT_EQ(order, (std::vector<std::string>{"after"}));
    EXPECT_TRUE(Fw::CheckSynchronize());
    EXPECT_EQ(order, (std::vector<std::string>{"after", "forced"}));
}

}  // namespace ThreadsTestFile
