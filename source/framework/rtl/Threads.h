#pragma once
// Threads and the hand-over of work to the main thread.
//
// The main thread owns controls, the scene and the GL context. Other threads
// hand work over either synchronously (Synchronize: the caller blocks until
// the main thread has run the call; an exception raised by the call comes back
// to the caller) or asynchronously (Queue: the call is posted and the caller
// goes on; the calls of one owner can be withdrawn with RemoveQueuedEvents
// when that owner dies). The main thread runs pending calls in CheckSynchronize,
// which the message loop calls and tests call by hand. Called on the main
// thread, Synchronize and Queue run the call at once.
//
// No lock is held while a handed-over call runs, so a call may itself pump
// (call CheckSynchronize again), queue more work or destroy objects.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Fw {

// The main thread: by default the thread that ran the program's static
// initialisation (the thread of main). SetMainThreadID may set it once at
// start-up, before any other thread exists.
std::thread::id MainThreadID();
void SetMainThreadID(std::thread::id id = std::this_thread::get_id());
bool IsMainThread();

// Runs the calls handed over to the main thread. With nothing pending it
// waits up to timeoutMs (real time; a negative value waits until something
// arrives or WakeMainThread is called) for work to arrive. Runs only calls that
// were pending when it started running, in the order they were posted, so a
// call that queues itself again does not keep it busy. An exception raised by a
// queued call leaves CheckSynchronize (the remaining calls stay pending);
// exceptions of synchronous calls go back to their callers. Returns whether
// any call ran. Main thread only (raises EThread elsewhere).
bool CheckSynchronize(int timeoutMs = 0);

// Ends a CheckSynchronize that is waiting, and calls the wake handler.
void WakeMainThread();

// Called (on the posting thread) whenever work is handed to the main thread
// or WakeMainThread is called, so a message loop that blocks elsewhere can
// wake up. Returns the previous handler.
std::function<void()> SetWakeMainThreadHandler(std::function<void()> handler);

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    using TNotifyEvent = std::function<void(TThread* sender)>;

    // A thread created not suspended starts in AfterConstruction, once the
    // most derived constructor is done; create such threads through
    // CreateThread<T>(...). A suspended one starts with Start().
    explicit TThread(bool createSuspended = false);
    // Terminates the thread and waits for it when it still runs. A derived
    // class whose Execute uses its own fields must stop the thread in its own
    // destructor (Terminate, WaitFor) before those fields go.
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    virtual void AfterConstruction();

    // Starts a thread created suspended. Raises EThread when it was started
    // before.
    void Start();
    // Asks Execute to stop (sets Terminated); Execute checks it. Ends a pause.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute and the OnTerminate hand-over are done and returns
    // ReturnValue. On the main thread the wait keeps running the synchronous
    // calls other threads hand over, so a thread blocked in Synchronize can
    // finish; queued calls stay pending for the next CheckSynchronize (so an
    // owner that waits for its threads in its destructor and then withdraws
    // its queued calls never sees one of them run half-destroyed). Raises
    // EThread for a thread that frees itself, one never started, a thread
    // waiting for itself, and a wait inside the thread's own synchronous
    // call (the thread waits for that call to return: the wait would never
    // end; FreeThread frees such a thread once the call returns).
    int WaitFor();
    // Whether a synchronous call of this thread runs on the calling thread
    // now (further up its stack): the thread waits for it to return.
    bool InItsCall() const;

    // Cooperative pause. SetSuspended(true) asks the thread to pause: it
    // does so at its next WaitWhileSuspended, between two units of work, never
    // in the middle of one. SetSuspended(false) lets a paused thread go on,
    // and starts a thread that was never started. Suspended answers the
    // request (true for a thread created suspended and not yet started).
    void SetSuspended(bool value);
    bool Suspended() const;

    bool Started() const;
    bool Finished() const;
    bool FreeOnTerminate() const;
    void SetFreeOnTerminate(bool value);
    TThreadPriority Priority() const { return FPriority.load(); }
    // Kept for the callers that set it; the threads of this platform all run
    // at the normal scheduling priority.
    void SetPriority(TThreadPriority value) { FPriority.store(value); }
    std::thread::id ThreadID() const;
    int ReturnValue() const { return FReturnValue.load(); }
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const;

    // Called on the main thread (synchronously) after Execute has returned.
    TNotifyEvent OnTerminate;

    // Runs proc on the main thread and waits for it; an exception of proc is
    // raised again here. caller may be null.
    static void Synchronize(TThread* caller, std::function<void()> proc);
    // Posts proc to the main thread without waiting. owner (may be null)
    // identifies the calls for RemoveQueuedEvents.
    static void Queue(const void* owner, std::function<void()> proc);
    // Withdraws every queued call of owner that has not started yet. Call it
    // on the main thread (or wherever the owner dies) before the owner goes.
    static void RemoveQueuedEvents(const void* owner);
    // As Queue, but posted even when called on the main thread, so the call
    // runs at the next CheckSynchronize rather than at once.
    static void ForceQueue(const void* owner, std::function<void()> proc);

    // The TThread running the calling thread, or null for threads not started
    // through TThread (the main thread among them).
    static TThread* CurrentThread();
    static void Sleep(int ms);
    static void Yield();

    // A suspended thread that runs proc and frees itself when done; call
    // Start() on it.
    static TThread* CreateAnonymousThread(std::function<void()> proc);

protected:
    virtual void Execute() = 0;
    // Runs OnTerminate on the main thread.
    virtual void DoTerminate();
    // Called by Terminate after the flag is set (wake a blocked Execute here).
    virtual void TerminatedSet() {}

    void Synchronize(std::function<void()> proc) { Synchronize(this, std::move(proc)); }
    void Queue(std::function<void()> proc) { Queue(this, std::move(proc)); }
    void SetReturnValue(int value) { FReturnValue.store(value); }
    // Execute calls this between two units of work: it blocks while a pause
    // is asked for and returns whether the thread should go on (false once
    // terminated).
    bool WaitWhileSuspended();

private:
    void ThreadProc();
    // Start with FLock held.
    void StartLocked();
    // Waits until the thread has finished; on the main thread it serves the
    // synchronous hand-overs meanwhile.
    void WaitUntilFinished();

    bool FCreateSuspended;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FReturnValue{0};
    std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
    mutable std::mutex FLock;  // guards the fields below
    bool FStarted = false;
    bool FFreeOnTerminate = false;
    std::atomic<bool> FFinished{false};
    std::thread FHandle;
    std::thread::id FThreadID;
    std::exception_ptr FFatalException;
    // The pause request and the wait for its end.
    mutable std::mutex FPauseLock;
    std::condition_variable FPauseCond;
    bool FPauseRequested = false;
};

// Frees a thread object: it is terminated and waited for, unless a
// synchronous call of it runs on the calling thread now (a handler of the
// call frees the thread's owner): it is then terminated, its queued calls
// are withdrawn, and it frees itself once that call has returned and its
// Execute has ended. Its Execute then reads nothing of its owner after a
// Synchronize it was terminated in.
void FreeThread(TThread* AThread);

// A thread object's owner: frees it through FreeThread.
struct TThreadDeleter {
    void operator()(TThread* AThread) const { FreeThread(AThread); }
};
template <typename T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

// Creates a thread object and runs its AfterConstruction (which starts it
// unless it was created suspended).
template <typename T, typename... Args>
T* CreateThread(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    try {
        thread->AfterConstruction();
    } catch (...) {
        delete thread;
        throw;
    }
    return thread;
}

}  // namespace Fw
