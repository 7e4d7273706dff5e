/*
 * Runs a queue through which other threads hand calls to the main thread, and builds the life
 * cycle of thread objects on it. Synchronize and Queue post entries under one process-wide lock;
 * the main thread takes them out in CheckSynchronize, or in WaitUntilFinished for synchronous ones
 * only, and runs them with that lock released. A finishing thread hands over OnTerminate the same
 * way, then sets FFinished under the queue's lock, so one pair of condition variables serves both
 * kinds of waiting. Each thread's own state has separate locks, FLock and FPauseLock.
 */
#include "framework/rtl/Threads.h"

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"

namespace Fw {

namespace {

// Set during static initialisation, which runs on the thread of main.
std::atomic<std::thread::id> gMainThreadID{std::this_thread::get_id()};

// Set by ThreadProc around Execute and DoTerminate, null on other threads. Synchronize stores it
// as the entry's Caller, which is how InItsCall later knows who is blocked.
thread_local TThread* gCurrentThread = nullptr;

// A synchronous call's completion, on the waiting caller's stack.
struct TSyncRecord {
    bool Done = false;
    std::exception_ptr Error;
};

// A non-null Sync is what marks a call as synchronous. RunPending, Post and RemoveQueuedEvents all
// branch on it, not on Owner.
struct TSyncEntry {
    std::uint64_t Seq = 0;
    std::function<void()> Proc;
    const void* Owner = nullptr;  // queued calls only
    TSyncRecord* Sync = nullptr;  // synchronous calls only
    // The thread waiting for a synchronous call (null: not a TThread).
    const TThread* Caller = nullptr;
};

// The synchronous calls running on this thread, innermost first, each with
// the thread that waits for it.
struct TRunningCall {
    // The nodes are locals of the RunPending frames on this thread's stack, so a nested pump links
    // to the outer one and nothing is allocated.
    const TThread* Caller;
    const TRunningCall* Outer;
};
thread_local const TRunningCall* gRunningCalls = nullptr;

// The hand-over queue. MainCond wakes the main thread (work arrived, a thread
// finished, WakeMainThread); DoneCond wakes the threads that wait for a
// synchronous call or for a thread to finish.
struct TSyncState {
    std::mutex Lock;
    std::condition_variable MainCond;
    std::condition_variable DoneCond;
    std::deque<TSyncEntry> Entries;
    // Handed out under Lock together with the push, so Entries stays sorted by Seq; RunPending
    // relies on that order.
    std::uint64_t NextSeq = 1;
    // Number of entries in Entries whose Sync is set. Post raises it and RunPending lowers it,
    // both under Lock, so a waiting main thread need not scan the queue.
    std::size_t PendingSync = 0;
    // Remembers a WakeMainThread that comes before the main thread starts to wait; a bare
    // notification would be lost.
    bool WakePending = false;

    std::mutex HandlerLock;
    std::function<void()> WakeHandler;
};

TSyncState& SyncState() {
    static TSyncState* state = new TSyncState;  // outlives every thread
    return *state;
}

void CallWakeHandler() {
    TSyncState& s = SyncState();
    std::function<void()> handler;
    {
        std::lock_guard lock(s.HandlerLock);
        // Copied so that the handler runs without HandlerLock and may itself call
        // SetWakeMainThreadHandler.
        handler = s.WakeHandler;
    }
    if (handler) handler();
}

void Post(TSyncEntry entry) {
    TSyncState& s = SyncState();
    {
        std::lock_guard lock(s.Lock);
        entry.Seq = s.NextSeq++;
        if (entry.Sync) ++s.PendingSync;
        s.Entries.push_back(std::move(entry));
    }
    s.MainCond.notify_all();
    CallWakeHandler();
}

// Runs the calls pending when it starts (only the synchronous ones when
// syncOnly). Returns whether any ran.
bool RunPending(bool syncOnly) {
    TSyncState& s = SyncState();
    std::uint64_t limit;
    {
        std::lock_guard lock(s.Lock);
        if (s.Entries.empty() || (syncOnly && s.PendingSync == 0)) return false;
        // Calls posted from now on get a higher number and are left for the next run. With 5, 6
        // and 7 pending the limit is 7; if call 6 posts number 8, the loop ends at 8.
        limit = s.Entries.back().Seq;
    }
    bool ran = false;
    for (;;) {
        // A fresh entry for each round, so one call's captured state is destroyed, outside the
        // lock, before the next call is taken.
        TSyncEntry entry;
        {
            std::lock_guard lock(s.Lock);
            // The search restarts at the front each time, since the call just run may have pumped,
            // posted or withdrawn entries and so invalidated any iterator.
            auto it = s.Entries.begin();
            if (syncOnly)
                while (it != s.Entries.end() && it->Seq <= limit && !it->Sync) ++it;
            if (it == s.Entries.end() || it->Seq > limit) break;
            // Taken out before it runs, so a nested CheckSynchronize inside the call cannot run it
            // a second time.
            entry = std::move(*it);
            s.Entries.erase(it);
            if (entry.Sync) --s.PendingSync;
        }
        ran = true;
        if (entry.Sync) {
            // Linked in for the length of the call, so that InItsCall can find the blocked thread
            // from any code the call reaches.
            const TRunningCall running{entry.Caller, gRunningCalls};
            gRunningCalls = &running;
            try {
                entry.Proc();
            } catch (...) {
                entry.Sync->Error = std::current_exception();
            }
            gRunningCalls = running.Outer;
            entry.Proc = nullptr;  // captured state dies before the caller goes on
            {
                // Done is set under the lock because the caller tests it under the same lock;
                // otherwise the notification could fall between its test and its sleep. The record
                // lives on the caller's stack and may be gone once the lock is released, so Error
                // is stored earlier and entry.Sync is not touched again.
                std::lock_guard lock(s.Lock);
                entry.Sync->Done = true;
            }
            s.DoneCond.notify_all();
        } else {
            // An exception passes straight out of RunPending; this entry is already removed, and
            // the later ones stay queued.
            entry.Proc();
        }
    }
    return ran;
}

// Created suspended, so that FreeOnTerminate is set before the thread can run and end.
class TAnonymousThread : public TThread {
public:
    explicit TAnonymousThread(std::function<void()> proc) : TThread(true), FProc(std::move(proc)) {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        if (FProc) FProc();
    }

private:
    std::function<void()> FProc;
};

}  // namespace

std::thread::id MainThreadID() { return gMainThreadID.load(); }

void SetMainThreadID(std::thread::id id) { gMainThreadID.store(id); }

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadID.load(); }

bool CheckSynchronize(int timeoutMs) {
    if (!IsMainThread())
        throw EThread("CheckSynchronize called from a thread that is not the main thread");
    TSyncState& s = SyncState();
    // With a zero timeout the wait is skipped and WakePending is left as it is, so it still ends
    // the next waiting call at once.
    if (timeoutMs != 0) {
        std::unique_lock lock(s.Lock);
        auto ready = [&] { return !s.Entries.empty() || s.WakePending; };
        if (timeoutMs < 0)
            s.MainCond.wait(lock, ready);
        else
            s.MainCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        s.WakePending = false;
    }
    return RunPending(false);
}

void WakeMainThread() {
    TSyncState& s = SyncState();
    {
        std::lock_guard lock(s.Lock);
        s.WakePending = true;
    }
    s.MainCond.notify_all();
    CallWakeHandler();
}

std::function<void()> SetWakeMainThreadHandler(std::function<void()> handler) {
    TSyncState& s = SyncState();
    std::lock_guard lock(s.HandlerLock);
    std::swap(s.WakeHandler, handler);
    return handler;
}

// --- TThread ---------------------------------------------------------------

TThread::TThread(bool createSuspended) : FCreateSuspended(createSuspended) {}

// Settles which thread is destroying the object before touching the handle: a foreign thread waits
// and joins, the thread itself can only detach. When ThreadProc deletes the object, FFinished is
// already set and the handle detached, so neither wait nor join happens.
TThread::~TThread() {
    bool running;
    bool self;
    {
        std::lock_guard lock(FLock);
        running = FStarted && !FFinished.load();
        self = std::this_thread::get_id() == FThreadID;
    }
    if (running && !self && InItsCall()) {
        // Freed by a plain delete inside its own synchronous call: no wait
        // can end. The thread is left to run out (FreeThread is the way).
        Log::d("<ERROR> a thread was freed inside its own synchronous call");
        Terminate();
        self = true;
    } else if (running && !self) {
        Terminate();
        // A destructor must not throw: a failure of a call served while
        // waiting goes to the log and the wait goes on.
        for (;;) {
            try {
                WaitUntilFinished();
                break;
            } catch (const std::exception& e) {
                Log::d(std::string("<ERROR> ") + e.what());
            } catch (...) {
                Log::d("<ERROR> unknown exception while waiting for a thread");
            }
        }
    }
    // A std::thread destroyed while joinable ends the program, so the handle must be joined or
    // detached here; a thread joining itself would never return.
    if (FHandle.joinable()) {
        if (self)
            FHandle.detach();
        else
            FHandle.join();
    }
    RemoveQueuedEvents(this);
}

void TThread::AfterConstruction() {
    if (!FCreateSuspended) Start();
}

void TThread::Start() {
    std::lock_guard lock(FLock);
    if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
    StartLocked();
}

void TThread::StartLocked() {
    // The new thread takes FLock before it touches FHandle, so it waits here
    // until the handle is stored.
    FHandle = std::thread(&TThread::ThreadProc, this);
    FThreadID = FHandle.get_id();
    FStarted = true;
}

void TThread::Terminate() {
    {
        // Stored under FPauseLock so that a thread in WaitWhileSuspended cannot test the flag,
        // miss the notification and then sleep on.
        std::lock_guard lock(FPauseLock);
        FTerminated.store(true);
    }
    FPauseCond.notify_all();
    TerminatedSet();
}

void TThread::SetSuspended(bool value) {
    if (value) {
        std::lock_guard lock(FPauseLock);
        FPauseRequested = true;
        return;
    }
    {
        std::lock_guard lock(FPauseLock);
        FPauseRequested = false;
    }
    FPauseCond.notify_all();
    // Taken after FPauseLock is released, so the two locks are not held together. Unlike Start,
    // this path accepts a thread that is already started.
    std::lock_guard lock(FLock);
    if (!FStarted) StartLocked();
}

bool TThread::Suspended() const {
    {
        std::lock_guard lock(FPauseLock);
        if (FPauseRequested) return true;
    }
    std::lock_guard lock(FLock);
    return !FStarted && FCreateSuspended;
}

bool TThread::WaitWhileSuspended() {
    std::unique_lock lock(FPauseLock);
    // Terminate ends the wait even while the pause request stands; the return value then tells
    // Execute to leave.
    FPauseCond.wait(lock, [&] { return !FPauseRequested || FTerminated.load(); });
    return !FTerminated.load();
}

// The body of each thread: run Execute, hand over OnTerminate, publish FFinished, then delete the
// object if it frees itself. The order matters, because an owner may destroy the object as soon as
// FFinished is visible.
void TThread::ThreadProc() {
    {
        std::lock_guard lock(FLock);  // Start is done with FHandle
    }
    gCurrentThread = this;
    try {
        // A thread terminated before it got here skips Execute but still goes through DoTerminate.
        if (!Terminated()) Execute();
    } catch (...) {
        std::lock_guard lock(FLock);
        FFatalException = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        std::lock_guard lock(FLock);
        // The first exception is kept: one from Execute is not replaced by one from DoTerminate.
        if (!FFatalException) FFatalException = std::current_exception();
    }
    gCurrentThread = nullptr;

    bool freeIt;
    {
        std::lock_guard lock(FLock);
        // Read only after DoTerminate, so a synchronous call or an OnTerminate handler can still
        // turn it on, as FreeThread does.
        freeIt = FFreeOnTerminate;
        if (freeIt && FHandle.joinable()) FHandle.detach();
    }
    TSyncState& s = SyncState();
    {
        // Waiters test FFinished under this lock, so setting it here keeps the notification from
        // slipping in between their test and their sleep.
        std::lock_guard lock(s.Lock);
        FFinished.store(true);
    }
    // From here on an owner waiting for this thread may destroy it: only the
    // process-wide state is touched.
    s.MainCond.notify_all();
    s.DoneCond.notify_all();
    if (freeIt) delete this;
}

void TThread::DoTerminate() {
    // Blocks until the main thread serves the call, so a thread with an OnTerminate handler
    // finishes only while the main thread pumps or waits for a thread.
    if (OnTerminate) Synchronize(this, [this] { OnTerminate(this); });
}

bool TThread::InItsCall() const {
    for (const TRunningCall* c = gRunningCalls; c != nullptr; c = c->Outer)
        if (c->Caller == this) return true;
    return false;
}

void TThread::WaitUntilFinished() {
    TSyncState& s = SyncState();
    if (InItsCall()) throw EThread("a thread cannot be waited for inside its own synchronous call");
    if (IsMainThread()) {
        for (;;) {
            {
                std::unique_lock lock(s.Lock);
                // Wakes for synchronous work as well as for the end: the awaited thread may itself
                // be blocked in Synchronize, and sleeping through that would deadlock both.
                s.MainCond.wait(lock, [&] { return FFinished.load() || s.PendingSync > 0; });
                if (FFinished.load()) return;
            }
            RunPending(true);
        }
    }
    std::unique_lock lock(s.Lock);
    s.DoneCond.wait(lock, [&] { return FFinished.load(); });
}

int TThread::WaitFor() {
    {
        std::lock_guard lock(FLock);
        if (FFreeOnTerminate) throw EThread("cannot wait for a thread that frees itself");
        if (!FStarted) throw EThread("cannot wait for a thread that was never started");
        if (std::this_thread::get_id() == FThreadID) throw EThread("a thread cannot wait for itself");
    }
    // Waits for FFinished before joining, since a plain join on the main thread would not serve
    // synchronous calls.
    WaitUntilFinished();
    std::thread handle;
    {
        std::lock_guard lock(FLock);
        // Moved out under FLock, so a second WaitFor finds nothing to join and just returns the
        // value.
        handle = std::move(FHandle);
    }
    if (handle.joinable()) handle.join();
    return FReturnValue.load();
}

bool TThread::Started() const {
    std::lock_guard lock(FLock);
    return FStarted;
}

bool TThread::Finished() const { return FFinished.load(); }

bool TThread::FreeOnTerminate() const {
    std::lock_guard lock(FLock);
    return FFreeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool value) {
    std::lock_guard lock(FLock);
    FFreeOnTerminate = value;
}

std::thread::id TThread::ThreadID() const {
    std::lock_guard lock(FLock);
    return FThreadID;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(FLock);
    return FFatalException;
}

void TThread::Synchronize(TThread* caller, std::function<void()> proc) {
    if (!proc) return;
    // Posting from the main thread would wait for a call that only the main thread can run.
    if (IsMainThread()) {
        proc();
        return;
    }
    TSyncRecord record;
    TSyncEntry entry;
    entry.Proc = std::move(proc);
    entry.Owner = caller;
    entry.Sync = &record;
    entry.Caller = gCurrentThread;
    Post(std::move(entry));
    TSyncState& s = SyncState();
    {
        std::unique_lock lock(s.Lock);
        s.DoneCond.wait(lock, [&] { return record.Done; });
    }
    if (record.Error) std::rethrow_exception(record.Error);
}

// Deletes at once, which waits for the thread, unless the thread is blocked in a call further up
// this stack. Then FreeOnTerminate passes the deletion on to ThreadProc.
void FreeThread(TThread* AThread) {
    if (AThread == nullptr) return;
    if (!AThread->InItsCall()) {
        delete AThread;
        return;
    }
    // It waits for the call running here: it ends, and goes, once the call
    // has returned.
    AThread->SetFreeOnTerminate(true);
    AThread->Terminate();
    // The destructor withdraws these too, but only when the thread has ended; until then they
    // could still run.
    TThread::RemoveQueuedEvents(AThread);
}

void TThread::Queue(const void* owner, std::function<void()> proc) {
    if (!proc) return;
    if (IsMainThread()) {
        proc();
        return;
    }
    TSyncEntry entry;
    entry.Proc = std::move(proc);
    entry.Owner = owner;
    Post(std::move(entry));
}

void TThread::ForceQueue(const void* owner, std::function<void()> proc) {
    if (!proc) return;
    TSyncEntry entry;
    entry.Proc = std::move(proc);
    entry.Owner = owner;
    Post(std::move(entry));
}

void TThread::RemoveQueuedEvents(const void* owner) {
    // Calls posted with a null owner cannot be withdrawn.
    if (!owner) return;
    // Destroyed outside the lock; empty (no memory) for an owner with nothing queued.
    std::vector<TSyncEntry> removed;
    TSyncState& s = SyncState();
    std::lock_guard lock(s.Lock);
    for (auto it = s.Entries.begin(); it != s.Entries.end();) {
        // Synchronous entries stay even for a matching owner: their caller sleeps until Done is
        // set, and dropping the entry would leave it asleep.
        if (!it->Sync && it->Owner == owner) {
            removed.push_back(std::move(*it));
            it = s.Entries.erase(it);
        } else {
            ++it;
        }
    }
}

TThread* TThread::CurrentThread() { return gCurrentThread; }

void TThread::Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TThread::Yield() { std::this_thread::yield(); }

TThread* TThread::CreateAnonymousThread(std::function<void()> proc) {
    return new TAnonymousThread(std::move(proc));
}

}  // namespace Fw
