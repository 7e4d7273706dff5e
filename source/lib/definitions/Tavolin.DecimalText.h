#pragma once
// Decimal number texts read as their nearest double, exactly as
// std::from_chars reads them, most of them at a fraction of its cost: up to
// 19 significant digits are gathered eight at a time, and the product with
// the power of ten is rounded from 128 bits; the rare text whose double
// that product cannot tell without doubt (and any text of more digits, or
// whose double is subnormal or beyond the range) goes to std::from_chars.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Tavolin {

enum class TDecimalRead : std::uint8_t {
    Read,        // the value holds the number's nearest double
    NotANumber,  // no JSON number starts there
    OutOfRange   // a JSON number whose magnitude no double reaches (too large or too small)
};

namespace DecimalDetail {

constexpr int DecimalPowersFirst = -342;
constexpr int DecimalPowersLast = 308;
extern const std::uint64_t DecimalPowers[DecimalPowersLast - DecimalPowersFirst + 1][2];

inline constexpr double ExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigit(char c) noexcept { return static_cast<unsigned>(c - '0') < 10u; }

inline constexpr std::uint64_t DigitScales[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits among the eight bytes at AAt, up to the first that is not
// one, taken into AValue (AValue * 10^n + their number); answers n.
inline int TakeDigits(const char* AAt, std::uint64_t& AValue) noexcept {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t v;
    std::memcpy(&v, AAt, 8);
    // The top bit of each byte that is not a digit (a borrow or carry
    // reaches only bytes after the first such byte).
    const std::uint64_t others = ((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
    const int n = others != 0 ? std::countr_zero(others) >> 3 : 8;
    if (n == 0) return 0;
    // The n digits moved up to the last bytes, zero digits before them.
    v = (v - 0x3030303030303030ULL) << (8 * (8 - n));
    v = v * 10 + (v >> 8);  // pairs of digits
    v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
         (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
        32;
    AValue = AValue * DigitScales[n] + static_cast<std::uint32_t>(v);
    return n;
}

// The digits from AAt taken into AValue: answers where they end.
inline const char* TakeAllDigits(const char* AAt, const char* AEnd, std::uint64_t& AValue) noexcept {
    while (AEnd - AAt >= 8) {
        const int n = TakeDigits(AAt, AValue);
        AAt += n;
        if (n < 8) return AAt;
    }
    for (; AAt < AEnd && IsDigit(*AAt); ++AAt) AValue = AValue * 10 + static_cast<unsigned>(*AAt - '0');
    return AAt;
}

// The double of AW * 10^AQ (AW not zero, AQ within the powers' range),
// negated when ANegative, when it is a normal double that the 128-bit
// product tells without doubt; false otherwise.
bool ScaledDecimal(std::uint64_t AW, int AQ, bool ANegative, double& AValue) noexcept;

// std::from_chars over the number text AFrom .. ATo.
TDecimalRead DecimalByFromChars(const char* AFrom, const char* ATo, double& AValue) noexcept;

}  // namespace DecimalDetail

namespace DecimalDetail {

// A JSON number text taken apart: AW * 10^Exponent, its sign, and how many
// significant digits went into W (more than 19 may not fit).
struct TDecimalParts {
    const char* Start;
    std::uint64_t W = 0;
    std::int64_t Exponent = 0;
    std::int64_t Count = 0;
    bool Negative = false;
};

// The JSON number at AAt (-? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?)
// taken apart, AAt moved past it; NotANumber (AAt left) when none starts there.
inline bool TakeJsonNumber(const char*& AAt, const char* AEnd, TDecimalParts& AParts) noexcept {
    const char* p = AAt;
    AParts.Start = p;
    AParts.Negative = p < AEnd && *p == '-';
    p += AParts.Negative ? 1 : 0;  // without a branch: signs come at random
    if (p == AEnd || !IsDigit(*p)) return false;
    std::uint64_t w = 0;
    const char* const digits = p;
    if (*p == '0') ++p;
    else p = TakeAllDigits(p, AEnd, w);
    std::int64_t count = p - digits;  // digits taken into w
    std::int64_t exponent = 0;
    if (p < AEnd && *p == '.') {
        const char* const fraction = ++p;
        // Zeros that lead the significand take no room in w.
        const char* significant = p;
        if (w == 0)
            while (significant < AEnd && *significant == '0') ++significant;
        p = TakeAllDigits(significant, AEnd, w);
        if (p == fraction) return false;
        count = w == 0 ? 0 : count + (p - significant);
        exponent = -(p - fraction);
    }
    if (p < AEnd && (*p == 'e' || *p == 'E')) {
        ++p;
        bool below = false;
        if (p < AEnd && (*p == '+' || *p == '-')) below = *p++ == '-';
        if (p == AEnd || !IsDigit(*p)) return false;
        std::int64_t e = 0;
        for (; p < AEnd && IsDigit(*p); ++p)
            if (e < 100000000) e = e * 10 + (*p - '0');
        exponent += below ? -e : e;
    }
    AParts.W = w;
    AParts.Count = count;
    AParts.Exponent = exponent;
    AAt = p;
    return true;
}

// The nearest double of a number taken apart (its text ending at AEnd).
inline TDecimalRead PartsToDouble(const TDecimalParts& AParts, const char* AEnd, double& AValue) noexcept {
    const std::uint64_t w = AParts.W;
    const std::int64_t exponent = AParts.Exponent;
    // More than 19 digits may not fit in w.
    if (AParts.Count > 19) return DecimalByFromChars(AParts.Start, AEnd, AValue);
    if (w == 0) {
        AValue = AParts.Negative ? -0.0 : 0.0;
        return TDecimalRead::Read;
    }
    // Both factors exact doubles: one correctly rounded operation. (Longer
    // significands, most of them beyond 2^53, take the product below.)
    if (AParts.Count <= 15 && exponent >= -22 && exponent <= 22) {
        double d = static_cast<double>(w);
        d = exponent < 0 ? d / ExactPowers[-exponent] : d * ExactPowers[exponent];
        AValue = AParts.Negative ? -d : d;
        return TDecimalRead::Read;
    }
    if (exponent >= DecimalPowersFirst && exponent <= DecimalPowersLast &&
        ScaledDecimal(w, static_cast<int>(exponent), AParts.Negative, AValue))
        return TDecimalRead::Read;
    return DecimalByFromChars(AParts.Start, AEnd, AValue);
}

// The float that the nearest double of AW * 10^AQ (AW not zero, AQ within
// the powers' range) narrows to, negated when ANegative, when it is a normal
// float that the top 64 bits of the product tell without doubt; false
// otherwise.
inline bool ScaledSingle(std::uint64_t AW, int AQ, bool ANegative, float& AValue) noexcept {
    // A type of gcc and clang beyond the standard (quiet under -pedantic).
    __extension__ using U128 = unsigned __int128;
    const int shift = std::countl_zero(AW);
    const U128 product = static_cast<U128>(AW << shift) * DecimalPowers[AQ - DecimalPowersFirst][0];
    const auto high = static_cast<std::uint64_t>(product >> 64);
    // The number scaled as high lies in [high, high + 2): the low word and
    // the power's bits left out add less than 2.
    const int top = static_cast<int>(high >> 63);
    // The float's 24 bits, and below them the bits that tell its rounding:
    // the float's halfway point lies at mid, and the double's rounding moves
    // the number by up to half (half the double's last bit).
    const int below = 39 + top;
    std::uint32_t mantissa = static_cast<std::uint32_t>(high >> below);
    const std::uint64_t rest = high & ((std::uint64_t{1} << below) - 1);
    const std::uint64_t mid = std::uint64_t{1} << (below - 1);
    const std::uint64_t half = std::uint64_t{1} << (below - 30);
    // Near the halfway point (from mid - half - 2 up to mid + half) the
    // double may round onto it (a float tie) or to either side of it: left
    // to the double. Otherwise the float is the 24 bits or the next one up
    // (the choice made without a branch, as it goes either way at random).
    if (rest - (mid - half - 1) <= 2 * half + 1) return false;
    mantissa += static_cast<std::uint32_t>(rest > mid + half);
    // The float's biased exponent: the double's less the biases' difference.
    std::int64_t exponent = ((217706 * static_cast<std::int64_t>(AQ)) >> 16) + 64 + 1023 - shift - (1 ^ top) - 896;
    if (mantissa >> 24) {
        mantissa >>= 1;
        ++exponent;
    }
    // Subnormal or beyond the largest float: left to the double.
    if (exponent < 1 || exponent > 254) return false;
    const std::uint32_t bits = (static_cast<std::uint32_t>(exponent) << 23) | (mantissa & 0x7FFFFFu) |
                               (ANegative ? 0x80000000u : 0u);
    std::memcpy(&AValue, &bits, 4);
    return true;
}

}  // namespace DecimalDetail

// The JSON number at AAt (-? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?),
// ending where its form ends (what follows is the caller's to check): its
// nearest double, AAt moved past it (also when out of range).
inline TDecimalRead ReadJsonNumber(const char*& AAt, const char* AEnd, double& AValue) noexcept {
    DecimalDetail::TDecimalParts parts;
    if (!DecimalDetail::TakeJsonNumber(AAt, AEnd, parts)) return TDecimalRead::NotANumber;
    return DecimalDetail::PartsToDouble(parts, AAt, AValue);
}

// As ReadJsonNumber, the double then narrowed to a float (bit for bit what
// static_cast<float> makes of it); the float is most often found straight
// from the product, without the double's doubts about its last bit, which a
// float does not keep.
inline TDecimalRead ReadJsonSingle(const char*& AAt, const char* AEnd, float& AValue) noexcept {
    using namespace DecimalDetail;
    TDecimalParts parts;
    if (!TakeJsonNumber(AAt, AEnd, parts)) return TDecimalRead::NotANumber;
    // Zero, and texts of more than 19 digits, take the double's route below
    // (whatever the digits' count otherwise: which route a text takes should
    // not hang on a branch that goes either way at random).
    if (parts.W != 0 && parts.Count <= 19 && parts.Exponent >= DecimalPowersFirst &&
        parts.Exponent <= DecimalPowersLast &&
        ScaledSingle(parts.W, static_cast<int>(parts.Exponent), parts.Negative, AValue))
        return TDecimalRead::Read;
    double d;
    const TDecimalRead r = PartsToDouble(parts, AAt, d);
    if (r == TDecimalRead::Read) AValue = static_cast<float>(d);
    return r;
}

// Room for any text WriteSingleText writes.
inline constexpr std::size_t SingleTextSize = 32;

// The text of a finite float as the arrays of mesh data hold it: the
// shortest decimal that reads back, through its nearest double narrowed to a
// float (as ReadJsonSingle and every reader here take it), as the float bit
// for bit, so 0.1f gives "0.1"; no locale plays a part. Negative zero is
// "-0.0" (a "-0" reads as the integer 0 elsewhere), and a text with an
// exponent has a point before it ("1.0e-05"). A float whose shortest text
// lies so close to halfway between two floats that its nearest double falls
// on the other side (7.038531e-26 is one) gets the text of its double
// instead. AOut has room for SingleTextSize characters; answers the end.
char* WriteSingleText(char* AOut, float AValue) noexcept;

// What a model document holds for a number that is not finite, for which
// JSON has no number: the string "INF", "-INF", "NAN" or "-NAN" (by the
// sign bit of the NaN), without its quotes here.
const char* NonFiniteText(double AValue) noexcept;
// The value of one of those four texts (exactly so): an infinity, or the
// quiet NaN of that sign; false for any other text.
bool NonFiniteFromText(std::string_view AText, double& AValue) noexcept;

}  // namespace Tavolin
