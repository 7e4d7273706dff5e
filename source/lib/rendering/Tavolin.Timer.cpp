/*
 * Paces ticks on a thread of its own and hands each one to the main thread. Execute parks in
 * WaitActive while the timer is inactive, otherwise waits on the process clock for the next
 * deadline, counts the tick and calls FireTick, which either blocks until the handler has run or
 * queues it. SetActive and TerminatedSet reach the loop in both places: FGate ends the parking,
 * FWake with WakeClockWaiters ends the clock wait. FMonitor guards the settings, FGateLock the
 * parking and FErrorLock the last message.
 */
#include "lib/rendering/Tavolin.Timer.h"

#include <algorithm>
#include <exception>

#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"

namespace Tavolin {

namespace {
// The process clock in stopwatch time stamps (100 ns).
std::int64_t TimeStamp() { return Fw::Clock().Nanoseconds() / 100; }
}  // namespace

TTavolinTimer::TTavolinTimer() : Fw::TThread(true) {
    SetInterval(1000);
    SetPriority(Fw::TThreadPriority::tpHigher);
}

TTavolinTimer::~TTavolinTimer() {
    Terminate();
    // (Not when it frees itself: its owner went in one of its ticks.)
    if (Started() && !Finished() && ThreadID() != std::this_thread::get_id()) {
        try {
            WaitFor();
        } catch (const std::exception& e) {
            Fw::Log::d(std::string("<ERROR> ") + e.what());
        }
    }
    // Queued ticks hold a raw pointer to this timer, so they are withdrawn once the loop can add
    // no more.
    Fw::TThread::RemoveQueuedEvents(this);
}

void TTavolinTimer::SetMode(TTavolinTimerMode AValue) {
    std::lock_guard guard(FMonitor);
    FMode.store(AValue);
}

void TTavolinTimer::SetInterval(std::int32_t AValue) {
    std::lock_guard guard(FMonitor);
    FInterval.store(AValue);
}

TOnTimerEvent TTavolinTimer::OnTimer() const {
    std::lock_guard guard(FMonitor);
    return FOnTimer;
}

void TTavolinTimer::SetOnTimer(TOnTimerEvent AValue) {
    std::lock_guard guard(FMonitor);
    FOnTimer = std::move(AValue);
}

void TTavolinTimer::SetActive(bool AValue) {
    std::lock_guard guard(FMonitor);
    {
        std::lock_guard gate(FGateLock);
        FActive.store(AValue);
    }
    FGate.notify_all();
    if (AValue) {
        if (!Started()) Start();
    } else {
        // A wait for the next deadline ends at once and the loop parks.
        FWake.store(true);
        Fw::WakeClockWaiters();
    }
}

void TTavolinTimer::TerminatedSet() {
    {
        // The empty lock scope keeps the notification from falling between the loop's test of its
        // condition and its going to sleep, where it would be lost.
        std::lock_guard gate(FGateLock);
    }
    FGate.notify_all();
    FWake.store(true);
    Fw::WakeClockWaiters();
}

bool TTavolinTimer::WaitActive() {
    std::unique_lock gate(FGateLock);
    FGate.wait(gate, [this] { return FActive.load() || Terminated(); });
    return !Terminated();
}

void TTavolinTimer::ReportError(const std::string& AMessage) {
    std::lock_guard guard(FErrorLock);
    if (FLastError == AMessage) return;
    FLastError = AMessage;
    Fw::Log::d("<ERROR> " + AMessage);
}

void TTavolinTimer::ClearError() {
    std::lock_guard guard(FErrorLock);
    FLastError.clear();
}

void TTavolinTimer::FireTick() {
    // Works on a copy taken under FMonitor and calls it with the lock released, so the main thread
    // can change settings while this thread blocks in Synchronize.
    TOnTimerEvent handler = OnTimer();
    if (!handler) return;
    auto call = [this, handler] {
        try {
            handler(this);
            ClearError();
        } catch (const std::exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("unknown exception");
        }
    };
    if (Mode() == TTavolinTimerMode::Synchronized) {
        try {
            Synchronize(call);
        } catch (const std::exception& e) {
            ReportError(e.what());
        }
    } else {
        Queue(call);
    }
}

void TTavolinTimer::Execute() {
    FFrameCount.store(0);
    std::int64_t cadenceStart = Fw::Clock().Nanoseconds();
    std::int64_t t0 = TimeStamp();
    while (!Terminated()) {
        if (!FActive.load()) {
            if (!WaitActive()) break;
            continue;
        }
        // At least 1 ms, so the loop never spins.
        const std::int64_t interval = std::max<std::int32_t>(Interval(), 1);
        // An interval of 16 gives a deadline 16,000,000 ns after the last tick began; if parking
        // outlasted that, the next tick fires at once.
        const std::int64_t deadline = cadenceStart + interval * 1000000;
        FWake.store(false);
        if (Fw::Clock().Nanoseconds() < deadline) {
            // Woken early (deactivated, terminated or a new clock): look again.
            if (!Fw::WaitUntilClock(deadline, &FWake)) continue;
        }
        if (Terminated() || !FActive.load()) continue;
        // Restarts from the actual time, before the handler runs: a late tick is not caught up,
        // and time spent in a synchronized handler counts towards the next interval.
        cadenceStart = Fw::Clock().Nanoseconds();
        FFrameCount.fetch_add(1);
        FireTick();
        const std::int64_t t = TimeStamp();
        const std::int64_t ms = (t - t0) / 10000;
        if (ms >= 1000) {
            const std::int64_t frames = FFrameCount.load();
            // 60 ticks in a window of 1200 ms give 50.
            if (frames > 0) FLastFPS.store(static_cast<float>(frames / (static_cast<double>(ms) / 1000.0)));
            FFrameCount.store(0);
            t0 = t;
        }
    }
}

}  // namespace Tavolin
