#include <gtest/gtest.h>

#include <clocale>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

using Fw::Format;

TEST(Format, ConversionsTable) {
    struct Case {
        std::string got;
        const char* want;
    };
    const Case cases[] = {
        {Format("plain"), "plain"},
        {Format("%d%%", 50), "50%"},
        {Format("%d|%5d|%-5d|%.3d", -7, 42, 42, 5), "-7|   42|42   |005"},
        {Format("%u", 4000000000u), "4000000000"},
        {Format("%u", -1), "4294967295"},
        {Format("%x|%.4x|%x", 255, 10, -1), "FF|000A|FFFFFFFF"},
        {Format("%f", 1.0), "1.00"},
        {Format("%.3f|%.0f", 2.0 / 3.0, 2.5), "0.667|2"},
        {Format("%8.2f|", 3.14159), "    3.14|"},
        {Format("%n", 1234567.891), "1,234,567.89"},
        {Format("%.0n", -1234.0), "-1,234"},
        {Format("%e", 1.5), "1.50000000000000E+000"},
        {Format("%.3e", -12345.0), "-1.23E+004"},
        {Format("%g|%g|%g", 0.5, 1e20, 1e-7), "0.5|1E20|1E-7"},
        {Format("%s and %s", "this", std::string("that")), "this and that"},
        {Format("%.3s|%6s|%-6s|", "abcdef", "ab", "ab"), "abc|    ab|ab    |"},
        {Format("%s", 'c'), "c"},
        {Format("%1:s %0:s %s", "a", "b"), "b a b"},
        {Format("%*d|%.*f", 4, 7, 1, 0.25), "   7|0.2"},
        {Format("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234"},
        {Format("%D %S", 1, "x"), "1 x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ExtraArgumentsAreIgnored) {
    EXPECT_EQ(Format("only %s", "one", 2, 3.0), "only one");
    EXPECT_EQ(Format("none", 1), "none");
}

TEST(Format, MissingOrMismatchedArgumentRaises) {
    EXPECT_THROW(Format("%s %s", "one"), Fw::EConvertError);
    EXPECT_THROW(Format("%d", "text"), Fw::EConvertError);
    EXPECT_THROW(Format("%f", 3), Fw::EConvertError);
    EXPECT_THROW(Format("%s", 3), Fw::EConvertError);
    EXPECT_THROW(Format("%q", 3), Fw::EConvertError);
    EXPECT_THROW(Format("trailing %"), Fw::EConvertError);
    try {
        Format("%d", "x");
        FAIL();
    } catch (const Fw::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
    }
    try {
        Format("%d %d", 1);
        FAIL();
    } catch (const Fw::EConvertError& e) {
        EXPECT_EQ(e.Message(), "No argument for format '%d %d'");
    }
}

TEST(Format, OutsideTextIsOnlyEverAnArgument) {
    // A file name holding format characters passes through untouched.
    EXPECT_EQ(Format("cannot open %s", "100%s_%d.obj"), "cannot open 100%s_%d.obj");
}

TEST(Format, NumberTextIgnoresTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "de_DE");
    EXPECT_EQ(Format("%.2f %e %g", 1.5, 2.0, 0.25), "1.50 2.00000000000000E+000 0.25");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Exception, MessagesAndCasts) {
    EXPECT_EQ(Fw::EInvalidCast().Message(), "Invalid class typecast");
    auto e = Fw::Exception::CreateFmt("model format not supported: %s", ".xyz");
    EXPECT_STREQ(e.what(), "model format not supported: .xyz");
    EXPECT_THROW(throw Fw::EFOpenError("x"), Fw::EStreamError);
}
