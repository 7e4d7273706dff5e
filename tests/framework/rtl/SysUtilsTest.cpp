/*
 * Pins down, row by row, the exact text that the number, boolean and string helpers write and the
 * text they accept. Most tests walk a table and stream the input or the wanted text into the
 * failure message, so a broken row names itself. Writers and parsers are also played against each
 * other: a finite double must survive the trip through text bit for bit. Malformed input has to be
 * refused in each form a parser offers, be it a false return, the caller's default or an
 * EConvertError. The random numbers come from process-wide state, so their test sets the seed
 * before it compares sequences.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "support/GermanLocale.h"
#include "framework/rtl/Time.h"

using namespace Fw;

TEST(SysUtils, FloatToStrIsShortestRoundTrip) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 0.0001 up to 123456789012345, while the rows 1E-5 and 1E15 already
    // use an exponent, written without a plus sign or padding zeros. 0.1 + 0.2 needs all 17
    // digits, because fewer would read back as a different double.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {2, "2"},
        {3.0, "3"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {4278190335.0, "4278190335"},
        {-1.7976931348623157e308, "-1.7976931348623157E308"},
        {5e-324, "5E-324"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
    // The digits must be sought in single precision: widened to double first, 0.1f would come out
    // as 0.10000000149011612.
    EXPECT_EQ(SingleToStr(0.1f), "0.1");
    EXPECT_EQ(SingleToStr(16777216.0f), "16777216");

    // Every text reads back as the same bits.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread evenly over the exponents, so tiny and huge magnitudes turn
        // up as often as everyday ones.
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // An exponent field of all ones means infinity or NaN, and a NaN's payload bits can't
        // survive as text.
        if (!std::isfinite(v)) continue;
        const double back = StrToFloat(FloatToStr(v));
        // Comparing bytes instead of values keeps 0.0 and -0.0 apart, which == would treat as
        // equal.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << FloatToStr(v);
    }
}

TEST(SysUtils, FixedDecimalsRoundFromTheExactValue) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Rounding has to look at the exact binary value, not at a scaled one: 0.15 times 10 gives
    // exactly 1.5 in double arithmetic and would round up to 0.2, while the stored value lies just
    // below the tie and gives 0.1.
    const Case cases[] = {
        {1, 7, "1.0000000"},
        {-2.5, 7, "-2.5000000"},
        {0.1, 7, "0.1000000"},
        {static_cast<float>(0.1), 7, "0.1000000"},  // 0.100000001490116...
        {0.75, 4, "0.7500"},
        // Exact binary ties go away from zero.
        {0.00390625, 7, "0.0039063"},
        {-0.00390625, 7, "-0.0039063"},
        {0.5, 0, "1"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.125, 2, "0.13"},
        // Not a tie in binary: 2.675 is 2.67499999..., 1.005 is 1.00499...
        {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},
        {0.15, 1, "0.1"},  // 0.1499999999999999944
        {0.35, 1, "0.3"},  // 0.34999999999999997780
        {0.45, 1, "0.5"},  // 0.45000000000000001110
        // No negative zero.
        {-0.00000001, 7, "0.0000000"},
        {-0.0, 4, "0.0000"},
        {1e21, 2, "1000000000000000000000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToFixed(c.value, c.decimals), c.text) << c.text;
    EXPECT_THROW(FloatToFixed(1, -1), EConvertError);
}

TEST(SysUtils, RoundHalvesToEven) {
    struct Case {
        double value;
        std::int64_t rounded;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, unlike FloatToFixed, which
    // turns 2.5 into 3. The doubles directly beside 2.5 show that only the exact tie gets this
    // treatment.
    const Case cases[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {-0.5, 0},
        {2.4999999999999996, 2}, {2.5000000000000004, 3}, {-7.2, -7}, {30.5, 30}, {4278190335.0, 4278190335},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(Round(c.value), c.rounded) << c.value;
    EXPECT_THROW(Round(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
    EXPECT_THROW(Round(std::numeric_limits<double>::infinity()), EInvalidOp);
    // This is 2^63, one past the largest 64-bit integer, while -2^63 in the table still fits. A
    // range check against the maximum converted to double would let it through, since that
    // conversion rounds up to 2^63.
    EXPECT_THROW(Round(9223372036854775808.0), EInvalidOp);
}

TEST(SysUtils, FormatFloatPatterns) {
    struct Case {
        const char* pattern;
        double value;
        const char* text;
    };
    // A 0 forces a digit and a # drops it when it isn't needed, hence .5 for "#.##". Rounding
    // comes before grouping and sign: -999.999 carries into a new group as -1,000.00, and -0.04
    // loses its minus once it rounds to zero.
    const Case cases[] = {
        {"0.0000000", 1, "1.0000000"},
        {"0.0000000", -2.5, "-2.5000000"},
        {"0.0000", 0.75, "0.7500"},
        {"0.00", 1234567.891, "1234567.89"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", -999.999, "-1,000.00"},
        {"0", 2.5, "3"},
        {"0.##", 2.5, "2.5"},
        {"0.##", 2, "2"},
        {"#.##", 0.5, ".5"},
        {"000", 7, "007"},
        {"0.0 m", 1.25, "1.3 m"},
        {"0.0", -0.04, "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern;
    EXPECT_THROW(FormatFloat("abc", 1), EConvertError);
}

TEST(SysUtils, StrictFloatParsing) {
    struct Good {
        const char* text;
        double value;
    };
    // Underflow is accepted and yields zero, whereas overflow such as 1e400 is refused further
    // down. In 0e999999 the zero mantissa makes the huge exponent harmless.
    const Good good[] = {
        {"1.5", 1.5},        {"-2", -2},      {"+3", 3},           {".5", 0.5},
        {"5.", 5},           {"1E5", 1e5},    {"2.5e-3", 2.5e-3},  {"  7.25\t", 7.25},
        {"1e-400", 0},       {"-1e-400", -0.0}, {"0e999999", 0},   {"007", 7},
        {"4278190335.0", 4278190335.0},
    };
    for (const auto& g : good) {
        double v = -99;
        EXPECT_TRUE(TryStrToFloat(g.text, v)) << g.text;
        EXPECT_EQ(v, g.value) << g.text;
    }
    EXPECT_TRUE(std::isinf(StrToFloat("INF")));
    EXPECT_TRUE(std::isinf(StrToFloat("-inf")));
    EXPECT_TRUE(std::isnan(StrToFloat("NaN")));

    // The parser is narrower than strtod, which would take 0x10 and infinity and would stop
    // quietly at the x of 1.5x. The last entry is a digit outside ASCII.
    const char* bad[] = {"", " ", "abc", "1,5", "1.5.2", "1e", "e5", ".", "-", "+-1", "--1",
                         "0x10", "1 2", "1e400", "-1e400", "1.5x", "infinity", "1_000", "١"};
    for (const char* b : bad) {
        double v = -99;
        EXPECT_FALSE(TryStrToFloat(b, v)) << b;
        // A failed parse must leave the caller's variable as it was; -99 would reveal a stray
        // write.
        EXPECT_EQ(v, -99) << b;
        EXPECT_EQ(StrToFloatDef(b, 0), 0);
    }
    try {
        StrToFloat("1,5");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'1,5' is not a valid floating point value");
    }
    float f = 0;
    EXPECT_TRUE(TryStrToFloat("0.1", f));
    EXPECT_EQ(f, 0.1f);
    EXPECT_FALSE(TryStrToFloat("1e39", f));  // beyond single range
}

TEST(SysUtils, StrictIntegerParsing) {
    std::int32_t i = 0;
    // The minimum has no positive counterpart in 32 bits, so reading the digits as a positive
    // int32 and negating afterwards would overflow.
    EXPECT_TRUE(TryStrToInt(" -2147483648 ", i));
    EXPECT_EQ(i, std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(TryStrToInt("+42", i));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(StrToInt("007"), 7);
    // The two long numbers lie one past either end of the range. Hexadecimal prefixes, fractions
    // and exponents are refused even where the value would be whole, as in 1.0 and 1e3.
    const char* bad[] = {"", "2147483648", "-2147483649", "1.0", "0x10", "$10", "1e3", "12a", "+-1", "- 1", "-"};
    for (const char* b : bad) {
        EXPECT_FALSE(TryStrToInt(b, i)) << b;
        EXPECT_EQ(StrToIntDef(b, -5), -5) << b;
    }
    try {
        StrToInt("2147483648");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'2147483648' is not a valid integer value");
    }
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_EQ(StrToUInt("4294967295"), 4294967295u);
    // The sign must cause an error and not wrap round to 4294967295, as it can with strtoul.
    EXPECT_THROW(StrToUInt("-1"), EConvertError);
    EXPECT_THROW(StrToUInt("4294967296"), EConvertError);
    EXPECT_EQ(IntToStr(-12), "-12");
    // The second argument is a minimum width filled with zeros. Without it, the 64-bit value below
    // prints only its eight significant digits.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(0xDEADBEEFull), "DEADBEEF");
}

TEST(SysUtils, RandomTextNeverBreaksTheParsers) {
    // Every outcome is a value or a conversion error; the sanitizers watch
    // for reads past the text.
    std::mt19937 rng(11);
    // The last two bytes are negative where char is signed, which catches code that uses a
    // character directly as a table index.
    const std::string alphabet = "0123456789+-.eEinfINFaxX, \t\x80\xFF";
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 11, so empty text is covered too.
        std::string s(rng() % 12, ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        double d;
        std::int32_t n;
        std::uint32_t u;
        (void)TryStrToFloat(s, d);
        (void)TryStrToInt(s, n);
        (void)TryStrToUInt(s, u);
        // Only EConvertError is caught; an exception of another type escapes and fails the test.
        try {
            (void)StrToFloat(s);
        } catch (const EConvertError&) {
        }
    }
}

TEST(SysUtils, TextHelpers) {
    EXPECT_TRUE(SameText("Vertex", "VERTEX"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("Vertex", "Vertex "));
    EXPECT_FALSE(SameText("é", "É"));  // ASCII only
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    // Control characters count as blanks at the ends, so \x01 goes as well, while the space
    // between x and y stays.
    EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Trim("   "), "");
    // Only ASCII letters change case; the bytes of ö and ß pass through untouched.
    EXPECT_EQ(UpperCase("Größe.png"), "GRößE.PNG");
    EXPECT_EQ(LowerCase("MODEL.OBJ"), "model.obj");
}

TEST(SysUtils, GeneralFormatWithFifteenDigits) {
    struct Case {
        double Value;
        int Precision;
        const char* Want;
    };
    // Precision counts significant digits, and trailing zeros are dropped, which is why
    // 0.70710676908493 shows only 14. The exponent form starts once the whole part has more digits
    // than the precision: 12345 at 3 digits becomes 1.23E4.
    const Case cases[] = {
        {static_cast<double>(0.1f), 15, "0.100000001490116"},
        {static_cast<double>(0.70710677f), 15, "0.70710676908493"},
        {1.0, 15, "1"},
        {0.0, 15, "0"},
        {-2.5, 15, "-2.5"},
        {123456789012345.0, 15, "123456789012345"},
        {1e15, 15, "1E15"},
        {1.5e20, 15, "1.5E20"},
        {0.0001, 15, "0.0001"},
        {0.00001, 15, "1E-5"},
        {-1.5e-7, 15, "-1.5E-7"},
        {1e-300, 15, "1E-300"},
        {2.0 / 3.0, 15, "0.666666666666667"},
        {2.0 / 3.0, 4, "0.6667"},
        {12345.0, 3, "1.23E4"},
        {0.5, 0, "0.5"},  // a precision outside 1..18 means 15
        {1.0 / 3.0, 99, "0.333333333333333"},
        {std::numeric_limits<double>::quiet_NaN(), 15, "NAN"},
        {-std::numeric_limits<double>::infinity(), 15, "-INF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToGeneral(c.Value, c.Precision), c.Want) << c.Value;
        // The star takes the precision from the argument list, and the result must match
        // FloatToGeneral, not C's printf, which would write 1e-05 for 1E-5.
        EXPECT_EQ(Fw::Format("%.*g", c.Precision, c.Value), c.Want) << c.Value;
    }
}

TEST(SysUtils, BooleanText) {
    EXPECT_EQ(BoolToStr(true), "True");
    EXPECT_EQ(BoolToStr(false), "False");
    for (const char* t : {"true", "TRUE", "True", " tRuE\t"}) EXPECT_TRUE(StrToBool(t)) << t;
    for (const char* t : {"false", "FALSE", "False "}) EXPECT_FALSE(StrToBool(t)) << t;
    for (const char* t : {"", "1", "0", "yes", "truee", "t", "fals"}) {
        // Starts as true so that a failed parse that writes false is noticed.
        bool v = true;
        EXPECT_FALSE(TryStrToBool(t, v)) << t;
        EXPECT_TRUE(v);
        EXPECT_TRUE(StrToBoolDef(t, true));
        try {
            StrToBool(t);
            // Unlike FAIL, this doesn't return from the test, so the remaining texts are still
            // tried.
            ADD_FAILURE() << t;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + t + "' is not a valid boolean value");
        }
    }
}

TEST(SysUtils, ProcessWideRandomNumbers) {
    SetRandSeed(42);
    std::vector<std::int32_t> first;
    bool seen0 = false, seen9999 = false;
    // With 100000 draws from 10000 values, a given value is missed with a chance of about e^-10,
    // or 1 in 22000, so both ends of the range can be expected to appear.
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t n = Random(10000);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 10000);
        seen0 |= n == 0;
        seen9999 |= n == 9999;
        if (i < 8) first.push_back(n);
    }
    EXPECT_TRUE(seen0 && seen9999);
    SetRandSeed(42);
    // The same seed must replay the same sequence, checked on the first eight draws.
    for (std::int32_t want : first) EXPECT_EQ(Random(10000), want);
    // An empty or negative range yields 0 instead of dividing by zero.
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
    EXPECT_EQ(Random(1), 0);
    for (int i = 0; i < 1000; ++i) {
        const double x = Random();
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
    }
    Randomize();
}

TEST(SysUtils, NumberTextIgnoresTheLocale) {
    // German text swaps the roles of point and comma, so helpers built on locale-aware C functions
    // would write 2,5 and stop reading 1.5 at the point.
    TGermanLocale german;
    SKIP_WITHOUT_GERMAN_LOCALE(german);
    EXPECT_EQ(FloatToStr(2.5), "2.5");
    EXPECT_EQ(FloatToStr(-1234567.125), "-1234567.125");
    EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
    EXPECT_EQ(SingleToStr(0.1f), "0.1");
    EXPECT_EQ(FloatToGeneral(0.1f), "0.100000001490116");
    EXPECT_EQ(FloatToGeneral(-1234.5), "-1234.5");
    EXPECT_EQ(FloatToFixed(-2.5, 7), "-2.5000000");
    EXPECT_EQ(FloatToFixed(1234567.0, 4), "1234567.0000");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
    EXPECT_EQ(FormatFloat("0.0000000", 0.1), "0.1000000");
    EXPECT_EQ(IntToStr(-1234567), "-1234567");
    EXPECT_EQ(StrToFloat("1.5"), 1.5);
    EXPECT_EQ(StrToFloat("-2.5e3"), -2500.0);
    EXPECT_THROW(StrToFloat("1,5"), EConvertError);
    // A well-formed German number, and still an error, because the parser doesn't consult the
    // locale.
    EXPECT_THROW(StrToFloat("1.234,5"), EConvertError);
    double d = 0;
    EXPECT_FALSE(TryStrToFloat("0,25", d));
    float f = 0;
    EXPECT_TRUE(TryStrToFloat("0.25", f));
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(StrToInt("-1234"), -1234);
    EXPECT_THROW(StrToInt("1.234"), EConvertError);
    // The whole part counts days from 1899-12-30 and the fraction is the time of day, so .5 is
    // noon.
    EXPECT_EQ(Fw::DateTimeToString(36526.5), "2000-01-01 12:00:00");
    EXPECT_EQ(Fw::StringToDateTime("2000-01-01 12:00:00"), 36526.5);
}

TEST(SysUtils, FormatSettingsPickTheDecimalSeparator) {
    const TFormatSettings us = TFormatSettings::Create();
    EXPECT_EQ(us.DecimalSeparator, '.');
    EXPECT_EQ(us.ThousandSeparator, ',');
    TFormatSettings comma = us;
    comma.DecimalSeparator = ',';
    comma.ThousandSeparator = '.';

    double v = 0;
    EXPECT_TRUE(TryStrToFloat("1.5", v, us));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(TryStrToFloat("1,5", v, us));
    EXPECT_FALSE(TryStrToFloat("1,000.5", v, us));  // no digit grouping
    EXPECT_TRUE(TryStrToFloat("-2,25e1", v, comma));
    EXPECT_EQ(v, -22.5);
    // The point is the thousand separator in these settings, yet it is refused, not skipped to
    // give 15.
    EXPECT_FALSE(TryStrToFloat("1.5", v, comma));
    EXPECT_THROW(StrToFloat("x", us), EConvertError);

    EXPECT_EQ(FloatToGeneral(static_cast<double>(0.1f), us), "0.100000001490116");
    EXPECT_EQ(FloatToGeneral(-1.5e-7, comma), "-1,5E-7");
    EXPECT_EQ(FloatToGeneral(2.0 / 3.0, comma, 4), "0,6667");
}
