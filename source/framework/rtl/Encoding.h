#pragma once
// Text encodings: strings are UTF-8 in memory; an encoding turns them into
// the bytes of a file and back. UTF-8, UTF-16 in both byte orders, ASCII and
// the single-byte code page (Windows-1252), with byte-order-mark detection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Exceptions.h"

namespace Fw {

FW_DECLARE_EXCEPTION(EEncodingError, Exception)

class TEncoding {
public:
    virtual ~TEncoding() = default;

    virtual std::string EncodingName() const = 0;
    virtual int CodePage() const = 0;
    // The byte-order mark written before the text (empty for none).
    virtual std::vector<std::uint8_t> GetPreamble() const = 0;
    // Bytes of UTF-8 text. Invalid UTF-8 raises EEncodingError; a character
    // the target cannot hold becomes "?" (ASCII, code page).
    virtual std::vector<std::uint8_t> GetBytes(std::string_view text) const = 0;
    // UTF-8 text of bytes. Malformed input (a broken UTF-8 sequence, an odd
    // UTF-16 byte count, an unpaired surrogate) raises EEncodingError.
    virtual std::string GetString(const std::uint8_t* bytes, std::size_t count) const = 0;
    std::string GetString(const std::vector<std::uint8_t>& bytes) const {
        return GetString(bytes.data(), bytes.size());
    }
    // Number of bytes GetBytes would give.
    virtual std::size_t GetByteCount(std::string_view text) const;

    static const TEncoding& UTF8();
    static const TEncoding& Unicode();           // UTF-16, little-endian
    static const TEncoding& BigEndianUnicode();  // UTF-16, big-endian
    static const TEncoding& ASCII();
    static const TEncoding& ANSI();              // the single-byte code page 1252
    static const TEncoding& Default() { return UTF8(); }

    // With encoding null: picks the encoding from a byte-order mark at the
    // start of the buffer (UTF-8, UTF-16 LE or BE), else defaultEncoding, and
    // returns the length of the mark (0 when none). With an encoding given:
    // returns the length of its mark when the buffer starts with it, else 0.
    static std::size_t GetBufferEncoding(const std::uint8_t* buffer, std::size_t size, const TEncoding*& encoding,
                                         const TEncoding& defaultEncoding = UTF8());
};

// UTF-8 <-> UTF-16 code units; invalid input raises EEncodingError.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Number of UTF-16 code units of UTF-8 text (a character outside the basic
// plane counts two); invalid UTF-8 raises EEncodingError.
std::size_t Utf16Length(std::string_view text);
bool IsValidUtf8(std::string_view text);
// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace Fw
