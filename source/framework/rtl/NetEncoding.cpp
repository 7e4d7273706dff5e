/*
 * Converts text to and from URL encoding, and bytes to and from Base64. Both encoders work byte by
 * byte or group by group and accept any input, while the decoders check as they go and throw
 * EConvertError with a position counted from 1. The text decoders test for UTF-8 only once the
 * whole result is built, because one character may be spread over several escapes or groups.
 */
#include "framework/rtl/NetEncoding.h"

#include <array>

#include "framework/rtl/Encoding.h"
#include "framework/rtl/Exceptions.h"

namespace Fw {
namespace {

bool StaysInUrl(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '$': case '\'': case '(': case ')': case '*': case '-': case '.': case '@': case '_':
            return true;
        default:
            return false;
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void InvalidBase64(std::size_t at) {
    throw EConvertError(Format("Invalid Base64 text at position %d", static_cast<std::uint64_t>(at + 1)));
}

}  // namespace

std::string TURLEncoding::Encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, and the shift
        // below would then give a negative index into hex.
        const auto c = static_cast<unsigned char>(ch);
        if (StaysInUrl(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High half first: byte 0xC3 gives "%C3". The percent sign itself becomes "%25", never
            // "%%".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string TURLEncoding::Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Tested before the hex digits, and the second sign is consumed here, so "%%41"
            // decodes to "%41" and not to "%A".
            if (i + 1 < text.size() && text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            // An escape cut off by the end of the text counts as a bad digit, so "%4" at the end
            // throws instead of reading past it.
            const int hi = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw EConvertError(Format("Invalid URL encoded character (%s) at position %d",
                                           std::string(text.substr(i, 3)), static_cast<std::uint64_t>(i + 1)));
            out += static_cast<char>((hi << 4) | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    if (!IsValidUtf8(out)) throw EConvertError("URL encoded text does not decode to UTF-8");
    return out;
}

std::string TBase64Encoding::EncodeBytesToString(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit digits from the top. Bytes 1, 2, 3 give
        // the values 0, 16, 8, 3, hence "AQID".
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += Base64Digits[(v >> 6) & 63];
        out += Base64Digits[v & 63];
    }
    // A single byte fills two digits, the second padded with zero bits: byte 65 gives 16 and 16,
    // hence "QQ==".
    if (size - i == 1) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16;
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += Base64Digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> TBase64Encoding::DecodeStringToBytes(std::string_view text) {
    // Every character's digit value, -1 for the others.
    static const auto values = [] {
        std::array<std::int8_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(Base64Value(static_cast<char>(c)));
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int digits = 0;     // digits in the current group of four
    int padding = 0;    // "=" seen
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Whole groups of four digits at a time while the text holds them.
        while (digits == 0 && padding == 0 && i + 4 <= text.size()) {
            const auto* p = reinterpret_cast<const unsigned char*>(text.data() + i);
            const int a = values[p[0]], b = values[p[1]], c = values[p[2]], d = values[p[3]];
            // -1 has every bit set, so the combined value is negative as soon as one of the four
            // is not a digit. Nothing has been consumed then, and the code below takes the
            // characters one at a time.
            if ((a | b | c | d) < 0) break;
            const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            i += 4;
        }
        // The loop above may have used up the text, so the index must be checked again before
        // reading.
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        // After "QQ" two signs are accepted; a third finds 2 + 2 = 4 and throws. A sign straight
        // after a complete group throws too, since digits is 0 again.
        if (c == '=') {
            // Padding completes a group of two or three digits.
            if (digits < 2 || digits + padding >= 4) InvalidBase64(i);
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        // Once padding has begun, only more padding or blanks may follow, so two padded texts
        // joined together are rejected.
        if (v < 0 || padding > 0) InvalidBase64(i);
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++digits == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            digits = 0;
        }
    }
    // One leftover digit holds 6 bits, too few for a byte. The position reported is the one just
    // past the end of the text.
    if (digits == 1) InvalidBase64(text.size());
    // Padding may be left out altogether but not in part: "QQ" passes, "QQ=" throws.
    if (padding > 0 && digits + padding != 4) InvalidBase64(text.size());
    if (digits == 2) {
        // Two digits hold 12 bits, of which the lower 4 are filler: "QQ" gives 16 * 64 + 16 =
        // 1040, and 1040 >> 4 is 65.
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else if (digits == 3) {
        // Three digits hold 18 bits, the lower 2 being filler: "QUI" gives 66824, hence the bytes
        // 65 and 66.
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
    return out;
}

std::string TBase64Encoding::Decode(std::string_view text) {
    const auto bytes = DecodeStringToBytes(text);
    std::string s(bytes.begin(), bytes.end());
    if (!IsValidUtf8(s)) throw EConvertError("Base64 text does not decode to UTF-8");
    return s;
}

}  // namespace Fw
