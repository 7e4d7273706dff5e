/*
 * Converts between UTF-8, the form in which text is held here, and the bytes of other encodings.
 * Decoding of UTF-8 runs through one strict routine, which the validity check, the UTF-16
 * conversion, the length count and the single-byte encoders share. Malformed UTF-8 or UTF-16
 * raises EEncodingError, whereas characters that a single-byte encoding lacks become question
 * marks. The encoding objects are shared constants, handed out by reference and also chosen by the
 * byte order mark of a buffer.
 */
#include "framework/rtl/Encoding.h"

#include <cstring>

namespace Fw {
namespace {

// Decodes one UTF-8 character at p[i]; false for a malformed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
bool DecodeUtf8(const std::uint8_t* p, std::size_t n, std::size_t& i, char32_t& cp) {
    // The caller guarantees i < n. On success i moves past the character; on failure it stays at
    // the lead byte, which gives the error position, and cp may hold a partial value.
    const std::uint8_t b0 = p[i];
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // 0x80 to 0xBF can only continue a character, and 0xF8 to 0xFF occur nowhere in UTF-8.
        return false;
    }
    // Written as a subtraction, which cannot wrap because i < n; it keeps the loop from reading
    // past a character cut off at the end.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = p[i + k];
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}


[[noreturn]] void InvalidUtf8(std::size_t at) {
    throw EEncodingError(Format("Invalid UTF-8 sequence at byte %d", static_cast<std::uint64_t>(at)));
}

// Calls f(code point) for every character of valid UTF-8 text.
template <typename F>
void ForEachCodePoint(std::string_view text, F&& f) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t cp;
        if (!DecodeUtf8(p, text.size(), i, cp)) InvalidUtf8(at);
        f(cp);
    }
}

// Code points of the bytes 0x80..0x9F in code page 1252; the five bytes the
// code page leaves undefined map to the C1 control of the same value.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The bytes are the text itself, so both directions only validate and copy. The quick check comes
// first; the slower walk runs just for bad text, to raise with the position.
class TUTF8Encoding final : public TEncoding {
public:
    std::string EncodingName() const override { return "UTF-8"; }
    int CodePage() const override { return 65001; }
    std::vector<std::uint8_t> GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
    std::vector<std::uint8_t> GetBytes(std::string_view text) const override {
        if (!IsValidUtf8(text)) ForEachCodePoint(text, [](char32_t) {});  // raises with the position
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::size_t GetByteCount(std::string_view text) const override { return GetBytes(text).size(); }
    std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
        std::string s(reinterpret_cast<const char*>(bytes), count);
        if (!IsValidUtf8(s)) ForEachCodePoint(s, [](char32_t) {});
        return s;
    }
};

// Goes through 16-bit units and differs between the two byte orders only in how a unit is split or
// joined. U+1F600 is the units D83D DE00, thus D8 3D DE 00 in big-endian and 3D D8 00 DE in
// little-endian order. GetBytes adds no preamble; a caller that wants one writes it first.
class TUTF16Encoding final : public TEncoding {
public:
    explicit TUTF16Encoding(bool bigEndian) : FBigEndian(bigEndian) {}
    std::string EncodingName() const override { return FBigEndian ? "UTF-16BE" : "UTF-16LE"; }
    int CodePage() const override { return FBigEndian ? 1201 : 1200; }
    std::vector<std::uint8_t> GetPreamble() const override {
        if (FBigEndian) return {0xFE, 0xFF};
        return {0xFF, 0xFE};
    }
    std::vector<std::uint8_t> GetBytes(std::string_view text) const override {
        const std::u16string units = Utf8ToUtf16(text);
        std::vector<std::uint8_t> out;
        out.reserve(units.size() * 2);
        for (char16_t u : units) {
            const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u & 0xFF);
            if (FBigEndian) {
                out.push_back(hi);
                out.push_back(lo);
            } else {
                out.push_back(lo);
                out.push_back(hi);
            }
        }
        return out;
    }
    std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
        // Two bytes make a unit, so an odd count would silently lose the last byte.
        if (count % 2 != 0)
            throw EEncodingError(Format("UTF-16 text with an odd number of bytes (%d)", static_cast<std::uint64_t>(count)));
        std::u16string units(count / 2, u'\0');
        for (std::size_t k = 0; k < units.size(); ++k) {
            const std::uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
            units[k] = FBigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
        }
        return Utf16ToUtf8(units);
    }

private:
    bool FBigEndian;
};

// One byte per character, as US-ASCII or code page 1252. Encoding replaces what does not fit with
// a question mark, so a round trip may lose characters, but malformed UTF-8 input still raises.
class TSingleByteEncoding final : public TEncoding {
public:
    explicit TSingleByteEncoding(bool ascii) : FAscii(ascii) {}
    std::string EncodingName() const override { return FAscii ? "US-ASCII" : "Windows-1252"; }
    int CodePage() const override { return FAscii ? 20127 : 1252; }
    std::vector<std::uint8_t> GetPreamble() const override { return {}; }
    std::vector<std::uint8_t> GetBytes(std::string_view text) const override {
        std::vector<std::uint8_t> out;
        // Enough for the whole result, since every character takes at least one byte in UTF-8.
        out.reserve(text.size());
        ForEachCodePoint(text, [&](char32_t cp) { out.push_back(ToByte(cp)); });
        return out;
    }
    std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
        std::string out;
        out.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t b = bytes[k];
            // Above 0x7F, ASCII has no meaning for a byte, while code page 1252 looks up 0x80 to
            // 0x9F and takes the rest as the code point: 0x80 becomes U+20AC, and 0xE9 becomes
            // U+00E9, two bytes in UTF-8.
            if (b < 0x80)
                out += static_cast<char>(b);
            else if (FAscii)
                out += '?';
            else
                AppendUtf8(out, b < 0xA0 ? Cp1252High[b - 0x80] : b);
        }
        return out;
    }

private:
    std::uint8_t ToByte(char32_t cp) const {
        if (cp < 0x80) return static_cast<std::uint8_t>(cp);
        if (FAscii) return '?';
        if (cp >= 0xA0 && cp <= 0xFF) return static_cast<std::uint8_t>(cp);
        // The decoding table searched backwards: U+20AC is at index 0 and gives 0x80. The
        // undefined bytes are in the table too, so they survive a round trip.
        for (int k = 0; k < 32; ++k)
            if (Cp1252High[k] == cp) return static_cast<std::uint8_t>(0x80 + k);
        return '?';
    }
    bool FAscii;
};

}  // namespace

// Picks the shortest form, the only one DecodeUtf8 accepts: U+20AC is below 0x10000 and becomes E2
// 82 AC. The value is not checked, so a caller must pass no surrogate and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t TEncoding::GetByteCount(std::string_view text) const { return GetBytes(text).size(); }

const TEncoding& TEncoding::UTF8() {
    // Built at the first call and kept until the program ends, so a pointer to it, as
    // GetBufferEncoding stores, stays valid. The other accessors work the same way.
    static const TUTF8Encoding e;
    return e;
}

const TEncoding& TEncoding::Unicode() {
    static const TUTF16Encoding e(false);
    return e;
}

const TEncoding& TEncoding::BigEndianUnicode() {
    static const TUTF16Encoding e(true);
    return e;
}

const TEncoding& TEncoding::ASCII() {
    static const TSingleByteEncoding e(true);
    return e;
}

const TEncoding& TEncoding::ANSI() {
    static const TSingleByteEncoding e(false);
    return e;
}

std::size_t TEncoding::GetBufferEncoding(const std::uint8_t* buffer, std::size_t size, const TEncoding*& encoding,
                                         const TEncoding& defaultEncoding) {
    const auto startsWith = [&](const TEncoding& e) {
        const auto mark = e.GetPreamble();
        // An encoding without a preamble never matches, and the size test keeps memcmp inside a
        // short buffer.
        return !mark.empty() && size >= mark.size() && std::memcmp(buffer, mark.data(), mark.size()) == 0;
    };
    // An encoding the caller has already set is kept, even if the buffer starts with the mark of
    // another; only its own mark is skipped.
    if (encoding != nullptr) return startsWith(*encoding) ? encoding->GetPreamble().size() : 0;
    // No mark is the start of another, so the order does not affect the result. FF FE 41 00
    // selects Unicode() and returns 2, the offset of the text.
    for (const TEncoding* e : {&UTF8(), &Unicode(), &BigEndianUnicode()}) {
        if (startsWith(*e)) {
            encoding = e;
            return e->GetPreamble().size();
        }
    }
    // This stores the address of the caller's object, which must live as long as the pointer is
    // used.
    encoding = &defaultEncoding;
    return 0;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this avoids regrowth.
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t cp) {
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // Subtracting 0x10000 leaves 20 bits, ten for each half: U+1F600 gives 0xF600, whose
            // upper part 0x3D makes D83D and lower part 0x200 makes DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    });
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char16_t u = text[k];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The bounds test must come first, as a high surrogate may be the last unit.
            if (k + 1 < text.size() && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
                // Undoes the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[k + 1] - 0xDC00);
                AppendUtf8(out, cp);
                // Skips the low half, which would otherwise be reported as unpaired in the next
                // round.
                ++k;
                continue;
            }
            throw EEncodingError(Format("Unpaired UTF-16 surrogate at unit %d", static_cast<std::uint64_t>(k)));
        }
        // A low half gets here only without a high one before it, since pairs are consumed
        // together above.
        if (u >= 0xDC00 && u <= 0xDFFF)
            throw EEncodingError(Format("Unpaired UTF-16 surrogate at unit %d", static_cast<std::uint64_t>(k)));
        AppendUtf8(out, u);
    }
    return out;
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t n = 0;
    // Code points from 0x10000 up need a surrogate pair, so "a" followed by U+1F600 counts 3.
    // Malformed text raises.
    ForEachCodePoint(text, [&](char32_t cp) { n += cp < 0x10000 ? 1 : 2; });
    return n;
}

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (p[i] < 0x80) {  // fast path for ASCII runs
            ++i;
            continue;
        }
        char32_t cp;
        // A successful decode has already moved i to the next character.
        if (!DecodeUtf8(p, text.size(), i, cp)) return false;
    }
    return true;
}

}  // namespace Fw
