#pragma once
// Time: the process's monotonic clock, stopwatches, tick counts, the timer
// service's seconds and date-time values.
//
// Everything that measures elapsed time (stopwatches, tick counts, the timer
// service, main-thread timers) reads one monotonic clock. Tests replace it with
// a TSteppedClock and advance it by hand, so time-driven behaviour runs
// deterministically. Blocking waits (events, sleeps) stay in real time.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace Fw {

// --- The monotonic clock -------------------------------------------------------

class IMonotonicClock {
public:
    virtual ~IMonotonicClock() = default;
    // Nanoseconds since an arbitrary fixed origin; never goes back.
    virtual std::int64_t Nanoseconds() const = 0;
};

// The real clock (the system's steady clock, which counts from boot).
class TRealClock final : public IMonotonicClock {
public:
    std::int64_t Nanoseconds() const override;
};

// A clock that moves only when told to. Thread-safe.
class TSteppedClock final : public IMonotonicClock {
public:
    explicit TSteppedClock(std::int64_t startNanoseconds = 0) : FNow(startNanoseconds) {}
    std::int64_t Nanoseconds() const override { return FNow.load(); }
    // Moving the clock wakes the threads waiting in WaitUntilClock.
    void AdvanceNanoseconds(std::int64_t ns);
    void Advance(std::int64_t ms) { AdvanceNanoseconds(ms * 1000000); }
    void AdvanceSeconds(double seconds) { AdvanceNanoseconds(static_cast<std::int64_t>(seconds * 1e9)); }

private:
    std::atomic<std::int64_t> FNow;
};

// The clock in use (the real clock unless replaced).
const IMonotonicClock& Clock();
// Replaces the clock (null restores the real clock) and returns the previous
// replacement (null for the real clock). The caller keeps the clock alive
// while it is in use.
IMonotonicClock* SetClock(IMonotonicClock* clock);

// Blocks the calling thread until the clock reaches ADeadline (nanoseconds
// of Clock()). Under the real clock this sleeps; under a TSteppedClock the
// wait ends when Advance (from another thread) moves the clock past the
// deadline. Replacing the clock wakes waiters to look at the new one. With
// ACancel, the wait also ends (answering false) once the flag is set and
// WakeClockWaiters is called; true means the deadline was reached.
bool WaitUntilClock(std::int64_t ADeadline, const std::atomic<bool>* ACancel = nullptr);
// Wakes every WaitUntilClock to look at its deadline and cancel flag.
void WakeClockWaiters();
// How many threads wait in WaitUntilClock (tests step the clock once a
// worker waits).
int ClockWaiterCount();

// Puts a clock in place for a scope (tests).
class TClockOverride {
public:
    explicit TClockOverride(IMonotonicClock& clock) : FPrevious(SetClock(&clock)) {}
    ~TClockOverride() { SetClock(FPrevious); }
    TClockOverride(const TClockOverride&) = delete;
    TClockOverride& operator=(const TClockOverride&) = delete;

private:
    IMonotonicClock* FPrevious;
};

// --- Tick counts -------------------------------------------------------------

// Milliseconds of the clock in 32 bits; wraps after about 49.7 days, so
// compare ticks by unsigned difference (now - then).
std::uint32_t GetTickCount32();
std::uint64_t GetTickCount64();

// The framework timer service: the clock in seconds, as frame loops and
// animations read it.
namespace TimerService {
double GetTick();
}

// --- Stopwatch -----------------------------------------------------------------

class TStopwatch {
public:
    // Ticks per second of ElapsedTicks and GetTimeStamp (100 ns ticks).
    static constexpr std::int64_t Frequency = 10000000;
    static constexpr bool IsHighResolution = true;

    static TStopwatch Create() { return TStopwatch(); }
    static TStopwatch StartNew() {
        TStopwatch watch;
        watch.Start();
        return watch;
    }
    // The clock in Frequency ticks.
    static std::int64_t GetTimeStamp();

    void Start();
    void Stop();
    void Reset();
    void Restart();
    bool IsRunning() const { return FRunning; }

    std::int64_t ElapsedTicks() const;
    std::int64_t ElapsedMilliseconds() const;
    double ElapsedSeconds() const;

private:
    std::int64_t ElapsedNanoseconds() const;

    std::int64_t FElapsed = 0;  // nanoseconds of stopped runs
    std::int64_t FStartedAt = 0;
    bool FRunning = false;
};

// --- Date and time ---------------------------------------------------------------

// Days since 1899-12-30 00:00; the fraction is the time of day. Before that
// day the value is negative with a positive fraction counting forward (-1.25
// is 1899-12-29 06:00).
using TDateTime = double;

struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Raise EConvertError for a value outside 0001-01-01 .. 9999-12-31 or a field
// out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(TDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The local wall-clock date and time.
TDateTime Now();

// "yyyy-mm-dd hh:nn:ss" (24-hour clock, milliseconds dropped).
std::string DateTimeToString(TDateTime value);
// Reads exactly "yyyy-mm-dd hh:nn:ss"; raises EConvertError
// "'<text>' is not a valid date and time" otherwise.
TDateTime StringToDateTime(std::string_view text);
bool TryStringToDateTime(std::string_view text, TDateTime& value);

}  // namespace Fw
