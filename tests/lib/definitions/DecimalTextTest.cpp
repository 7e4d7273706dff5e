#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/definitions/Tavolin.DecimalText.h"
#include "support/GermanLocale.h"

using namespace Tavolin;

namespace {

// The text read by ReadJsonNumber as std::from_chars reads it: the same
// double to the bit, the same end, and out of range where it is; and by
// ReadJsonSingle as that double narrowed to a float.
::testing::AssertionResult ReadsAsFromChars(const std::string& AText) {
    const char* at = AText.data();
    const char* atSingle = AText.data();
    const char* const end = at + AText.size();
    double ours = -1.0, theirs = -1.0;
    float single = -1.0f;
    const TDecimalRead read = ReadJsonNumber(at, end, ours);
    const TDecimalRead readSingle = ReadJsonSingle(atSingle, end, single);
    const auto r = std::from_chars(AText.data(), end, theirs, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        if (read == TDecimalRead::OutOfRange && at == r.ptr && readSingle == read && atSingle == at)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << AText << ": read " << static_cast<int>(read) << " and "
                                             << static_cast<int>(readSingle) << " for out of range";
    }
    if (read != TDecimalRead::Read || at != r.ptr || std::memcmp(&ours, &theirs, sizeof ours) != 0) {
        char a[40], b[40];
        std::snprintf(a, sizeof a, "%a", ours);
        std::snprintf(b, sizeof b, "%a", theirs);
        return ::testing::AssertionFailure() << AText << ": " << a << " (read " << static_cast<int>(read) << ", "
                                             << (at - AText.data()) << " chars) against " << b << " ("
                                             << (r.ptr - AText.data()) << " chars)";
    }
    const auto narrowed = static_cast<float>(theirs);
    if (readSingle != TDecimalRead::Read || atSingle != r.ptr || std::memcmp(&single, &narrowed, sizeof single) != 0) {
        char a[40], b[40];
        std::snprintf(a, sizeof a, "%a", static_cast<double>(single));
        std::snprintf(b, sizeof b, "%a", static_cast<double>(narrowed));
        return ::testing::AssertionFailure() << AText << ": single " << a << " (read " << static_cast<int>(readSingle)
                                             << ", " << (atSingle - AText.data()) << " chars) against " << b;
    }
    return ::testing::AssertionSuccess();
}

std::string Text(double AValue, std::chars_format AFormat, int APrecision = -1) {
    char buf[64];
    const auto r = APrecision < 0 ? std::to_chars(buf, buf + sizeof buf, AValue, AFormat)
                                  : std::to_chars(buf, buf + sizeof buf, AValue, AFormat, APrecision);
    return std::string(buf, r.ptr);
}

}  // namespace

TEST(DecimalText, OddFormsReadAsFromChars) {
    const char* forms[] = {
        "0", "-0", "0.0", "-0.0", "0e0", "0E+5", "-0.000e-999", "0e99999999999999999999", "1", "-1", "1e2", "1E2",
        "0.5E-3", "12345678901234567890", "1234567890123456789", "9999999999999999999", "18446744073709551615",
        "18446744073709551616", "0.000000000000000000001234567890123456789", "0.1", "0.2", "0.3", "1e22", "1e23",
        "1e-22", "9007199254740993", "9007199254740992.5", "9007199254740993.0000000000000001",
        // Subnormals and the ends of the range.
        "1e-320", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "5e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "2.2250738585072012e-308",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e308", "1e309", "1e-400",
        "-1e400", "1e-342", "1e-343", "1e308", "8.98846567431158e307",
        // Halfway between two doubles, and a hair to either side.
        "9007199254740993", "9007199254740993.0000000001", "9007199254740992.9999999999",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126",
        // As the writer puts floats as doubles.
        "-37.46282958984375", "0.36327481269836426", "1.401298464324817e-45", "3.4028234663852886e+38",
        "-2.5e-38", "1.1754943508222875e-38",
        // The number's form ends early: the end tells where.
        "1.5.5", "12e5e5", "3-4"};
    for (const char* f : forms) EXPECT_TRUE(ReadsAsFromChars(f));
}

TEST(DecimalText, RandomNumbersReadAsFromChars) {
    std::mt19937_64 random(41);
    for (int k = 0; k < 200000; ++k) {
        // Any finite double: shortest, and with 16 and 18 significant digits
        // (most of them just off the double).
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            ASSERT_TRUE(ReadsAsFromChars(Text(d, std::chars_format::general)));
            ASSERT_TRUE(ReadsAsFromChars(Text(d, std::chars_format::scientific, 15)));
            ASSERT_TRUE(ReadsAsFromChars(Text(d, std::chars_format::scientific, 17)));
        }
        // Floats as doubles, the way meshes are written.
        const auto fbits = static_cast<std::uint32_t>(random());
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        if (std::isfinite(f)) {
            ASSERT_TRUE(ReadsAsFromChars(Text(f, std::chars_format::general)));
            if (std::fabs(f) < 1e15f && std::fabs(f) > 1e-15f) {
                ASSERT_TRUE(ReadsAsFromChars(Text(f, std::chars_format::fixed)));
            }
        }
        // Midway between a double and the next, to 17-20 digits.
        bits = random() >> 2;
        std::memcpy(&d, &bits, sizeof d);
        if (d != 0 && std::isfinite(d)) {
            const long double mid = (static_cast<long double>(d) + std::nextafter(d, INFINITY)) / 2;
            char buf[64];
            const int n = std::snprintf(buf, sizeof buf, "%.*Le", 16 + static_cast<int>(random() % 4), mid);
            ASSERT_TRUE(ReadsAsFromChars(std::string(buf, static_cast<std::size_t>(n))));
        }
        // Digits and exponents of every size.
        std::string t = random() % 2 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 22);
        t += static_cast<char>('1' + random() % 9);
        for (int i = 1; i < digits; ++i) t += static_cast<char>('0' + random() % 10);
        if (random() % 2 && digits > 1) t.insert(t.size() - static_cast<std::size_t>(random() % (digits - 1)) - 1, ".");
        if (random() % 2) t += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
        ASSERT_TRUE(ReadsAsFromChars(t));
    }
}

// Floats are read through their nearest double: a text close to halfway
// between two floats may round onto that point as a double (then to the
// even float), or just past it.
TEST(DecimalText, SinglesNearHalfwayBetweenTwoFloatsReadAsTheNarrowedDouble) {
    std::mt19937_64 random(7);
    const auto texts = [](double AValue) {
        std::vector<std::string> t{Text(AValue, std::chars_format::general)};
        for (const int digits : {16, 17, 18, 19}) t.push_back(Text(AValue, std::chars_format::scientific, digits));
        return t;
    };
    // The ends of the float range and of its normal numbers.
    for (const char* text :
         {"3.4028234663852886e+38", "3.4028235677973366e+38", "3.4028235677973362e+38", "3.4028235677973370e+38",
          "1.1754943508222875e-38", "1.1754942807573643e-38", "1.1754942807573642e-38", "1.1754942807573644e-38",
          "1.401298464324817e-45", "7.006492321624085e-46", "7.006492321624086e-46", "1e-50", "1e39"})
        EXPECT_TRUE(ReadsAsFromChars(text));
    for (int k = 0; k < 30000; ++k) {
        auto fbits = static_cast<std::uint32_t>(random()) & 0x7FFFFFFFu;
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(f) || f == std::numeric_limits<float>::max()) continue;
        const double low = f, high = std::nextafter(f, INFINITY);
        const double mid = low + (high - low) / 2;  // exact: 25 bits
        // The halfway point, the doubles beside it, and texts a little off
        // each (in the last of 16 to 19 digits).
        for (const double d : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, INFINITY),
                               std::nextafter(std::nextafter(mid, 0.0), 0.0), low, high}) {
            for (std::string t : texts(d)) {
                ASSERT_TRUE(ReadsAsFromChars(t));
                ASSERT_TRUE(ReadsAsFromChars("-" + t));
                const std::size_t last = t.find_first_of("eE") == std::string::npos ? t.size() - 1 : t.find_first_of("eE") - 1;
                if (t[last] > '0' && t[last] <= '9') {
                    --t[last];
                    ASSERT_TRUE(ReadsAsFromChars(t));
                    t[last] = static_cast<char>(t[last] + (t[last] < '8' ? 2 : 1));
                    ASSERT_TRUE(ReadsAsFromChars(t));
                }
            }
        }
    }
}

TEST(DecimalText, TextsThatAreNoJsonNumbersAreRefusedInPlace) {
    // A form cut short after its sign, point or exponent mark is refused
    // whole, the position left where it was.
    for (const char* text : {"", "-", "+1", ".5", "1.", "1.e5", "1e", "1e+", "-e5", "x", "NaN", "inf", "-.1"}) {
        const char* at = text;
        double d = 7.0;
        EXPECT_EQ(ReadJsonNumber(at, text + std::strlen(text), d), TDecimalRead::NotANumber) << text;
        EXPECT_EQ(at, text) << text;
        float f = 7.0f;
        EXPECT_EQ(ReadJsonSingle(at, text + std::strlen(text), f), TDecimalRead::NotANumber) << text;
        EXPECT_EQ(at, text) << text;
    }
    // A leading zero is a number of its own: the digits after it are left
    // to the caller (which refuses them).
    for (const char* text : {"0012", "-01", "00.5"}) {
        const char* at = text;
        double d = 7.0;
        EXPECT_EQ(ReadJsonNumber(at, text + std::strlen(text), d), TDecimalRead::Read) << text;
        EXPECT_EQ(at - text, text[0] == '-' ? 2 : 1) << text;
        EXPECT_EQ(d, 0.0) << text;
    }
}

namespace {

float SingleOfBits(std::uint32_t ABits) {
    float f;
    std::memcpy(&f, &ABits, sizeof f);
    return f;
}

std::string SingleText(float AValue) {
    char buf[SingleTextSize];
    return std::string(buf, WriteSingleText(buf, AValue));
}

// The text reads back as the float bit for bit: through ReadJsonSingle and
// through std::from_chars's double narrowed to a float.
::testing::AssertionResult ReadsBackAs(const std::string& AText, float AValue) {
    const char* at = AText.data();
    float single;
    if (ReadJsonSingle(at, AText.data() + AText.size(), single) != TDecimalRead::Read ||
        at != AText.data() + AText.size())
        return ::testing::AssertionFailure() << AText << " is no JSON number";
    double d;
    std::from_chars(AText.data(), AText.data() + AText.size(), d);
    const auto narrowed = static_cast<float>(d);
    if (std::memcmp(&single, &AValue, sizeof single) != 0 || std::memcmp(&narrowed, &AValue, sizeof narrowed) != 0)
        return ::testing::AssertionFailure() << AText << " reads as " << single << " / " << narrowed;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(DecimalText, SinglesAreWrittenShortestAndReadBackBitForBit) {
    struct TCase {
        float Value;
        const char* Text;
    };
    const TCase cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0.0"},  // not "-0", which integer readers take as 0
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {3.999842f, "3.999842"},
        {16777216.0f, "16777216"},
        {1e10f, "1.0e+10"},  // a point before the exponent
        {1e-5f, "1.0e-05"},
        {1.5e-7f, "1.5e-07"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
        {SingleOfBits(0x007FFFFFu), "1.1754942e-38"},  // the largest subnormal
        // The shortest text of these lies so near a halfway point between two
        // floats that its double narrows to the neighbour: the double's own
        // text is written instead.
        {SingleOfBits(0x15AE43FDu), "7.038530691851209e-26"},
        {SingleOfBits(0x95AE43FDu), "-7.038530691851209e-26"},
    };
    for (const TCase& c : cases) {
        const std::string text = SingleText(c.Value);
        EXPECT_EQ(text, c.Text);
        EXPECT_TRUE(ReadsBackAs(text, c.Value));
    }
    // The shortest text of the neighbour case would read back wrong.
    EXPECT_FALSE(ReadsBackAs("7.038531e-26", SingleOfBits(0x15AE43FDu)));

    // Finite floats of every exponent, subnormals among them.
    std::mt19937 random(11);
    for (int k = 0; k < 200000; ++k) {
        const float f = SingleOfBits(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(f)) continue;
        const std::string text = SingleText(f);
        ASSERT_TRUE(ReadsBackAs(text, f));
        ASSERT_LE(text.size(), SingleTextSize);
    }
}

TEST(DecimalText, SingleTextsIgnoreTheLocale) {
    TGermanLocale german;
    SKIP_WITHOUT_GERMAN_LOCALE(german);
    EXPECT_EQ(SingleText(-2.5f), "-2.5");
    EXPECT_EQ(SingleText(1e-5f), "1.0e-05");
}
