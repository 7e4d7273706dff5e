/*
 * Checks that WaitUntilClock holds a thread until its deadline, on a hand-stepped clock and on the
 * real one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/rtl/Time.h"

namespace {

using namespace Fw;

TEST(ClockWait, SteppedClockWakesTheWaiterOnlyPastTheDeadline) {
    TSteppedClock clock(0);
    TClockOverride useClock(clock);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        WaitUntilClock(1000 * 1000000LL);
        done = true;
    });
    while (ClockWaiterCount() == 0) std::this_thread::yield();
    clock.Advance(999);
    // Time for a waiter that wakes too early to show itself: the clock stands at 999 ms, the
    // deadline at 1000.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(ClockWaiterCount(), 1);
    clock.Advance(1);
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(ClockWaiterCount(), 0);

    // A cancelled wait answers false.
    std::atomic<bool> cancel{false};
    // The deadline, 1073741824 ns, is about 74 ms ahead of the stepped clock, which no longer
    // moves, so only the cancel can end this wait.
    std::thread cancelled([&] { EXPECT_FALSE(WaitUntilClock(1 << 30, &cancel)); });
    while (ClockWaiterCount() == 0) std::this_thread::yield();
    cancel = true;
    WakeClockWaiters();
    cancelled.join();
    // A deadline already passed returns at once.
    WaitUntilClock(0);
}

TEST(ClockWait, RealClockSleepsUntilTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    WaitUntilClock(Clock().Nanoseconds() + 30 * 1000000LL);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
