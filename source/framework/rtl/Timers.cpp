/*
 * Keeps live timers in one id-keyed table and fires the due ones on the main thread. Construction,
 * destruction and the property accessors take the table's mutex, and Arm turns an interval into a
 * due time on the process clock. ProcessTimers collects due ids under the lock, then looks each
 * one up again before running its handler with the lock released. TimeUntilNextTimer reads the
 * same due times.
 */
#include "framework/rtl/Timers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"

namespace Fw {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

// Every live timer by id. Timers are main-thread objects; the lock only keeps
// a timer created or changed elsewhere from corrupting the table.
struct TTimerTable {
    std::mutex Lock;
    std::map<std::uint64_t, TTimer*> Timers;  // ids grow: map order is creation order
    std::uint64_t NextId = 1;
};

TTimerTable& Table() {
    static TTimerTable* table = new TTimerTable;  // outlives static timers
    return *table;
}

}  // namespace

TTimer::TTimer() : TTimer(1000) {}

TTimer::TTimer(std::uint32_t interval, TNotifyEvent onTimer, bool enabled)
    : OnTimer(std::move(onTimer)), FInterval(interval), FEnabled(enabled) {
    TTimerTable& t = Table();
    std::lock_guard lock(t.Lock);
    // Ids are not reused, so an id ProcessTimers has collected cannot come to mean a newer timer.
    FId = t.NextId++;
    Arm();
    t.Timers.emplace(FId, this);
}

TTimer::~TTimer() {
    TTimerTable& t = Table();
    std::lock_guard lock(t.Lock);
    t.Timers.erase(FId);
}

// Call with the table lock held. The interval is widened first because 5000 ms is already
// 5,000,000,000 ns, beyond 32 bits.
void TTimer::Arm() { FDueAt = Clock().Nanoseconds() + static_cast<std::int64_t>(FInterval) * kNsPerMs; }

std::uint32_t TTimer::Interval() const {
    std::lock_guard lock(Table().Lock);
    return FInterval;
}

void TTimer::SetInterval(std::uint32_t value) {
    std::lock_guard lock(Table().Lock);
    // Setting the same interval leaves the pending due time alone.
    if (value == FInterval) return;
    FInterval = value;
    Arm();
}

bool TTimer::Enabled() const {
    std::lock_guard lock(Table().Lock);
    return FEnabled;
}

void TTimer::SetEnabled(bool value) {
    std::lock_guard lock(Table().Lock);
    if (value == FEnabled) return;
    FEnabled = value;
    if (value) Arm();
}

bool ProcessTimers() {
    if (!IsMainThread()) throw EThread("timers are served on the main thread only");
    TTimerTable& t = Table();
    // Read once for the whole pass: a timer re-armed by a handler falls due after this moment and
    // waits for a later call.
    const std::int64_t now = Clock().Nanoseconds();
    auto isDue = [now](const TTimer& timer) {
        // FInTimer keeps a nested ProcessTimers call from re-entering a running handler.
        return timer.FEnabled && timer.FInterval > 0 && !timer.FInTimer && timer.FDueAt <= now;
    };

    std::vector<std::pair<std::int64_t, std::uint64_t>> due;  // (due at, id)
    {
        std::lock_guard lock(t.Lock);
        for (const auto& [id, timer] : t.Timers)
            if (isDue(*timer)) due.emplace_back(timer->FDueAt, id);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    bool fired = false;
    for (const auto& entry : due) {
        const std::uint64_t id = entry.second;
        TTimer* timer;
        TTimer::TNotifyEvent handler;
        {
            std::lock_guard lock(t.Lock);
            auto found = t.Timers.find(id);
            // Gone, disabled or re-armed by an earlier handler: skip.
            if (found == t.Timers.end() || !isDue(*found->second)) continue;
            timer = found->second;
            const std::int64_t period = static_cast<std::int64_t>(timer->FInterval) * kNsPerMs;
            timer->FDueAt += period;
            // With a 100 ms period due at 1000, firing at 1030 gives 1100; firing at 1250 gives
            // 1350, dropping the missed ticks.
            if (timer->FDueAt <= now) timer->FDueAt = now + period;
            timer->FInTimer = true;
            handler = timer->OnTimer;  // the handler may reassign OnTimer
        }
        fired = true;
        struct TLeave {
            TTimerTable& Table;
            std::uint64_t Id;
            // Runs on return and on exception, and searches by id because the handler may have
            // destroyed the timer.
            ~TLeave() {
                std::lock_guard lock(Table.Lock);
                auto found = Table.Timers.find(Id);
                if (found != Table.Timers.end()) found->second->FInTimer = false;
            }
        } leave{t, id};
        // Called unlocked, since handlers may use timer methods that take this non-recursive
        // mutex.
        if (handler) handler(timer);
    }
    return fired;
}

int TimeUntilNextTimer() {
    TTimerTable& t = Table();
    const std::int64_t now = Clock().Nanoseconds();
    std::lock_guard lock(t.Lock);
    std::int64_t best = -1;
    for (const auto& [id, timer] : t.Timers) {
        if (!timer->FEnabled || timer->FInterval == 0) continue;
        const std::int64_t wait = std::max<std::int64_t>(0, timer->FDueAt - now);
        if (best < 0 || wait < best) best = wait;
    }
    if (best < 0) return -1;
    // Rounding up keeps the loop from waking early: 1,500,000 ns gives 2 ms.
    const std::int64_t ms = (best + kNsPerMs - 1) / kNsPerMs;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace Fw
