#pragma once
// Text and number utilities of the run-time library. Every number text here
// uses the fixed "en-US" rules (point as decimal separator, no digit
// grouping) whatever the process locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/rtl/Exceptions.h"

namespace Fw {

// ------------------------------------------------------- format settings

// The separators of number text. Create() gives the fixed "en-US" settings
// (decimal point ".", thousands separator ","), whatever the process locale;
// the overloads below that take settings read and write number text with
// them.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';

    static TFormatSettings Create() { return TFormatSettings{}; }
    friend bool operator==(const TFormatSettings&, const TFormatSettings&) = default;
};

// ------------------------------------------------------------ number text

// The shortest text that reads back as exactly the same double: plain
// notation when the value's decimal exponent (d.ddd x 10^n) is from -4 to
// 14 ("0.0001", "2", "2.5", "123456789012345"), else mantissa and exponent
// ("1E15", "1E-5", "1.5E-7"); negative zero gives "-0".
// NaN and infinities give "NAN", "INF" and "-INF".
std::string FloatToStr(double value);
// The same for a single-precision value: the shortest text that reads back
// as the same float ("0.1" for 0.1f).
std::string SingleToStr(float value);

// The general format with at most `precision` significant digits (1 to 18,
// 15 when outside): plain notation when the decimal exponent lies from -4 up
// to precision - 1 ("0.100000001490116" for 0.1f widened to double,
// "123456789012345", "0.0001"), else mantissa and exponent ("1E15", "1E-5",
// "1.5E-7"); trailing zeros dropped; "NAN", "INF", "-INF". This is the text of
// Format's "%g" and of 15-digit floating-point fields.
std::string FloatToGeneral(double value, int precision = 15);
// The same with the settings' decimal separator in place of the point.
std::string FloatToGeneral(double value, const TFormatSettings& settings, int precision = 15);

// value with exactly `decimals` digits after the point (0 to 40), rounded
// from the exact binary value, a tie going away from zero. A value that
// rounds to zero has no minus sign.
std::string FloatToFixed(double value, int decimals);

// Formats with a pattern of digit placeholders: "0" (a digit, always
// written), "#" (a digit when significant), one "." and "," anywhere before
// it for digit grouping ("0.0000000", "0.00", "#,##0.00", "0"). Text before
// the first and after the last placeholder is copied. Rounding as
// FloatToFixed. A pattern without placeholders raises EConvertError.
std::string FormatFloat(std::string_view pattern, double value);

// The nearest integer, a half going to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2), whatever the floating-point rounding mode. NaN,
// infinities and values outside the 64-bit range raise EInvalidOp.
std::int64_t Round(double value);

std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(std::uint64_t value, int digits = 1);

// Strict parsers: optional blanks (characters up to ' ') around the number,
// then an optional sign, decimal digits with an optional "." and an
// optional exponent ("1.5", "-2", ".5", "5.", "1E5", "2.5e-3"); "INF",
// "-INF" and "NAN" (any case) for the special values. Anything else, a
// decimal comma or an out-of-range value raises EConvertError; a value too
// small for a double reads as zero.
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue);
bool TryStrToFloat(std::string_view text, float& value);
// The same grammar with the settings' decimal separator in place of the
// point; a point is then no separator and fails the parse. Thousands
// separators are not accepted.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
double StrToFloat(std::string_view text, const TFormatSettings& settings);

// Decimal integers only (no hexadecimal prefixes), range-checked.
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToInt(std::string_view text);
std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue);
bool TryStrToInt64(std::string_view text, std::int64_t& value);
std::int64_t StrToInt64(std::string_view text);
std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue);
bool TryStrToUInt(std::string_view text, std::uint32_t& value);
std::uint32_t StrToUInt(std::string_view text);

// "True" / "False".
std::string BoolToStr(bool value);
// "true" or "false" in any letter case, with blanks (characters up to ' ')
// around; anything else fails (StrToBool raises EConvertError).
bool TryStrToBool(std::string_view text, bool& value);
bool StrToBool(std::string_view text);
bool StrToBoolDef(std::string_view text, bool defaultValue);

// ------------------------------------------------------- pseudo-random numbers

// The process-wide pseudo-random generator, seeded from the system's entropy
// on first use; thread-safe. Random(range) gives 0 <= n < range (0 when
// range <= 0); Random() gives 0 <= x < 1. SetRandSeed makes the sequence
// repeatable (tests); Randomize reseeds from the system's entropy.
std::int32_t Random(std::int32_t range);
double Random();
void Randomize();
void SetRandSeed(std::uint64_t seed);

// ------------------------------------------------------------------- text

// ASCII letters compared without regard to case; other bytes as they are.
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ASCII letters folded to upper case.
int CompareText(std::string_view a, std::string_view b);

// Remove characters up to and including ' ' (controls and the blank).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII letters only; other bytes (UTF-8 included) stay unchanged.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Text from a file made safe to quote in a message: control characters and
// bytes that are no valid UTF-8 become escapes ("\t", "\n", "\r", "\xNN"),
// and the result is cut at a character boundary once it holds maxBytes bytes,
// ending in "..." then.
std::string EscapeForMessage(std::string_view text, std::size_t maxBytes = 80);

}  // namespace Fw
