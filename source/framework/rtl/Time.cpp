/*
 * Supplies a replaceable monotonic clock, and converts dates to and from TDateTime, a count of
 * days from 1899-12-30 with the time of day as the fraction. Tick counts, stopwatches and
 * WaitUntilClock all read through Clock(), so installing another clock with SetClock moves them
 * together. Waiters sleep on one shared condition variable that is notified when the clock is
 * stepped or swapped. Now reads the system clock instead and is not affected by SetClock. Text and
 * calendar fields both pass through EncodeDateTime and DecodeDateTime, which check the ranges.
 */
#include "framework/rtl/Time.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

namespace Fw {

namespace {

// Null selects the real clock. The pointer is only borrowed: nothing here frees it, so an
// installed clock must stay alive while it is in use.
std::atomic<IMonotonicClock*> gClock{nullptr};

const TRealClock& RealClock() {
    static const TRealClock clock;
    return clock;
}

constexpr std::int64_t kMSecsPerDay = 86400000;
// Days from 1970-01-01 back to 1899-12-30, the origin of TDateTime.
constexpr std::int64_t kUnixToDateTimeDays = 25569;
constexpr std::int64_t kMinDay = -693593;  // 0001-01-01
constexpr std::int64_t kMaxDay = 2958465;  // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates, so negative years are shifted first
    // to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. The term (153 * n + 2) / 5 gives the days before month n, with
    // March as 0: April gives 155 / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and doe is
    // 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy
// 306 and mp 10, hence January 1; the month being at most 2 adds the year back, giving 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // count as the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Fills from the right and pads with zeros: 7 with width 2 gives "07". Digits beyond the width are
// dropped, and the width must not exceed the buffer's 8.
void AppendDigits(std::string& out, int value, int width) {
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, static_cast<std::size_t>(width));
}

// Does no bounds check: pos + count must lie within the text, which TryStringToDateTime ensures by
// testing the length first. Accepts no sign or blank, so the result is not negative.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// --- Clock ---------------------------------------------------------------------

std::int64_t TRealClock::Nanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Looks up the installed clock at each call, so a swap takes effect at the next reading.
const IMonotonicClock& Clock() {
    IMonotonicClock* clock = gClock.load();
    if (clock) return *clock;
    return RealClock();
}

namespace {

struct TClockWaiters {
    std::mutex Lock;
    std::condition_variable Moved;
    int Count = 0;
};

TClockWaiters& ClockWaiters() {
    static TClockWaiters waiters;
    return waiters;
}

// Taking the lock and releasing it is not idle: a waiter holds it from reading the clock until it
// sleeps, so the notification cannot fall in between and be missed.
void NotifyClockMoved() {
    TClockWaiters& w = ClockWaiters();
    { std::lock_guard<std::mutex> lock(w.Lock); }
    w.Moved.notify_all();
}

}  // namespace

void TSteppedClock::AdvanceNanoseconds(std::int64_t ns) {
    // A negative step counts as zero, so this call does not move the clock back.
    FNow.fetch_add(ns < 0 ? 0 : ns);
    NotifyClockMoved();
}

IMonotonicClock* SetClock(IMonotonicClock* clock) {
    IMonotonicClock* previous = gClock.exchange(clock);
    NotifyClockMoved();
    return previous;
}

// Setting a cancel flag wakes nobody. Calling this afterwards lets WaitUntilClock see the flag at
// once instead of at the end of its current wait.
void WakeClockWaiters() { NotifyClockMoved(); }

int ClockWaiterCount() {
    TClockWaiters& w = ClockWaiters();
    std::lock_guard<std::mutex> lock(w.Lock);
    return w.Count;
}

// Returns true once the deadline is reached and false when cancelled. The deadline is tested
// first, so a wait already due succeeds even with the cancel flag set.
bool WaitUntilClock(std::int64_t ADeadline, const std::atomic<bool>* ACancel) {
    TClockWaiters& w = ClockWaiters();
    std::unique_lock<std::mutex> lock(w.Lock);
    // Declared after the lock and therefore destroyed before it, so Count is lowered under Lock on
    // each way out.
    struct TCount {
        int& Count;
        explicit TCount(int& ACount) : Count(ACount) { ++Count; }
        ~TCount() { --Count; }
    } counted(w.Count);
    for (;;) {
        const std::int64_t now = Clock().Nanoseconds();
        if (now >= ADeadline) return true;
        if (ACancel != nullptr && ACancel->load()) return false;
        // A real clock reaches the deadline by itself; a stepped one is
        // woken by Advance. The wait is bounded either way, so a clock
        // swapped under the waiter is looked at again.
        const std::int64_t left = std::min<std::int64_t>(ADeadline - now, 100000000);
        // At most 100 ms at a time: on the real clock a deadline 250 ms away takes waits of about
        // 100, 100 and 50 ms. A spurious wake-up just goes round the loop again.
        w.Moved.wait_for(lock, std::chrono::nanoseconds(left));
    }
}

std::uint64_t GetTickCount64() {
    std::int64_t ns = Clock().Nanoseconds();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1000000);
}

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; unsigned subtraction still gives
// the right span across one wrap.
std::uint32_t GetTickCount32() { return static_cast<std::uint32_t>(GetTickCount64()); }

double TimerService::GetTick() { return static_cast<double>(Clock().Nanoseconds()) / 1e9; }

// --- Stopwatch -------------------------------------------------------------------

std::int64_t TStopwatch::GetTimeStamp() { return Clock().Nanoseconds() / (1000000000 / Frequency); }

// Leaves FElapsed alone, so spans between Start and Stop add up. A second Start while running does
// not move the starting point.
void TStopwatch::Start() {
    if (FRunning) return;
    FStartedAt = Clock().Nanoseconds();
    FRunning = true;
}

void TStopwatch::Stop() {
    if (!FRunning) return;
    FElapsed += Clock().Nanoseconds() - FStartedAt;
    FRunning = false;
}

// Also stops the watch and discards an open span; Restart clears it but keeps it running.
void TStopwatch::Reset() {
    FElapsed = 0;
    FRunning = false;
}

void TStopwatch::Restart() {
    FElapsed = 0;
    FStartedAt = Clock().Nanoseconds();
    FRunning = true;
}

std::int64_t TStopwatch::ElapsedNanoseconds() const {
    std::int64_t ns = FElapsed;
    if (FRunning) ns += Clock().Nanoseconds() - FStartedAt;
    // The difference can be negative when SetClock installed a clock with a lower reading since
    // the start.
    return ns < 0 ? 0 : ns;
}

std::int64_t TStopwatch::ElapsedTicks() const { return ElapsedNanoseconds() / (1000000000 / Frequency); }

std::int64_t TStopwatch::ElapsedMilliseconds() const { return ElapsedNanoseconds() / 1000000; }

double TStopwatch::ElapsedSeconds() const { return static_cast<double>(ElapsedNanoseconds()) / 1e9; }

// --- Date and time ---------------------------------------------------------------

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Returns 0 for a month outside 1 to 12, so the table is not read out of bounds.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

TDateTime EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw EConvertError("Invalid argument to date encode");
    // The shift moves the origin from 1970 to 1899-12-30, so 1970-01-01 encodes as 25569.
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kUnixToDateTimeDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        throw EConvertError("Invalid argument to time encode");
    const std::int64_t ms = ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
    // A fraction of a day from 0 up to, but not including, 1: 06:00 is 21600000 / 86400000 = 0.25.
    return static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
}

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
    const TDateTime date = EncodeDate(parts.Year, parts.Month, parts.Day);
    const TDateTime time = EncodeTime(parts.Hour, parts.Minute, parts.Second, parts.Millisecond);
    // Before the origin the fraction still counts forward in the day but is stored away from zero:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
    return date >= 0 ? date + time : date - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    // The limits are a day wider than the calendar because a time of day on the first or last date
    // lies beyond the whole number; the exact test on the day follows after rounding. NaN and
    // infinities are refused before the conversion to integer.
    if (!std::isfinite(value) || value < static_cast<double>(kMinDay) - 1 ||
        value > static_cast<double>(kMaxDay) + 1)
        throw EConvertError("Invalid argument to date decode");
    // Truncates toward zero to match EncodeDateTime: -1.25 gives day -1 and 0.25, which is 06:00,
    // where rounding down would give day -2.
    std::int64_t day = static_cast<std::int64_t>(std::trunc(value));
    std::int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * static_cast<double>(kMSecsPerDay));
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes day 2 at 00:00.
    if (ms >= kMSecsPerDay) {
        ms -= kMSecsPerDay;
        day += value >= 0 ? 1 : -1;
    }
    if (day < kMinDay || day > kMaxDay) throw EConvertError("Invalid argument to date decode");
    TDateTimeParts parts;
    CivilFromDays(day - kUnixToDateTimeDays, parts.Year, parts.Month, parts.Day);
    parts.Millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    parts.Second = static_cast<int>(ms % 60);
    ms /= 60;
    parts.Minute = static_cast<int>(ms % 60);
    parts.Hour = static_cast<int>(ms / 60);
    return parts;
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from this one reading, so they cannot fall on different sides
    // of a second's change.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    TDateTimeParts parts;
    parts.Year = local.tm_year + 1900;
    parts.Month = local.tm_mon + 1;
    parts.Day = local.tm_mday;
    parts.Hour = local.tm_hour;
    parts.Minute = local.tm_min;
    parts.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
    parts.Millisecond = static_cast<int>(ms % 1000);
    return EncodeDateTime(parts);
}

// Milliseconds are cut off, not rounded: 12:00:00.999 prints as 12:00:00. A value outside the
// calendar raises EConvertError from DecodeDateTime.
std::string DateTimeToString(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    std::string text;
    text.reserve(19);
    AppendDigits(text, p.Year, 4);
    text += '-';
    AppendDigits(text, p.Month, 2);
    text += '-';
    AppendDigits(text, p.Day, 2);
    text += ' ';
    AppendDigits(text, p.Hour, 2);
    text += ':';
    AppendDigits(text, p.Minute, 2);
    text += ':';
    AppendDigits(text, p.Second, 2);
    return text;
}

bool TryStringToDateTime(std::string_view text, TDateTime& value) {
    // The length is tested first, which makes the fixed positions used here and by ReadDigits
    // valid.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    TDateTimeParts p;
    if (!ReadDigits(text, 0, 4, p.Year) || !ReadDigits(text, 5, 2, p.Month) || !ReadDigits(text, 8, 2, p.Day) ||
        !ReadDigits(text, 11, 2, p.Hour) || !ReadDigits(text, 14, 2, p.Minute) ||
        !ReadDigits(text, 17, 2, p.Second))
        return false;
    // Checked here so that EncodeDateTime does not raise for bad input. Four digits cannot exceed
    // 9999, so the year needs only a lower limit.
    if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month) ||
        p.Hour > 23 || p.Minute > 59 || p.Second > 59)
        return false;
    // The only write to value, so it keeps its old content when the text is refused.
    value = EncodeDateTime(p);
    return true;
}

TDateTime StringToDateTime(std::string_view text) {
    TDateTime value = 0;
    if (!TryStringToDateTime(text, value)) throw EConvertError(Format("'%s' is not a valid date and time", text));
    return value;
}

}  // namespace Fw
