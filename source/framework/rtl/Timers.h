#pragma once
// Main-thread timers.
//
// A TTimer fires OnTimer on the main thread every Interval milliseconds of the
// process clock (Time.h) while Enabled, from ProcessTimers, which the message
// loop calls (tests call it after stepping a TSteppedClock). Ticks that were
// missed while the main thread was busy collapse into one: a timer never fires
// twice in one ProcessTimers and then keeps its period from the tick that
// fired. A handler may disable, re-arm or destroy its own timer or others.

#include <cstdint>
#include <functional>

namespace Fw {

class TTimer {
public:
    using TNotifyEvent = std::function<void(TTimer* sender)>;

    // Enabled, 1000 ms, no handler: as the framework creates timers.
    TTimer();
    explicit TTimer(std::uint32_t interval, TNotifyEvent onTimer = {}, bool enabled = true);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    std::uint32_t Interval() const;
    // A change restarts the interval of an enabled timer; 0 stops the ticks
    // until another interval is set.
    void SetInterval(std::uint32_t value);
    bool Enabled() const;
    // Enabling restarts the interval from now.
    void SetEnabled(bool value);

    TNotifyEvent OnTimer;

private:
    friend bool ProcessTimers();
    friend int TimeUntilNextTimer();
    void Arm();

    std::uint64_t FId;
    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
    bool FInTimer = false;
    std::int64_t FDueAt = 0;  // clock nanoseconds
};

// Fires every timer that is due by the clock, earliest due first (timers due
// at the same moment in creation order). An exception of a handler leaves
// ProcessTimers; the other due timers fire at the next call. Returns whether
// any timer fired. Main thread only (raises EThread elsewhere).
bool ProcessTimers();

// Milliseconds (rounded up) until the next enabled timer is due, 0 when one is
// due, -1 when none is enabled: how long a message loop may sleep.
int TimeUntilNextTimer();

}  // namespace Fw
