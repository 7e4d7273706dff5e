/*
 * Makes, parses and prints 128-bit identifiers, and hashes them for use as container keys.
 * Generation, parsing and printing pass through a 16-byte array in text order, which ToBytes and
 * FromBytes convert from and to the D1 to D4 fields, so the machine's byte order does not affect
 * the text. TryStringToGUID does the parsing and reports failure by its result; StringToGUID turns
 * that failure into an exception.
 */
#include "framework/rtl/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "framework/rtl/Exceptions.h"

namespace Fw {
namespace {

// A call may deliver fewer bytes than asked for, or be interrupted by a signal, so the loop goes
// on from done until the buffer is full.
void RandomBytes(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // No kernel source: fall back to the library's random device.
            std::random_device rd;
            while (done < size) out[done++] = static_cast<std::uint8_t>(rd());
        }
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 16 bytes in text order: D1, D2, D3 most significant first, then D4.
void ToBytes(const TGUID& g, std::uint8_t b[16]) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.D1 >> (24 - 8 * i));
    b[4] = static_cast<std::uint8_t>(g.D2 >> 8);
    b[5] = static_cast<std::uint8_t>(g.D2);
    b[6] = static_cast<std::uint8_t>(g.D3 >> 8);
    b[7] = static_cast<std::uint8_t>(g.D3);
    std::memcpy(b + 8, g.D4, 8);
}

TGUID FromBytes(const std::uint8_t b[16]) {
    TGUID g;
    // Widened before shifting, since a byte promoted to int and shifted by 24 could reach the sign
    // bit.
    g.D1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    g.D2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    g.D3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(g.D4, b + 8, 8);
    return g;
}

std::string HexText(const TGUID& g, const char* digits, bool dashes) {
    std::uint8_t b[16];
    ToBytes(g, b);
    std::string s;
    s.reserve(38);
    for (int i = 0; i < 16; ++i) {
        if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) s += '-';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

}  // namespace

TGUID TGUID::NewGuid() {
    std::uint8_t b[16];
    RandomBytes(b, sizeof b);
    // Only the high half of the byte is replaced: 0xAB becomes 0x4B. This byte is the top of D3,
    // so the third text group starts with 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx
    return FromBytes(b);
}

TGUID TGUID::Create(std::string_view text) { return StringToGUID(text); }

std::string TGUID::ToString() const { return "{" + HexText(*this, "0123456789ABCDEF", true) + "}"; }

std::string TGUID::ToHexString() const { return HexText(*this, "0123456789abcdef", false); }

std::string GUIDToString(const TGUID& guid) { return guid.ToString(); }

// guid is written only after the whole text has been accepted, so a failed parse leaves the
// caller's value as it was. The length check also keeps the indexing in range: two braces, 32
// digits and four dashes make 38.
bool TryStringToGUID(std::string_view text, TGUID& guid) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    std::uint8_t b[16];
    std::size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        const int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        b[i] = static_cast<std::uint8_t>((hi << 4) | lo);
        pos += 2;
    }
    guid = FromBytes(b);
    return true;
}

TGUID StringToGUID(std::string_view text) {
    TGUID g;
    if (!TryStringToGUID(text, g)) {
        const std::string shown = text.size() > 100 ? std::string(text.substr(0, 100)) + "..." : std::string(text);
        throw EConvertError(Format("'%s' is not a valid GUID value", shown));
    }
    return g;
}

}  // namespace Fw

std::size_t std::hash<Fw::TGUID>::operator()(const Fw::TGUID& g) const noexcept {
    std::uint64_t a = (std::uint64_t(g.D1) << 32) | (std::uint64_t(g.D2) << 16) | g.D3;
    std::uint64_t b;
    // D4 is read in the machine's own byte order, so hash values can differ between platforms.
    std::memcpy(&b, g.D4, 8);
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}
