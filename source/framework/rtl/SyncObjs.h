#pragma once
// Locks, events, the thread-safe list and atomic helpers.
//
// Per-object monitors are re-entrant (std::recursive_mutex): an object that
// locks itself in every public operation may call its own operations, and
// events fired while the lock is held may call back in.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "framework/rtl/Generics.h"

namespace Fw {

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// A re-entrant lock. Satisfies the standard Lockable requirements, so
// std::lock_guard / std::unique_lock work on it as well.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { FLock.lock(); }
    void Leave() { FLock.unlock(); }
    void Acquire() { FLock.lock(); }
    void Release() { FLock.unlock(); }
    bool TryEnter() { return FLock.try_lock(); }

    void lock() { FLock.lock(); }
    void unlock() { FLock.unlock(); }
    bool try_lock() { return FLock.try_lock(); }

private:
    std::recursive_mutex FLock;
};

// The monitor an object carries as a member and locks itself with.
using TObjectMonitor = std::recursive_mutex;

// Enter/Exit on an object's monitor, for code written in that style; prefer
// TMonitorLock, which cannot forget the Exit.
struct TMonitor {
    static void Enter(TObjectMonitor& monitor) { monitor.lock(); }
    static void Exit(TObjectMonitor& monitor) { monitor.unlock(); }
    static bool TryEnter(TObjectMonitor& monitor) { return monitor.try_lock(); }
};

using TMonitorLock = std::lock_guard<TObjectMonitor>;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// An event with a timed wait. A manual-reset event stays signaled until
// ResetEvent; an automatic one lets one waiter through and resets itself.
// Timeouts are real time (the replaceable clock steps timers, not waits).
class TSimpleEvent {
public:
    explicit TSimpleEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignaled(initialState) {}
    TSimpleEvent(const TSimpleEvent&) = delete;
    TSimpleEvent& operator=(const TSimpleEvent&) = delete;

    // Notifies while holding the lock: a waiter that sees the flag may return
    // and destroy the event at once (an event on its stack, signalled by a
    // thread that frees itself), so SetEvent must not touch the event after
    // the unlock.
    void SetEvent() {
        std::lock_guard lock(FLock);
        FSignaled = true;
        if (FManualReset)
            FCond.notify_all();
        else
            FCond.notify_one();
    }

    void ResetEvent() {
        std::lock_guard lock(FLock);
        FSignaled = false;
    }

    // Waits up to timeoutMs (INFINITE: no limit). Returns wrSignaled or
    // wrTimeout.
    TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE) {
        std::unique_lock lock(FLock);
        auto signaled = [&] { return FSignaled; };
        if (timeoutMs == INFINITE)
            FCond.wait(lock, signaled);
        else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled))
            return TWaitResult::wrTimeout;
        if (!FManualReset) FSignaled = false;
        return TWaitResult::wrSignaled;
    }

    bool IsSet() const {
        std::lock_guard lock(FLock);
        return FSignaled;
    }

private:
    const bool FManualReset;
    mutable std::mutex FLock;
    std::condition_variable FCond;
    bool FSignaled;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A list shared between threads: LockList hands out the list under the lock,
// UnlockList gives it back. The convenience operations lock by themselves.
template <typename T>
class TThreadList {
public:
    TThreadList() = default;
    TThreadList(const TThreadList&) = delete;
    TThreadList& operator=(const TThreadList&) = delete;

    TList<T>& LockList() {
        FLock.lock();
        return FList;
    }
    void UnlockList() { FLock.unlock(); }

    // Adds item; a duplicate is ignored, accepted or refused (EListError
    // "Duplicates not allowed") as Duplicates says.
    void Add(const T& item) {
        std::lock_guard lock(FLock);
        if (FDuplicates != TDuplicates::dupAccept && FList.Contains(item)) {
            if (FDuplicates == TDuplicates::dupError) throw EListError("Duplicates not allowed");
            return;
        }
        FList.Add(item);
    }
    void Remove(const T& item) {
        std::lock_guard lock(FLock);
        FList.Remove(item);
    }
    void Clear() {
        std::lock_guard lock(FLock);
        FList.Clear();
    }
    bool Contains(const T& item) {
        std::lock_guard lock(FLock);
        return FList.Contains(item);
    }
    int Count() {
        std::lock_guard lock(FLock);
        return FList.Count();
    }

    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }

private:
    std::recursive_mutex FLock;
    TList<T> FList;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

// Holds a TThreadList locked for a scope.
template <typename T>
class TLockedList {
public:
    explicit TLockedList(TThreadList<T>& list) : FOwner(list), FList(list.LockList()) {}
    ~TLockedList() { FOwner.UnlockList(); }
    TLockedList(const TLockedList&) = delete;
    TLockedList& operator=(const TLockedList&) = delete;

    TList<T>& operator*() { return FList; }
    TList<T>* operator->() { return &FList; }

private:
    TThreadList<T>& FOwner;
    TList<T>& FList;
};

// Atomic read-modify-write helpers; each returns the value the run-time
// library's counterpart returns (the new value for Increment, Decrement and
// Add, the old value for Exchange and CompareExchange).
struct TInterlocked {
    template <typename T>
    static T Increment(std::atomic<T>& target) { return ++target; }
    template <typename T>
    static T Decrement(std::atomic<T>& target) { return --target; }
    template <typename T>
    static T Add(std::atomic<T>& target, std::type_identity_t<T> increment) { return target += increment; }
    template <typename T>
    static T Exchange(std::atomic<T>& target, std::type_identity_t<T> value) { return target.exchange(value); }
    // Stores value when target equals comparand; returns the old value.
    template <typename T>
    static T CompareExchange(std::atomic<T>& target, std::type_identity_t<T> value,
                             std::type_identity_t<T> comparand) {
        target.compare_exchange_strong(comparand, value);
        return comparand;
    }
};

}  // namespace Fw
