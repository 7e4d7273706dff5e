#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"

namespace {

// Each test owns a stepped clock starting at an arbitrary moment.
class TimersTest : public testing::Test {
protected:
    Fw::TSteppedClock Clock{123456789};
    Fw::TClockOverride Use{Clock};

    // Advances in steps of stepMs up to totalMs, serving timers after each.
    void Run(int totalMs, int stepMs) {
        for (int t = 0; t < totalMs; t += stepMs) {
            Clock.Advance(stepMs);
            Fw::ProcessTimers();
        }
    }
};

}  // namespace

TEST_F(TimersTest, ASteppedClockFiresTimersAtExactTimes) {
    std::vector<std::string> log;
    std::int64_t start = Clock.Nanoseconds();
    auto at = [&] { return std::to_string((Clock.Nanoseconds() - start) / 1000000); };
    Fw::TTimer fast(100, [&](Fw::TTimer*) { log.push_back("fast@" + at()); });
    Fw::TTimer slow(250, [&](Fw::TTimer*) { log.push_back("slow@" + at()); });
    Fw::TTimer idle;  // enabled, 1000 ms, no handler: fires silently
    EXPECT_TRUE(idle.Enabled());
    EXPECT_EQ(idle.Interval(), 1000u);

    Clock.Advance(99);
    EXPECT_FALSE(Fw::ProcessTimers());
    EXPECT_EQ(Fw::TimeUntilNextTimer(), 1);
    Run(401, 1);  // up to 500 ms
    EXPECT_EQ(log, (std::vector<std::string>{"fast@100", "fast@200", "slow@250", "fast@300", "fast@400",
                                             "fast@500", "slow@500"}));
}

TEST_F(TimersTest, MissedTicksCollapseIntoOne) {
    int ticks = 0;
    Fw::TTimer timer(100, [&](Fw::TTimer*) { ++ticks; });
    Clock.Advance(1050);  // ten periods missed while "busy"
    EXPECT_TRUE(Fw::ProcessTimers());
    EXPECT_FALSE(Fw::ProcessTimers());
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(Fw::TimeUntilNextTimer(), 100);  // the period restarts from the late tick
    Clock.Advance(100);
    Fw::ProcessTimers();
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimersTest, EnablingAndIntervalChangesRestartThePeriod) {
    int ticks = 0;
    Fw::TTimer timer(100, [&](Fw::TTimer*) { ++ticks; }, false);
    Run(300, 10);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(Fw::TimeUntilNextTimer(), -1);
    Clock.Advance(5);
    timer.SetEnabled(true);  // due 100 ms from now
    Run(90, 10);
    EXPECT_EQ(ticks, 0);
    Run(10, 10);
    EXPECT_EQ(ticks, 1);
    Run(50, 10);
    timer.SetInterval(200);  // due 200 ms from the change
    Run(190, 10);
    EXPECT_EQ(ticks, 1);
    Run(10, 10);
    EXPECT_EQ(ticks, 2);
    timer.SetInterval(0);  // stops the ticks
    Run(1000, 100);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimersTest, HandlersMayDisableOrDestroyTimers) {
    std::vector<std::string> log;
    std::unique_ptr<Fw::TTimer> victim;
    // Due together, timers fire in creation order: the killer goes first and
    // takes out the victim before its turn in the same round.
    Fw::TTimer killer(100, [&](Fw::TTimer*) {
        log.push_back("killer");
        victim.reset();
    });
    victim = std::make_unique<Fw::TTimer>(100, [&](Fw::TTimer*) { log.push_back("victim"); });
    Fw::TTimer once(100, [&](Fw::TTimer* sender) {
        log.push_back("once");
        sender->SetEnabled(false);
    });
    auto selfDestroying = std::make_unique<Fw::TTimer>(100);
    selfDestroying->OnTimer = [&](Fw::TTimer*) {
        log.push_back("self");
        selfDestroying.reset();
    };
    Clock.Advance(100);
    EXPECT_TRUE(Fw::ProcessTimers());
    EXPECT_EQ(log, (std::vector<std::string>{"killer", "once", "self"}));
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(selfDestroying, nullptr);
    EXPECT_FALSE(once.Enabled());
    log.clear();
    Clock.Advance(100);
    Fw::ProcessTimers();
    EXPECT_EQ(log, (std::vector<std::string>{"killer"}));
}

TEST_F(TimersTest, AFailingHandlerLeavesTheOtherDueTimersForTheNextCall) {
    int ticks = 0;
    Fw::TTimer failing(100, [](Fw::TTimer*) { throw Fw::Exception("handler failed"); });
    Fw::TTimer healthy(100, [&](Fw::TTimer*) { ++ticks; });
    Clock.Advance(100);
    EXPECT_THROW(Fw::ProcessTimers(), Fw::Exception);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(Fw::ProcessTimers());
    EXPECT_EQ(ticks, 1);
    // The failed timer is armed again for its next period.
    failing.OnTimer = nullptr;
    Clock.Advance(100);
    Fw::ProcessTimers();
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimersTest, ANestedPumpDoesNotReenterARunningTimer) {
    int outer = 0;
    int other = 0;
    Fw::TTimer second(100, [&](Fw::TTimer*) { ++other; });
    Fw::TTimer first(50, [&](Fw::TTimer*) {
        ++outer;
        Clock.Advance(100);  // the handler takes long; the loop pumps inside it
        Fw::ProcessTimers();
    });
    Clock.Advance(50);
    Fw::ProcessTimers();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(other, 1);
}

TEST_F(TimersTest, TimersAreServedOnTheMainThreadOnly) {
    bool raised = false;
    std::thread([&] {
        try {
            Fw::ProcessTimers();
        } catch (const Fw::EThread&) {
            raised = true;
        }
    }).join();
    EXPECT_TRUE(raised);
}
