#include "lib/definitions/Tavolin.DecimalText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Tavolin::DecimalDetail {

bool ScaledDecimal(std::uint64_t AW, int AQ, bool ANegative, double& AValue) noexcept {
    using U128 = unsigned __int128;
    const std::uint64_t* power = DecimalPowers[AQ - DecimalPowersFirst];
    // The significand with its top bit set; the power is 10^AQ * 2^(127 -
    // floor(AQ * log2 10)), rounded down.
    const int shift = std::countl_zero(AW);
    const std::uint64_t w = AW << shift;
    // floor(AQ * log2 10) for every AQ of the range.
    const std::int64_t binary = ((217706 * static_cast<std::int64_t>(AQ)) >> 16) + 64 + 1023 - shift;

    U128 product = static_cast<U128>(w) * power[0];
    std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
    std::uint64_t low = static_cast<std::uint64_t>(product);
    // The bits below the power's high half add less than w to the low word:
    // they matter only when adding them could carry into the nine bits
    // below the 54 that are kept.
    if ((high & 0x1FF) == 0x1FF && low + w < w) {
        const U128 more = static_cast<U128>(w) * power[1];
        const std::uint64_t moreHigh = static_cast<std::uint64_t>(more >> 64);
        const std::uint64_t moreLow = static_cast<std::uint64_t>(more);
        const std::uint64_t mergedLow = low + moreHigh;
        const std::uint64_t mergedHigh = high + (mergedLow < low ? 1 : 0);
        // Still undecided: the power's own rounding could carry.
        if ((mergedHigh & 0x1FF) == 0x1FF && mergedLow + 1 == 0 && moreLow + w < w) return false;
        high = mergedHigh;
        low = mergedLow;
    }
    // 54 bits: the 53 of the double and the rounding bit.
    const std::uint64_t top = high >> 63;
    std::uint64_t mantissa = high >> (top + 9);
    std::int64_t exponent = binary - static_cast<std::int64_t>(1 ^ top);
    // Exactly half way between two doubles, as far as these bits tell: the
    // true value may lie just above, which rounds the other way.
    if (low == 0 && (high & 0x1FF) == 0 && (mantissa & 3) == 1) return false;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >> 53) {
        mantissa >>= 1;
        ++exponent;
    }
    // Subnormal or beyond the largest double: left to the exact reader.
    if (exponent < 1 || exponent > 2046) return false;
    const std::uint64_t bits = (static_cast<std::uint64_t>(exponent) << 52) | (mantissa & 0x000FFFFFFFFFFFFFULL) |
                               (ANegative ? 0x8000000000000000ULL : 0);
    std::memcpy(&AValue, &bits, 8);
    return true;
}

TDecimalRead DecimalByFromChars(const char* AFrom, const char* ATo, double& AValue) noexcept {
    const auto r = std::from_chars(AFrom, ATo, AValue, std::chars_format::general);
    if (r.ptr != ATo) return TDecimalRead::NotANumber;
    if (r.ec == std::errc::result_out_of_range) return TDecimalRead::OutOfRange;
    return r.ec == std::errc() ? TDecimalRead::Read : TDecimalRead::NotANumber;
}

}  // namespace Tavolin::DecimalDetail

namespace Tavolin {

char* WriteSingleText(char* AOut, float AValue) noexcept {
    if (AValue == 0) {
        const char* text = std::signbit(AValue) ? "-0.0" : "0";
        const std::size_t n = std::strlen(text);
        std::memcpy(AOut, text, n);
        return AOut + n;
    }
    char* end = std::to_chars(AOut, AOut + SingleTextSize, AValue).ptr;
    const char* at = AOut;
    float back;
    if (ReadJsonSingle(at, end, back) != TDecimalRead::Read || at != end ||
        std::memcmp(&back, &AValue, sizeof back) != 0)
        end = std::to_chars(AOut, AOut + SingleTextSize, static_cast<double>(AValue)).ptr;
    // A point before the exponent.
    char* e = static_cast<char*>(std::memchr(AOut, 'e', static_cast<std::size_t>(end - AOut)));
    if (e != nullptr && std::memchr(AOut, '.', static_cast<std::size_t>(e - AOut)) == nullptr) {
        std::memmove(e + 2, e, static_cast<std::size_t>(end - e));
        e[0] = '.';
        e[1] = '0';
        end += 2;
    }
    return end;
}

const char* NonFiniteText(double AValue) noexcept {
    if (std::isnan(AValue)) return std::signbit(AValue) ? "-NAN" : "NAN";
    return AValue < 0 ? "-INF" : "INF";
}

bool NonFiniteFromText(std::string_view AText, double& AValue) noexcept {
    const bool negative = !AText.empty() && AText.front() == '-';
    if (negative) AText.remove_prefix(1);
    if (AText == "INF") AValue = std::numeric_limits<double>::infinity();
    else if (AText == "NAN") AValue = std::numeric_limits<double>::quiet_NaN();
    else return false;
    AValue = std::copysign(AValue, negative ? -1.0 : 1.0);
    return true;
}

}  // namespace Tavolin
