/*
 * Checks time measurement against a clock that moves only when told to, and the conversion between
 * date values and text. TClockOverride puts a stepped clock in place of the global one for its
 * scope, so stopwatches and tick counts can be compared exactly without sleeping. A date value
 * counts days from 1899-12-30, with the time of day as its fraction. Text that does not fit the
 * format and values outside years 1 to 9999 raise EConvertError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Time.h"

TEST(Clock, SteppedClockDrivesStopwatchTicksAndTimerService) {
    Fw::TSteppedClock clock(5 * 1000000000LL);
    // Declared after the clock and so destroyed before it, which restores the real clock while the
    // stepped one still exists.
    Fw::TClockOverride use(clock);

    Fw::TStopwatch watch = Fw::TStopwatch::StartNew();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);
    clock.Advance(1500);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);
    EXPECT_EQ(watch.ElapsedTicks(), 1500 * Fw::TStopwatch::Frequency / 1000);
    EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 1.5);
    watch.Stop();
    clock.Advance(700);  // not counted while stopped
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);
    watch.Start();
    // 1500 ms plus 250.999999 ms is 1750.999999 ms, which the next line expects cut to 1750.
    clock.AdvanceNanoseconds(250 * 1000000 + 999999);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1750);  // whole milliseconds
    watch.Restart();
    EXPECT_EQ(watch.ElapsedTicks(), 0);
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(Fw::TStopwatch::Create().ElapsedMilliseconds(), 0);

    // The clock started at 5 s and kept running while the watch was stopped, so both advances
    // count: 1.5 + 0.7 = 2.2 s.
    EXPECT_DOUBLE_EQ(Fw::TimerService::GetTick(), 5 + 2.2 + 0.250999999);
    // A tick is 100 ns: 7450 ms are 74,500,000 ticks, and the remaining 999,999 ns add 9999 whole
    // ones.
    EXPECT_EQ(Fw::TStopwatch::GetTimeStamp(), (5000 + 2200 + 250) * 10000LL + 9999);
    EXPECT_EQ(Fw::GetTickCount64(), 7450u);
}

TEST(Clock, TheTickCountWrapsAt32Bits) {
    // Ten milliseconds before the 32-bit count overflows; 25 ms later it stands at 25 - 10 = 15.
    Fw::TSteppedClock clock((0x100000000LL - 10) * 1000000);
    Fw::TClockOverride use(clock);
    const std::uint32_t before = Fw::GetTickCount32();
    EXPECT_EQ(before, 0xFFFFFFF6u);
    clock.Advance(25);
    const std::uint32_t after = Fw::GetTickCount32();
    EXPECT_EQ(after, 15u);
    EXPECT_EQ(after - before, 25u);  // unsigned difference survives the wrap
}

TEST(Clock, ReplacementIsScopedAndTheRealClockMovesForward) {
    const Fw::IMonotonicClock* real = &Fw::Clock();
    {
        Fw::TSteppedClock clock;
        Fw::TClockOverride use(clock);
        EXPECT_EQ(&Fw::Clock(), &clock);
        clock.AdvanceNanoseconds(-5);  // never goes back
        EXPECT_EQ(clock.Nanoseconds(), 0);
    }
    EXPECT_EQ(&Fw::Clock(), real);
    const std::int64_t a = Fw::Clock().Nanoseconds();
    const std::int64_t b = Fw::Clock().Nanoseconds();
    // Two readings in quick succession may be equal, so only a step back is an error.
    EXPECT_LE(a, b);
}

TEST(DateTime, KnownValuesFormatAndReadBack) {
    struct TCase {
        Fw::TDateTime Value;
        const char* Text;
    };
    // In a negative value only the day part counts backwards: -1.25 is day -1, 1899-12-29, plus a
    // quarter day, so 06:00 and not 18:00.
    const TCase cases[] = {
        {0.0, "1899-12-30 00:00:00"},
        {1.0, "1899-12-31 00:00:00"},
        {2.0, "1900-01-01 00:00:00"},
        {36526.5, "2000-01-01 12:00:00"},
        {36585.0, "2000-02-29 00:00:00"},
        {-1.25, "1899-12-29 06:00:00"},
        {-693593.0, "0001-01-01 00:00:00"},
        {2958465.0 + 86399.0 / 86400.0, "9999-12-31 23:59:59"},
        {45000.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, "2023-03-15 13:05:09"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Fw::DateTimeToString(c.Value), c.Text) << c.Value;
        // Most times of day have no exact binary fraction, hence the tolerance, which is far below
        // one second.
        EXPECT_NEAR(Fw::StringToDateTime(c.Text), c.Value, 1e-9) << c.Text;
    }
    // A value a hair below midnight rounds to the next day, not to "24:00:00".
    EXPECT_EQ(Fw::DateTimeToString(1.0 - 1e-11), "1899-12-31 00:00:00");
    // Milliseconds are dropped, not rounded into the seconds.
    EXPECT_EQ(Fw::DateTimeToString(Fw::EncodeDateTime({2024, 6, 1, 8, 30, 59, 999})), "2024-06-01 08:30:59");
    EXPECT_EQ(Fw::EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(Fw::EncodeDate(9999, 12, 31), 2958465.0);

    const Fw::TDateTimeParts now = Fw::DecodeDateTime(Fw::Now());
    EXPECT_GE(now.Year, 2000);
    // 36526 is 2000-01-01, a lower bound that any sensibly set system clock meets.
    EXPECT_EQ(Fw::StringToDateTime(Fw::DateTimeToString(Fw::Now())) >= 36526.0, true);
}

TEST(DateTime, MalformedTextAndOutOfRangeValuesRaiseConvertErrors) {
    const char* bad[] = {
        "",
        "0000-00-00 00:00:00",
        "2024-1-01 00:00:00",
        "2024-01-01T00:00:00",
        "2024-01-01 00:00:00 ",
        " 2024-01-01 00:00:00",
        "2024-13-01 00:00:00",
        "2023-02-29 00:00:00",
        "2024-04-31 00:00:00",
        "2024-01-01 24:00:00",
        "2024-01-01 23:60:00",
        "2024-01-01 23:59:60",
        "2024-01-01 2a:00:00",
        "2024-01-01",
        "+024-01-01 00:00:00",
    };
    for (const char* text : bad) {
        try {
            Fw::StringToDateTime(text);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const Fw::EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid date and time");
        }
        // The value 7 marks the variable, to show that a failed attempt leaves it as it was.
        Fw::TDateTime untouched = 7;
        EXPECT_FALSE(Fw::TryStringToDateTime(text, untouched));
        EXPECT_EQ(untouched, 7);
    }
    EXPECT_THROW(Fw::DateTimeToString(std::nan("")), Fw::EConvertError);
    // One day before 0001-01-01 and, on the next line, one day after 9999-12-31.
    EXPECT_THROW(Fw::DateTimeToString(-693594.0), Fw::EConvertError);
    EXPECT_THROW(Fw::DateTimeToString(2958466.0), Fw::EConvertError);
    EXPECT_THROW(Fw::DateTimeToString(1e300), Fw::EConvertError);
    EXPECT_THROW(Fw::EncodeDate(2023, 2, 29), Fw::EConvertError);
    EXPECT_THROW(Fw::EncodeTime(0, 0, 0, 1000), Fw::EConvertError);
}
