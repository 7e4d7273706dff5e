#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "lib/rendering/Tavolin.Timer.h"
#include "support/Deadline.h"

using namespace Tavolin;

namespace {

constexpr std::int64_t Ms = 1000000;

// Serves the main thread's hand-overs until ACondition holds (or the hang
// guard runs out).
template <typename F>
bool PumpUntil(F ACondition) {
    const auto stop = TavolinTest::EventDeadline();
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > stop) return false;
        Fw::CheckSynchronize(1);
    }
    return true;
}

// Waits (without serving hand-overs) until ACondition holds.
template <typename F>
bool WaitUntil(F ACondition) {
    const auto stop = TavolinTest::EventDeadline();
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > stop) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class FrameTimer : public ::testing::Test {
protected:
    Fw::TSteppedClock FClock{0};
    Fw::TClockOverride FOverride{FClock};
};

}  // namespace

// A main thread that needs 30 ms per tick stretches the 16 ms period to its
// own time; FPS follows ticks / (whole milliseconds of the window / 1000).
TEST_F(FrameTimer, SynchronizedTicksFollowASlowHandlerAndMeasureTheirRate) {
    std::vector<std::int64_t> times;
    auto timer = std::make_unique<TTavolinTimer>();
    timer->SetInterval(16);
    timer->SetOnTimer([&](TTavolinTimer* ASender) {
        EXPECT_TRUE(Fw::IsMainThread());
        EXPECT_EQ(ASender, timer.get());
        times.push_back(FClock.Nanoseconds() / Ms);
        if (times.size() == 40) {
            ASender->SetActive(false);
            return;
        }
        FClock.Advance(30);
    });
    EXPECT_FALSE(timer->Active());
    timer->SetActive(true);
    ASSERT_TRUE(WaitUntil([] { return Fw::ClockWaiterCount() > 0; }));
    FClock.Advance(16);
    ASSERT_TRUE(PumpUntil([&] { return times.size() == 40; }));
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 16 + 30 * static_cast<std::int64_t>(i));
    // The window closed after the 33rd tick's hand-over, at 1006 ms.
    EXPECT_FLOAT_EQ(timer->FPS(), static_cast<float>(33 / 1.006));

    // Off: no tick however far the clock goes; on again: the same loop goes on.
    ASSERT_TRUE(WaitUntil([] { return Fw::ClockWaiterCount() == 0; }));
    FClock.Advance(500);
    Fw::CheckSynchronize(20);
    EXPECT_EQ(times.size(), 40u);
    timer->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return times.size() == 41; }));
    timer->SetActive(false);
}

// Queued ticks keep the period: the loop does not wait for the main thread.
TEST_F(FrameTimer, EnqueuedTicksKeepTheirPeriod) {
    std::vector<std::int64_t> times;
    auto timer = std::make_unique<TTavolinTimer>();
    timer->SetMode(TTavolinTimerMode::Enqueued);
    timer->SetInterval(16);
    timer->SetOnTimer([&](TTavolinTimer*) { times.push_back(FClock.Nanoseconds() / Ms); });
    timer->SetActive(true);
    // A tick is counted before it is queued; the loop waiting on the clock
    // again is what shows the queueing done.
    const auto tickQueued = [&](std::int64_t ATick) {
        return WaitUntil([&] { return timer->FrameCount() == ATick && Fw::ClockWaiterCount() > 0; });
    };
    ASSERT_TRUE(WaitUntil([] { return Fw::ClockWaiterCount() > 0; }));
    for (int tick = 1; tick <= 3; ++tick) {
        FClock.Advance(16);
        ASSERT_TRUE(tickQueued(tick));
    }
    // Three ticks fired while the main thread served none.
    EXPECT_TRUE(times.empty());
    Fw::CheckSynchronize(0);
    EXPECT_EQ(times, (std::vector<std::int64_t>{48, 48, 48}));
    // A tick fired but not yet served is withdrawn with the timer.
    FClock.Advance(16);
    ASSERT_TRUE(tickQueued(4));
    timer.reset();
    Fw::CheckSynchronize(0);
    EXPECT_EQ(times.size(), 3u);
}

// A handler that raises does not end the loop; the message is logged once
// while it repeats, and again after a tick that succeeded.
TEST_F(FrameTimer, AThrowingHandlerIsLoggedOnceAndTicksGoOn) {
    Fw::Log::TCapture log;
    int calls = 0;
    auto timer = std::make_unique<TTavolinTimer>();
    timer->SetInterval(16);
    timer->SetOnTimer([&](TTavolinTimer* ASender) {
        ++calls;
        FClock.Advance(16);
        if (calls == 8) ASender->SetActive(false);
        if (calls == 5) return;
        throw std::runtime_error("frame failed");
    });
    timer->SetActive(true);
    ASSERT_TRUE(WaitUntil([] { return Fw::ClockWaiterCount() > 0; }));
    FClock.Advance(16);
    ASSERT_TRUE(PumpUntil([&] { return calls == 8; }));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"<ERROR> frame failed", "<ERROR> frame failed"}));
}

// Destroying the timer while its tick waits for the main thread completes:
// the wait serves the hand-over.
TEST_F(FrameTimer, DestructionWhileATickWaitsCompletes) {
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TTavolinTimer>();
    timer->SetInterval(16);
    timer->SetOnTimer([&](TTavolinTimer*) { ++calls; });
    timer->SetActive(true);
    ASSERT_TRUE(WaitUntil([] { return Fw::ClockWaiterCount() > 0; }));
    FClock.Advance(16);
    ASSERT_TRUE(WaitUntil([&] { return timer->FrameCount() == 1; }));
    timer.reset();
    EXPECT_EQ(calls.load(), 1);
}
