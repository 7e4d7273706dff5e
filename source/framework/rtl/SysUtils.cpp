/*
 * Converts numbers and booleans to text and back, formats numbers by pattern, compares, trims and
 * escapes text, and draws pseudo-random numbers. Number reading goes through ParseFloat and
 * ParseInteger, which return false on bad input; over them the Try functions pass that result on,
 * the plain ones raise EConvertError and the Def ones return the caller's default. Floating-point
 * writing starts from std::to_chars, whose output is then rearranged, so the process locale plays
 * no part. Case folding covers ASCII letters only. The random functions share one engine and hold
 * its mutex for each draw or reseed.
 */
#include "framework/rtl/SysUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

namespace Fw {
namespace {

// NaN is tested first because every ordered comparison with it is false, so it would otherwise
// come out as "INF".
std::string SpecialFloatText(double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// Lays out shortest scientific digits ("d.ddde+XX") the way FloatToStr
// writes them.
std::string LayoutShortest(const char* first, const char* last) {
    std::string s(first, last);
    std::string sign;
    if (!s.empty() && s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    // Without an 'e', find returns npos, substr takes the whole text and the exponent counts as 0.
    // std::stoi accepts the signed form "+02".
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    const int exp = e == std::string::npos ? 0 : std::stoi(s.substr(e + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // digits = d1 d2 ... dn, value = 0.d1d2..dn x 10^(exp+1)
    if (exp >= -4 && exp < 15) {
        // intLen is the number of digits before the point. "1.5e-03" has digits 15 and intLen -2,
        // giving 0.0015; "1.234e+02" has intLen 3, giving 123.4; "5e+02" is padded to 500.
        const int intLen = exp + 1;
        std::string out;
        if (intLen <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-intLen), '0') + digits;
        } else if (static_cast<std::size_t>(intLen) >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(intLen) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<std::size_t>(intLen)) + "." +
                  digits.substr(static_cast<std::size_t>(intLen));
        }
        return sign + out;
    }
    // Here the magnitude is below 1e-4 or at least 1e15. The exponent gets no plus sign and no
    // leading zeros: "1e+15" becomes 1E15 and "1.5e-05" becomes 1.5E-5.
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E";
    if (exp < 0) out += "-";
    out += std::to_string(exp < 0 ? -exp : exp);
    return sign + out;
}

// True when v lies exactly halfway between two multiples of 10^-decimals.
bool IsDecimalTie(double v, int decimals) {
    int exp = 0;
    // v must be finite. fr lies in [0.5, 1), so scaling it by 2^53 gives an exact integer m with
    // |v| = m * 2^e. For 0.125 and 2 decimals m is 2^52 and e is -55; 52 + 2 - 55 + 1 = 0, so it
    // is a tie between 0.12 and 0.13.
    const double fr = std::frexp(std::fabs(v), &exp);
    const auto m = static_cast<std::uint64_t>(std::ldexp(fr, 53));
    // Zero is itself a multiple, so it is no tie, and it has no lowest set bit to count from.
    if (m == 0) return false;
    const int e = exp - 53;
    // v * 10^d * 2 = m * 5^d * 2^(d + e + 1) is an odd integer exactly when
    // the power of two cancels the trailing zero bits of m.
    return std::countr_zero(m) + decimals + e + 1 == 0;
}

// Signs and points are passed over, so "-0.00" counts as zero. An empty string does too, which
// FormatFloat needs when no fraction digits are left.
bool AllZeroDigits(std::string_view s) {
    for (char c : s)
        if (c >= '1' && c <= '9') return false;
    return true;
}

// Cuts spaces and control characters at both ends. The cast to unsigned keeps UTF-8 bytes from
// 0x80 up, which would be negative where char is signed. The result points into the caller's text.
std::string_view TrimView(std::string_view t) {
    std::size_t b = 0, e = t.size();
    while (b < e && static_cast<unsigned char>(t[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(t[e - 1]) <= ' ') --e;
    return t.substr(b, e - b);
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Writes value only on success. "5." and ".5" are accepted; blanks are allowed around the number
// but not inside it.
bool ParseFloat(std::string_view text, double& value) {
    std::string_view s = TrimView(text);
    if (s.empty()) return false;
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        // The sign is taken off here because std::from_chars refuses a plus. A second sign, as in
        // "+-5", then fails for want of a mantissa digit.
        body.remove_prefix(1);
    }
    if (SameText(body, "INF")) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (SameText(body, "NAN")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Grammar: digits* ["." digits*] [("e"|"E") [sign] digits+], at least
    // one mantissa digit.
    std::size_t i = 0;
    // intDigits and leadingFracZeros locate the first non-zero digit, for the range decision
    // further down. mantDigits serves to refuse text such as "." or "e5".
    int intDigits = 0, leadingFracZeros = 0, mantDigits = 0;
    bool seenNonZero = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        if (body[i] != '0') seenNonZero = true;
        if (seenNonZero) ++intDigits;
        ++mantDigits;
        ++i;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            if (body[i] != '0') seenNonZero = true;
            if (!seenNonZero) ++leadingFracZeros;
            ++mantDigits;
            ++i;
        }
    }
    if (mantDigits == 0) return false;
    long long exp10 = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            expNegative = body[i] == '-';
            ++i;
        }
        const std::size_t expStart = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            // Stops adding digits once the exponent reaches a million, so a long run of them
            // cannot overflow exp10. The remaining digits are still consumed and checked.
            if (exp10 < 1000000) exp10 = exp10 * 10 + (body[i] - '0');
            ++i;
        }
        if (i == expStart) return false;
        if (expNegative) exp10 = -exp10;
    }
    if (i != body.size()) return false;

    double v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return false;
    // from_chars reports too large and too small with the same code and leaves v alone, so the
    // direction is worked out from the text. "1e400" gives 1 + 400 = 401 and is refused; "1e-400"
    // gives -399 and "0.001e-400" gives -2 - 400 = -402, and both read as zero.
    if (r.ec == std::errc::result_out_of_range) {
        if (!seenNonZero) {
            v = 0;
        } else {
            // Decimal magnitude of the value: below the double range it
            // reads as zero, above it is an error.
            const long long magnitude = (intDigits > 0 ? intDigits : -leadingFracZeros) + exp10;
            if (magnitude > 0) return false;
            v = 0;
        }
    } else if (r.ec != std::errc()) {
        return false;
    }
    // Applying the sign last lets "-0" yield negative zero.
    value = negative ? -v : v;
    return true;
}

// Strict decimal reading for the integer type T: an optional sign, then digits only, with blanks
// allowed around them. value keeps its old content on failure.
template <typename T>
bool ParseInteger(std::string_view text, T& value) {
    std::string_view s = TrimView(text);
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        // from_chars takes no plus, so it was dropped above; without this check "+-5" would then
        // read as -5.
        if (!s.empty() && s[0] == '-') return false;
    }
    if (s.empty()) return false;
    const std::size_t digitsFrom = s[0] == '-' ? 1 : 0;
    if (digitsFrom == s.size()) return false;
    for (std::size_t i = digitsFrom; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // A number outside T's range fails instead of wrapping: "2147483648" is refused for
    // std::int32_t.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

// The message quotes the text as the caller passed it, surrounding blanks included.
[[noreturn]] void NotAFloat(std::string_view text) {
    throw EConvertError(Format("'%s' is not a valid floating point value", text));
}

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError(Format("'%s' is not a valid integer value", text));
}

}  // namespace

// ------------------------------------------------------------ number text

std::string FloatToStr(double value) {
    if (!std::isfinite(value)) return SpecialFloatText(value);
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, so 0.1 gives "1e-01" and is laid out as 0.1.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return LayoutShortest(buf, r.ptr);
}

std::string SingleToStr(float value) {
    if (!std::isfinite(value)) return SpecialFloatText(value);
    char buf[64];
    // The float overload matters: 0.1f gives 0.1, while the same value widened to double would
    // need 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return LayoutShortest(buf, r.ptr);
}

std::string FloatToGeneral(double value, int precision) {
    if (!std::isfinite(value)) return SpecialFloatText(value);
    // A precision outside 1 to 18 is replaced by 15, not refused.
    if (precision < 1 || precision > 18) precision = 15;
    char buf[64];
    // precision counts significant digits. An exponent appears when the decimal exponent is below
    // -4 or reaches precision, so 1e15 at precision 15 becomes 1E15.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    if (e == std::string::npos) return s;
    // "1.5e-07" -> "1.5E-7", "1e+20" -> "1E20"
    std::string out = s.substr(0, e) + "E";
    if (s[e + 1] == '-') out += '-';
    // Skips the 'e' and the sign, which to_chars always writes, then leading zeros, but leaves at
    // least one digit.
    std::size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    out += s.substr(digits);
    return out;
}

std::string FloatToGeneral(double value, const TFormatSettings& settings, int precision) {
    std::string s = FloatToGeneral(value, precision);
    if (settings.DecimalSeparator != '.') std::replace(s.begin(), s.end(), '.', settings.DecimalSeparator);
    return s;
}

std::string FloatToFixed(double value, int decimals) {
    if (!std::isfinite(value)) return SpecialFloatText(value);
    // The limit also keeps the text within buf: a sign, up to 309 integer digits, the point and 40
    // decimals.
    if (decimals < 0 || decimals > 40) throw EConvertError(Format("Invalid number of decimals %d", decimals));
    double v = value;
    // to_chars settles an exact tie towards the even digit, so 0.125 with 2 decimals would give
    // 0.12; the step makes it 0.13. 1.005 is stored slightly below its decimal form, so it is no
    // tie and gives 1.00.
    if (IsDecimalTie(v, decimals))  // one step outwards: the tie goes away from zero
        v = std::nextafter(v, v > 0 ? std::numeric_limits<double>::infinity()
                                    : -std::numeric_limits<double>::infinity());
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals gives 0.00.
    if (!s.empty() && s[0] == '-' && AllZeroDigits(s)) s.erase(0, 1);
    return s;
}

std::string FormatFloat(std::string_view pattern, double value) {
    const auto isPlaceholder = [](char c) { return c == '0' || c == '#'; };
    const auto firstPh = std::find_if(pattern.begin(), pattern.end(), isPlaceholder);
    // This comes before the test for NaN and infinity, so a pattern without a placeholder raises
    // whatever the value is. Non-finite values return without prefix or suffix.
    if (firstPh == pattern.end()) throw EConvertError(Format("Invalid number format '%s'", pattern));
    if (!std::isfinite(value)) return SpecialFloatText(value);

    // The number part runs from the first placeholder, "." or "," before
    // it, to the last placeholder.
    std::size_t begin = static_cast<std::size_t>(firstPh - pattern.begin());
    while (begin > 0 && (pattern[begin - 1] == '.' || pattern[begin - 1] == ',')) --begin;
    std::size_t end = pattern.size();
    while (end > begin && !isPlaceholder(pattern[end - 1])) --end;
    // Prefix and suffix are copied unchanged. Within the number part only the zeros, the '#' after
    // the point, the first point and a comma before it have an effect.
    const std::string_view prefix = pattern.substr(0, begin);
    const std::string_view number = pattern.substr(begin, end - begin);
    const std::string_view suffix = pattern.substr(end);

    const std::size_t dot = number.find('.');
    const std::string_view intPart = number.substr(0, dot);
    const std::string_view fracPart = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    // For "#,##0.00" minInt is 1, grouping is on, and minFrac and maxFrac are both 2, so 1234.5
    // becomes 1,234.50. For "0.##" minFrac is 0 and maxFrac 2, so 2.5 becomes 2.5 and 2 stays 2.
    const int minInt = static_cast<int>(std::count(intPart.begin(), intPart.end(), '0'));
    const bool grouping = intPart.find(',') != std::string_view::npos;
    const int minFrac = static_cast<int>(std::count(fracPart.begin(), fracPart.end(), '0'));
    const int maxFrac = minFrac + static_cast<int>(std::count(fracPart.begin(), fracPart.end(), '#'));
    if (maxFrac > 40) throw EConvertError(Format("Invalid number format '%s'", pattern));

    // Only the magnitude is rounded; the sign is decided afterwards, when it is known whether any
    // non-zero digit is left.
    std::string text = FloatToFixed(std::fabs(value), maxFrac);
    std::string intDigits = text.substr(0, text.find('.'));
    std::string fracDigits = maxFrac > 0 ? text.substr(text.find('.') + 1) : std::string();
    while (static_cast<int>(fracDigits.size()) > minFrac && fracDigits.back() == '0') fracDigits.pop_back();
    const bool isZero = AllZeroDigits(intDigits) && AllZeroDigits(fracDigits);
    // With no '0' before the point a lone zero is dropped, so "#.##" shows 0.5 as .5.
    if (intDigits == "0" && minInt == 0) intDigits.clear();
    while (static_cast<int>(intDigits.size()) < minInt) intDigits.insert(intDigits.begin(), '0');
    if (grouping && intDigits.size() > 3) {
        std::string grouped;
        const std::size_t n = intDigits.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A comma goes in wherever the digits still to come are a multiple of three: 1234567
            // gets one before the 2 and one before the 5. Zeros added by minInt are grouped as
            // well.
            if (i > 0 && (n - i) % 3 == 0) grouped += ',';
            grouped += intDigits[i];
        }
        intDigits = grouped;
    }
    std::string out(prefix);
    // The minus follows the prefix, directly before the digits.
    if (value < 0 && !isZero) out += '-';
    out += intDigits;
    if (!fracDigits.empty()) out += "." + fracDigits;
    // "#.##" with 0 leaves no digits at all, so a single zero stands in.
    if (intDigits.empty() && fracDigits.empty()) out += '0';
    out += suffix;
    return out;
}

// Rounds to the nearest integer, with halves going to the even neighbour, unlike FloatToFixed.
// -2^63 is accepted and 2^63 raises, matching the range of std::int64_t.
std::int64_t Round(double value) {
    // 2^63 is exactly representable; everything below it in magnitude fits.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        throw EInvalidOp("Invalid floating point operation");
    const double lower = std::floor(value);
    const double diff = value - lower;  // exact for doubles
    double r = lower;
    // 2.5 has lower 2, which is even, and gives 2; 3.5 gives 4; -2.5 has lower -3 and gives -2.
    // fmod returns -1 for a negative odd number, hence the comparison with zero, not one.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0)) r = lower + 1.0;
    if (r >= 9223372036854775808.0) throw EInvalidOp("Invalid floating point operation");
    return static_cast<std::int64_t>(r);
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string UIntToStr(std::uint64_t value) { return std::to_string(value); }

std::string IntToHex(std::uint64_t value, int digits) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
    std::string s(buf, r.ptr);
    for (char& c : s) c = UpperAscii(c);
    // digits is a minimum width, capped at 64: 255 with 4 gives 00FF. Longer numbers are never
    // cut, and a zero or negative width adds nothing.
    if (digits > 64) digits = 64;
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
    return s;
}

bool TryStrToFloat(std::string_view text, double& value) { return ParseFloat(text, value); }

double StrToFloat(std::string_view text) {
    double v = 0;
    if (!ParseFloat(text, v)) NotAFloat(text);
    return v;
}

double StrToFloatDef(std::string_view text, double defaultValue) {
    double v = 0;
    return ParseFloat(text, v) ? v : defaultValue;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
    if (settings.DecimalSeparator == '.') return ParseFloat(text, value);
    // With another separator a point is refused, so that the replacement below cannot let both
    // characters pass as the decimal separator.
    if (text.find('.') != std::string_view::npos) return false;
    std::string t(text);
    std::replace(t.begin(), t.end(), settings.DecimalSeparator, '.');
    return ParseFloat(t, value);
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
    double v = 0;
    if (!TryStrToFloat(text, v, settings)) NotAFloat(text);
    return v;
}

bool TryStrToFloat(std::string_view text, float& value) {
    double v = 0;
    if (!ParseFloat(text, v)) return false;
    // Refuses a finite number beyond the float range, which the cast could not represent. "INF"
    // and "NAN" pass through.
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return false;
    value = static_cast<float>(v);
    return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& value) { return ParseInteger(text, value); }

std::int32_t StrToInt(std::string_view text) {
    std::int32_t v = 0;
    if (!ParseInteger(text, v)) NotAnInteger(text);
    return v;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue) {
    std::int32_t v = 0;
    return ParseInteger(text, v) ? v : defaultValue;
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) { return ParseInteger(text, value); }

std::int64_t StrToInt64(std::string_view text) {
    std::int64_t v = 0;
    if (!ParseInteger(text, v)) NotAnInteger(text);
    return v;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) {
    std::int64_t v = 0;
    return ParseInteger(text, v) ? v : defaultValue;
}

bool TryStrToUInt(std::string_view text, std::uint32_t& value) {
    std::string_view s = TrimView(text);
    // Any leading minus is refused, even in "-0".
    if (!s.empty() && s[0] == '-') return false;
    return ParseInteger(s, value);
}

std::uint32_t StrToUInt(std::string_view text) {
    std::uint32_t v = 0;
    if (!TryStrToUInt(text, v)) NotAnInteger(text);
    return v;
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

// Accepts just the two words, in any letter case and with blanks around them; "1" or "yes" fails
// and leaves value unchanged.
bool TryStrToBool(std::string_view text, bool& value) {
    const std::string_view t = TrimView(text);
    if (SameText(t, "true")) {
        value = true;
        return true;
    }
    if (SameText(t, "false")) {
        value = false;
        return true;
    }
    return false;
}

bool StrToBool(std::string_view text) {
    bool v = false;
    if (!TryStrToBool(text, v)) throw EConvertError(Format("'%s' is not a valid boolean value", text));
    return v;
}

bool StrToBoolDef(std::string_view text, bool defaultValue) {
    bool v = false;
    return TryStrToBool(text, v) ? v : defaultValue;
}

// ------------------------------------------------------- pseudo-random numbers

namespace {

// Lock guards Engine, since every draw and reseed changes it. The engine starts from a
// random_device value, so calling Randomize first is not required.
struct TRandomState {
    std::mutex Lock;
    std::mt19937_64 Engine{std::random_device{}()};
};

TRandomState& RandomState() {
    // The local static is initialized once even when several threads arrive together. The object
    // is never deleted, so destructors running at exit can still draw numbers.
    static TRandomState* state = new TRandomState;  // usable until the process ends
    return *state;
}

}  // namespace

std::int32_t Random(std::int32_t range) {
    // An empty or negative range gives 0 and does not advance the engine.
    if (range <= 0) return 0;
    TRandomState& r = RandomState();
    std::lock_guard lock(r.Lock);
    // The distribution includes both bounds, hence range - 1: Random(6) gives 0 to 5.
    return std::uniform_int_distribution<std::int32_t>(0, range - 1)(r.Engine);
}

double Random() {
    TRandomState& r = RandomState();
    std::lock_guard lock(r.Lock);
    return std::uniform_real_distribution<double>(0.0, 1.0)(r.Engine);
}

void Randomize() {
    TRandomState& r = RandomState();
    std::random_device device;
    // Two draws, one shifted into the upper half, fill the 64-bit seed. This happens before the
    // lock is taken, so other threads do not wait for the device.
    const std::uint64_t seed = (std::uint64_t(device()) << 32) ^ device();
    std::lock_guard lock(r.Lock);
    r.Engine.seed(seed);
}

// The same seed restarts the same engine sequence. All threads draw from it, so a repeatable run
// also needs its calls in the same order.
void SetRandSeed(std::uint64_t seed) {
    TRandomState& r = RandomState();
    std::lock_guard lock(r.Lock);
    r.Engine.seed(seed);
}

// ------------------------------------------------------------------- text

bool SameText(std::string_view a, std::string_view b) {
    // Folding keeps the length, so different sizes settle the result. Bytes outside ASCII must
    // match exactly: an accented letter differs from its capital.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing as unsigned bytes puts UTF-8 text after ASCII. Letters are folded to capitals,
        // so '_' sorts after them.
        const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one text is the beginning of the other, the shorter sorts first: "ab" comes before
    // "ABC".
    return a.size() < b.size() ? -1 : 1;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Makes text readable on one line: printable ASCII and valid UTF-8 pass through, and other bytes
// become \t, \n, \r or \xNN. A backslash in the text is not doubled, so the result is for reading,
// not for decoding.
std::string EscapeForMessage(std::string_view text, std::size_t maxBytes) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // The limit is tested before each unit, so no character or escape is cut in half, and the
        // result can exceed maxBytes by a few bytes plus the dots. With a limit of 4, "abcdef"
        // gives "abcd..." and "abcd" stays whole.
        if (out.size() >= maxBytes) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of a valid UTF-8 sequence starting here, 0 when none.
        std::size_t len = 0;
        if (c >= 0x20 && c < 0x7F) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xF4) {
            // The lead byte tells the length. 0xC0 and 0xC1 could only start overlong forms and
            // bytes above 0xF4 would pass U+10FFFF, so the range above leaves them out.
            const std::size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (i + want <= n) {
                len = want;
                for (std::size_t k = 1; k < want; ++k)
                    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) len = 0;
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                // Overlong forms, surrogates and values beyond U+10FFFF.
                if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
                    (c == 0xF4 && c1 >= 0x90))
                    len = 0;
            }
        }
        // Only a whole valid sequence is copied. Otherwise a single byte is escaped and the scan
        // resumes at the next one: E2 82 41 gives \xE2\x82A.
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
        ++i;
    }
    return out;
}

std::string TrimLeft(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(0, e));
}

std::string UpperCase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = UpperAscii(c);
    return s;
}

std::string LowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = LowerAscii(c);
    return s;
}

}  // namespace Fw
