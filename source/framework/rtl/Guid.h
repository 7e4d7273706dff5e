#pragma once
// TGUID: a 128-bit identifier with the registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Fw {

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};

    // A new random GUID (version 4).
    static TGUID NewGuid();
    static TGUID Empty() { return TGUID{}; }
    // Parses the braced text form (hex digits in either case); any other
    // shape raises EConvertError.
    static TGUID Create(std::string_view text);

    // "{8-4-4-4-12}" in upper case, 38 characters.
    std::string ToString() const;
    // The 32 hexadecimal digits in lower case, without braces or dashes.
    std::string ToHexString() const;
    bool IsEmpty() const { return *this == TGUID{}; }

    friend bool operator==(const TGUID&, const TGUID&) = default;
    friend auto operator<=>(const TGUID&, const TGUID&) = default;
};

std::string GUIDToString(const TGUID& guid);
TGUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, TGUID& guid);

}  // namespace Fw

template <>
struct std::hash<Fw::TGUID> {
    std::size_t operator()(const Fw::TGUID& g) const noexcept;
};
