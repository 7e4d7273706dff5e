/*
 * Expands format strings for the whole run-time library, including the messages of its own errors.
 * FormatArgs scans the format once, copying plain text and turning each specifier into a piece of
 * text that is then padded to its width and appended. One cursor over the arguments serves both
 * the values and the "*" widths and precisions, so the order in which a specifier's parts are read
 * decides which argument each gets. The helpers turn one number into text without regard to width;
 * a bad format or argument leaves by EConvertError, and no partial result is returned.
 */
#include "framework/rtl/Format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"

namespace Fw {
namespace {

// The message is built by Format itself. This cannot recurse without end, because the format used
// here is valid and gets its one string argument.
[[noreturn]] void InvalidFormat(std::string_view fmt) {
    throw EConvertError(Format("Format '%s' invalid or incompatible with argument", fmt));
}

[[noreturn]] void ArgumentMissing(std::string_view fmt) {
    throw EConvertError(Format("No argument for format '%s'", fmt));
}

// Fixed decimals round as FloatToFixed does (from the exact binary value, a
// tie away from zero), so "%.2f" and the "0.00" pattern always agree.
std::string FixedText(double v, int decimals) { return FloatToFixed(v, decimals); }

// With digits 3, 1234.5 is converted with two decimals to "1.23e+03", then rebuilt with a capital
// E and a padded exponent as "1.23E+003".
std::string ScientificText(double v, int digits) {
    // -d.ddddE+ddd: "digits" significant digits, exponent of at least three.
    if (digits < 1) digits = 1;
    // The cap also bounds the text: sign, 18 digits, point and exponent stay far below the 64
    // characters of buf, so the result of to_chars needs no error check.
    if (digits > 18) digits = 18;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    if (e == std::string::npos) return s;  // inf / nan
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string exp = s.substr(e + 2);
    while (exp.size() < 3) exp.insert(exp.begin(), '0');
    return mant + "E" + sign + exp;
}

std::string GeneralText(double v, int digits) { return FloatToGeneral(v, digits); }

std::string SpecialFloat(double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// Expects the plain output of FixedText. A comma goes before a digit when the number of integer
// digits still to come, itself included, is a multiple of three: "-1234567.89" has seven, so
// commas precede the second and fifth, giving "-1,234,567.89".
std::string WithThousands(const std::string& fixed) {
    std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    std::size_t dot = fixed.find('.');
    std::size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
    std::string out = fixed.substr(0, start);
    std::size_t n = intEnd - start;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += fixed[start + i];
    }
    out += fixed.substr(intEnd);
    return out;
}

// The sign is set aside so that zeros go after it and it does not count as a digit: "-5" with
// minDigits 3 gives "-005". A precision of -1, meaning none was written, changes nothing.
std::string ZeroPadDigits(std::string digits, int minDigits) {
    bool neg = !digits.empty() && digits[0] == '-';
    std::string body = neg ? digits.substr(1) : digits;
    if (minDigits > 0 && static_cast<int>(body.size()) < minDigits)
        body.insert(body.begin(), static_cast<std::size_t>(minDigits) - body.size(), '0');
    return neg ? "-" + body : body;
}

template <typename T>
std::string IntText(T v, int base) {
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, r.ptr);
    if (base == 16)
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    std::size_t next = 0;  // next argument
    std::size_t i = 0;
    const std::size_t n = fmt.size();

    auto takeNumber = [&](int& value) -> bool {
        // Reads digits or "*" at i; returns false when neither is there.
        if (i < n && fmt[i] == '*') {
            // "*" consumes an argument at once, ahead of the value: "%*d" takes the width first,
            // then the number.
            ++i;
            if (next >= args.size()) ArgumentMissing(fmt);
            const TFormatArg& a = args[next++];
            if (a.Kind() == TFormatArg::TKind::Int) value = static_cast<int>(a.Int());
            else if (a.Kind() == TFormatArg::TKind::UInt) value = static_cast<int>(a.UInt());
            else InvalidFormat(fmt);
            return true;
        }
        if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
            long long v = 0;
            while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
                v = v * 10 + (fmt[i] - '0');
                // Tested after every digit, so a long run of digits is refused before v can
                // overflow.
                if (v > 100000) InvalidFormat(fmt);
                ++i;
            }
            value = static_cast<int>(v);
            return true;
        }
        return false;
    };

    while (i < n) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= n) InvalidFormat(fmt);
        if (fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index ":"]
        int number = -1;
        bool leftAlign = false;
        int width = -1, precision = -1;
        {
            std::size_t save = i;
            int v = 0;
            // A leading number is an index or a width, and only the character after it tells
            // which. An index moves the cursor for good: with arguments a, b, c, "%1:s %s" gives
            // "b c".
            if (takeNumber(v)) {
                if (i < n && fmt[i] == ':') {
                    ++i;
                    if (v < 0) InvalidFormat(fmt);
                    next = static_cast<std::size_t>(v);
                } else {
                    number = v;  // it was the width
                    (void)save;
                }
            }
        }
        // A number still negative means the width has not been read, as after an index, so
        // "%0:-8s" finds its "-" and width here.
        if (number < 0) {
            if (i < n && fmt[i] == '-') {
                leftAlign = true;
                ++i;
            }
            int v = 0;
            if (takeNumber(v)) width = v;
        } else {
            width = number;
        }
        if (i < n && fmt[i] == '.') {
            ++i;
            int v = 0;
            // A bare "." counts as precision 0, so "%.f" prints no decimals.
            if (!takeNumber(v)) v = 0;
            precision = v;
        }
        if (i >= n) InvalidFormat(fmt);
        char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
        ++i;
        // This also catches an index past the last argument, which is not checked where it is
        // read.
        if (next >= args.size()) ArgumentMissing(fmt);
        const TFormatArg& a = args[next++];
        using K = TFormatArg::TKind;
        std::string piece;
        switch (type) {
        case 'd':
            if (a.Kind() == K::Int) piece = IntText(a.Int(), 10);
            else if (a.Kind() == K::UInt) piece = IntText(a.UInt(), 10);
            else InvalidFormat(fmt);
            piece = ZeroPadDigits(piece, precision);
            break;
        case 'u':
            // The cast gives the 32-bit unsigned form: -1 prints as 4294967295.
            if (a.Kind() == K::Int) piece = IntText(static_cast<std::uint32_t>(a.Int()), 10);
            else if (a.Kind() == K::UInt) piece = IntText(a.UInt(), 10);
            else InvalidFormat(fmt);
            piece = ZeroPadDigits(piece, precision);
            break;
        case 'x':
            if (a.Kind() == K::Int) {
                // Negative values print as their two's complement of the
                // argument's natural width (32 bits unless it needs 64).
                std::int64_t v = a.Int();
                // So -1 gives FFFFFFFF, while -2147483649 no longer fits and gives
                // FFFFFFFF7FFFFFFF.
                if (v >= INT32_MIN && v <= INT32_MAX)
                    piece = IntText(static_cast<std::uint32_t>(v), 16);
                else
                    piece = IntText(static_cast<std::uint64_t>(v), 16);
            } else if (a.Kind() == K::UInt) {
                piece = IntText(a.UInt(), 16);
            } else if (a.Kind() == K::Pointer) {
                piece = IntText(static_cast<std::uint64_t>(a.Ptr()), 16);
            } else {
                InvalidFormat(fmt);
            }
            piece = ZeroPadDigits(piece, precision);
            break;
        case 'e': case 'f': case 'g': case 'n': {
            // Integers are not converted: "%f" with an int argument raises EConvertError.
            if (a.Kind() != K::Float) InvalidFormat(fmt);
            double v = a.Float();
            if (!std::isfinite(v)) {
                piece = SpecialFloat(v);
            } else if (type == 'e') {
                piece = ScientificText(v, precision < 0 ? 15 : precision);
            } else if (type == 'g') {
                piece = GeneralText(v, precision < 0 ? 15 : precision);
            } else {
                int dec = precision < 0 ? 2 : (precision > 18 ? 18 : precision);
                piece = FixedText(v, dec);
                if (type == 'n') piece = WithThousands(piece);
            }
            break;
        }
        case 'p':
            if (a.Kind() != K::Pointer) InvalidFormat(fmt);
            piece = IntText(static_cast<std::uint64_t>(a.Ptr()), 16);
            // A 64-bit value has at most 16 hex digits, so the subtraction cannot wrap.
            piece.insert(piece.begin(), 16 - piece.size(), '0');
            break;
        case 's':
            if (a.Kind() != K::String) InvalidFormat(fmt);
            piece = std::string(a.Str());
            // Precision is a maximum length in bytes here: "%.3s" of "Format" gives "For".
            if (precision >= 0 && static_cast<std::size_t>(precision) < piece.size())
                piece.resize(static_cast<std::size_t>(precision));
            break;
        default:
            InvalidFormat(fmt);
        }
        // Width is a minimum and never cuts. It is applied after the zeros of the precision, so
        // "%6.4d" of 42 gives two spaces and "0042".
        if (width > 0 && piece.size() < static_cast<std::size_t>(width)) {
            std::size_t pad = static_cast<std::size_t>(width) - piece.size();
            if (leftAlign) piece.append(pad, ' ');
            else piece.insert(0, pad, ' ');
        }
        out += piece;
    }
    return out;
}

}  // namespace Fw
