#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "lib/definitions/Tavolin.DecimalText.h"

using namespace Tavolin;

namespace {

// The text read by ReadJsonNumber as std::from_chars reads it: the same
// double to the bit, the same end, and out of range where it is.
::testing::AssertionResult ReadsAsFromChars(const std::string& AText) {
    const char* at = AText.data();
    const char* const end = at + AText.size();
    double ours = -1.0, theirs = -1.0;
    const TDecimalRead read = ReadJsonNumber(at, end, ours);
    const auto r = std::from_chars(AText.data(), end, theirs, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        if (read == TDecimalRead::OutOfRange && at == r.ptr) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << AText << ": read " << static_cast<int>(read) << " for out of range";
    }
    if (read != TDecimalRead::Read || at != r.ptr || std::memcmp(&ours, &theirs, sizeof ours) != 0) {
        char a[40], b[40];
        std::snprintf(a, sizeof a, "%a", ours);
        std::snprintf(b, sizeof b, "%a", theirs);
        return ::testing::AssertionFailure() << AText << ": " << a << " (read " << static_cast<int>(read) << ", "
                                             << (at - AText.data()) << " chars) against " << b << " ("
                                             << (r.ptr - AText.data()) << " chars)";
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

TEST(DecimalText, TextsThatAreNoJsonNumbersAreRefusedInPlace) {
    // A form cut short after its sign, point or exponent mark is refused
    // whole, the position left where it was.
    for (const char* text : {"", "-", "+1", ".5", "1.", "1.e5", "1e", "1e+", "-e5", "x", "NaN", "inf", "-.1"}) {
        const char* at = text;
        double d = 7.0;
        EXPECT_EQ(ReadJsonNumber(at, text + std::strlen(text), d), TDecimalRead::NotANumber) << text;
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
