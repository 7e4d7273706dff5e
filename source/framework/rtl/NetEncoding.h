#pragma once
// URL encoding of names and Base64 of binary data. Malformed input raises
// EConvertError.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Fw {

// Letters, digits and ! $ ' ( ) * - . @ _ stay; a blank becomes "+"; every
// other byte of the UTF-8 text becomes "%" and two upper-case hex digits.
// Decoding turns "+" into a blank, "%%" into "%" and "%XX" into a byte; the
// bytes must form UTF-8 text.
struct TURLEncoding {
    static std::string Encode(std::string_view text);
    static std::string Decode(std::string_view text);
};

// RFC 4648 Base64 with padding and without line breaks. Decoding skips
// blanks and line breaks and accepts missing padding.
struct TBase64Encoding {
    static std::string EncodeBytesToString(const void* data, std::size_t size);
    static std::string EncodeBytesToString(const std::vector<std::uint8_t>& bytes) {
        return EncodeBytesToString(bytes.data(), bytes.size());
    }
    static std::vector<std::uint8_t> DecodeStringToBytes(std::string_view text);
    // Text to Base64 of its UTF-8 bytes, and back (the result must be UTF-8).
    static std::string Encode(std::string_view text) { return EncodeBytesToString(text.data(), text.size()); }
    static std::string Decode(std::string_view text);
};

}  // namespace Fw
