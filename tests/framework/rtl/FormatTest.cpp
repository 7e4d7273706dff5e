/*
 * Checks the text that Format builds from Delphi-style directives, and the exceptions that carry
 * such text. Tables pair a call with its exact result. Further tests cover rounding, missing and
 * mismatched arguments, random formats and a German locale. The last two tests cover exception
 * messages, their class hierarchy and the assertion macros, whose expected line numbers depend on
 * where the statements stand in this file.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <random>
#include <string>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SysUtils.h"
#include "support/GermanLocale.h"

using Fw::Format;

TEST(Format, ConversionsTable) {
    struct Case {
        std::string got;
        const char* want;
    };
    // The calls run while the table is being built, so a row that raises ends the test before any
    // comparison. Some rows carry rules that are easy to miss. An explicit index also moves the
    // counter: after %0:s a plain %s takes argument 1. A * takes the width or precision from the
    // arguments, ahead of the value. For %e the precision counts significant digits, so %.3e of
    // -12345 gives -1.23E+004. Negative integers under %u and %x show their 32-bit pattern.
    const Case cases[] = {
        {Format("plain"), "plain"},
        {Format("%d%%", 50), "50%"},
        {Format("%d|%5d|%-5d|%.3d", -7, 42, 42, 5), "-7|   42|42   |005"},
        {Format("%u", 4000000000u), "4000000000"},
        {Format("%u", -1), "4294967295"},
        {Format("%x|%.4x|%x", 255, 10, -1), "FF|000A|FFFFFFFF"},
        {Format("%f", 1.0), "1.00"},
        {Format("%.3f|%.0f", 2.0 / 3.0, 2.5), "0.667|3"},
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
        {Format("%*d|%.*f", 4, 7, 1, 0.25), "   7|0.3"},
        {Format("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234"},
        {Format("%D %S", 1, "x"), "1 x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The directives the engine's own messages use, each with the kind of
// argument its callers pass.
TEST(Format, TheEnginesMessageDirectives) {
    // A fixed address makes the %p text predictable. It is only printed, never followed.
    const void* at = reinterpret_cast<const void*>(std::uintptr_t{0x7ffde4a0c010});
    struct Case {
        std::string got;
        const char* want;
    };
    const Case cases[] = {
        {Format("model format not supported: %s", ".xyz"), "model format not supported: .xyz"},
        {Format("failed to render object \"%s\" : %s", "Mesh1", "boom"), "failed to render object \"Mesh1\" : boom"},
        {Format("context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d", 640,
                800, 480, 600),
         "context default framebuffer size is not equal to context size: width=640<>800, height=480<>600"},
        {Format("XInput Manager: controller index out of bounds in %s.%s (%d)", "TXInputManager", "GetState", 4),
         "XInput Manager: controller index out of bounds in TXInputManager.GetState (4)"},
        {Format("%s[%d]%s (%s) [%s]", "  ", 3, "Cube1", "TTavolinCube", "1.0000000"),
         "  [3]Cube1 (TTavolinCube) [1.0000000]"},
        {Format("failed to unify stage interpolators: %s\r\n%s", "Walk", "bad key"),
         "failed to unify stage interpolators: Walk\r\nbad key"},
        // %n: two decimals with "," grouping, also for values below 1000 and
        // negative ones; %.0n drops the decimals.
        {Format("Caching %d animations: elapsed time %n ms", 3, 1234.5678),
         "Caching 3 animations: elapsed time 1,234.57 ms"},
        {Format("AverageFrameTime: %n", 16.0), "AverageFrameTime: 16.00"},
        {Format("vertex #%d - invalid weight = %n (error = %d)", 17, -0.125, 2),
         "vertex #17 - invalid weight = -0.13 (error = 2)"},
        {Format("Size = %.0n %s|%.0n %s", 8192.0, "B", 9.0, "KiB"), "Size = 8,192 B|9 KiB"},
        {Format("%.0n", 1234567.5), "1,234,568"},
        // %.3d pads the index of a numbered file; %X writes upper-case hex.
        {Format("tex%.3d.tga|tex%.3d.tga|%.3d", 0, 12, 1234), "tex000.tga|tex012.tga|1234"},
        {Format("%X|%x|%.8X", 0xBEEFu, 0xabcu, 255), "BEEF|ABC|000000FF"},
        // %p: the address as 16 upper-case hex digits.
        {Format("Stream %p does not contain valid image in \"%s\" format.", at, "TGA"),
         "Stream 00007FFDE4A0C010 does not contain valid image in \"TGA\" format."},
        {Format("Error while loading images from memory %p (%d Bytes) (file format: %s).", at, 1024, "DDS"),
         "Error while loading images from memory 00007FFDE4A0C010 (1024 Bytes) (file format: DDS)."},
        {Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                at, 64, 32, "A8R8G8B8", 8.0, "KiB", static_cast<const void*>(nullptr), at),
         "Image @00007FFDE4A0C010 info: Width = 64px, Height = 32px, Format = A8R8G8B8, Size = 8 KiB, "
         "Bits @0000000000000000, Palette @00007FFDE4A0C010."},
        {Format("100%% done"), "100% done"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Fixed decimals of "%f" and "%n" round like FloatToFixed: from the exact
// binary value, a value exactly halfway going away from zero.
TEST(Format, FixedDecimalsRoundLikeFloatToFixed) {
    struct Case {
        double Value;
        int Decimals;
    };
    // The mix holds true ties (0.125, 2.5, 123456.5), 1.005, which only looks like one, tiny
    // values that round to zero, and 18 decimals, more than a double can hold exactly.
    const Case cases[] = {{0.125, 2}, {-0.125, 2}, {2.5, 0}, {-2.5, 0}, {0.00390625, 7}, {1.005, 2},
                          {0.1, 1},   {1e-9, 2},   {-1e-9, 2}, {123456.5, 0}, {0.3, 18}};
    for (const Case& c : cases) {
        // Comparing the two functions shows that they agree; the literal texts below also fix what
        // they must agree on.
        EXPECT_EQ(Format("%.*f", c.Decimals, c.Value), Fw::FloatToFixed(c.Value, c.Decimals)) << c.Value;
    }
    // 0.00390625 is exactly 1/256, so at seven decimals it is a tie and goes up to 0.0039063.
    EXPECT_EQ(Format("%.2f|%.2f|%.0f|%.7f", 0.125, -0.125, 0.5, 0.00390625), "0.13|-0.13|1|0.0039063");
    // 1.005 is a little below the tie in binary, so it rounds down; 1234.005
    // a little above it.
    EXPECT_EQ(Format("%.2f|%.2n|%n", 1.005, 1234.005, 1234.125), "1.00|1,234.01|1,234.13");
    // A negative value that rounds to zero loses its sign.
    EXPECT_EQ(Format("%.2f|%n", -0.001, -0.004), "0.00|0.00");
}

// Leftover arguments raise nothing, even when the format has no directive at all.
TEST(Format, ExtraArgumentsAreIgnored) {
    EXPECT_EQ(Format("only %s", "one", 2, 3.0), "only one");
    EXPECT_EQ(Format("none", 1), "none");
}

// Arguments are not converted to suit a directive: an integer is refused by %f and by %s. An
// unknown letter and a lone % at the end raise the same exception class.
TEST(Format, MissingOrMismatchedArgumentRaises) {
    EXPECT_THROW(Format("%s %s", "one"), Fw::EConvertError);
    EXPECT_THROW(Format("%d", "text"), Fw::EConvertError);
    EXPECT_THROW(Format("%f", 3), Fw::EConvertError);
    EXPECT_THROW(Format("%s", 3), Fw::EConvertError);
    EXPECT_THROW(Format("%q", 3), Fw::EConvertError);
    EXPECT_THROW(Format("trailing %"), Fw::EConvertError);
    try {
        Format("%d", "x");
        // Reached only when nothing was raised; without it a silent success would pass the test.
        FAIL();
    } catch (const Fw::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
    }
    try {
        Format("%d %d", 1);
        FAIL();
    } catch (const Fw::EConvertError& e) {
        // The message quotes the whole format, although its first directive did find an argument.
        EXPECT_EQ(e.Message(), "No argument for format '%d %d'");
    }
}

TEST(Format, RandomFormatsGiveTextOrAConvertError) {
    // Whatever the format, Format answers with text or EConvertError; it never
    // reads past its arguments or the format.
    static constexpr char alphabet[] = "%%%%-.*:0123456789dsfxXunegpq ";
    // The fixed seed repeats the same formats on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    // Both bounds are inclusive. Taking 2 from the array size leaves out the terminating zero and
    // makes the last index that of the space.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 12);
    int ok = 0, failed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string fmt;
        for (int n = length(random); n > 0; --n) fmt += alphabet[pick(random)];
        try {
            (void)Format(fmt, 3, -7, 2.5, "text", 9u, static_cast<const void*>(&fmt));
            ++ok;
        } catch (const Fw::EConvertError&) {
            ++failed;
        }
    }
    // Both counters must move, or the random formats would be testing just one of the two
    // outcomes.
    EXPECT_GT(ok, 0);
    EXPECT_GT(failed, 0);
}

TEST(Format, OutsideTextIsOnlyEverAnArgument) {
    // A file name holding format characters passes through untouched.
    EXPECT_EQ(Format("cannot open %s", "100%s_%d.obj"), "cannot open 100%s_%d.obj");
}

TEST(Format, NumberTextIgnoresTheLocale) {
    // German number text swaps the roles of point and comma, so any step that consulted the locale
    // would change the results below. The object has to exist before the Format calls.
    TGermanLocale german;
    SKIP_WITHOUT_GERMAN_LOCALE(german);
    EXPECT_EQ(Format("%.2f %e %g %n %.0n", 1.5, 2.0, 0.25, 1234567.891, 1234.0),
              "1.50 2.00000000000000E+000 0.25 1,234,567.89 1,234");
    // The comma inside the string argument is plain text and stays.
    EXPECT_EQ(Format("%d %u %x %s", -1234567, 1234567u, 255, "a,b"), "-1234567 1234567 FF a,b");
    EXPECT_THROW(Format("%d", 1.5), Fw::EConvertError);
}

TEST(Exception, MessagesAndCasts) {
    EXPECT_EQ(Fw::EInvalidCast().Message(), "Invalid class typecast");
    auto e = Fw::Exception::CreateFmt("model format not supported: %s", ".xyz");
    EXPECT_STREQ(e.what(), "model format not supported: .xyz");
    // EXPECT_THROW accepts derived classes, so this shows that a handler for EStreamError also
    // catches EFOpenError.
    EXPECT_THROW(throw Fw::EFOpenError("x"), Fw::EStreamError);
}

TEST(Exception, AssertionsNameTheModuleAndLine) {
    // The assertion must stay exactly two lines below this one, and the FW_ASSERT_MSG further down
    // six lines below that. Adding or removing a line between them, even a comment, means changing
    // these offsets.
    const int line = __LINE__ + 2;
    try {
        FW_ASSERT(1 + 1 == 3);
        FAIL();
    } catch (const Fw::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), Fw::Format("Assertion failure (FormatTest.cpp, line %d)", line));
    }
    try {
        FW_ASSERT_MSG(false, "width below 1");
        FAIL();
    } catch (const Fw::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), Fw::Format("width below 1 (FormatTest.cpp, line %d)", line + 6));
    }
    // The condition has a side effect here to prove that the macro evaluates it exactly once.
    int evaluated = 0;
    FW_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
    try {
        // An empty message falls back to the standard text, and the folder is cut from the path at
        // its backslashes.
        Fw::RaiseAssertion("", "C:\\src\\Tavolin.Imaging.cpp", 7);
        FAIL();
    } catch (const Fw::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Assertion failure (Tavolin.Imaging.cpp, line 7)");
    }
    try {
        Fw::RaiseArgumentNil("Stream");
        FAIL();
    } catch (const Fw::EArgumentException& e) {
        // The handler catches the base class, and the cast confirms that the object is the more
        // specific nil exception.
        EXPECT_NE(dynamic_cast<const Fw::EArgumentNilException*>(&e), nullptr);
        EXPECT_EQ(e.Message(), "Parameter Stream cannot be nil");
    }
}
