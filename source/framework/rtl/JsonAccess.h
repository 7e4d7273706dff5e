#pragma once
// Inside access to JSON values for the run-time library's own readers
// (Json.cpp and the text parser only).

#include <cstring>

#include "framework/rtl/Json.h"
#include "framework/rtl/JsonBlocks.h"

namespace Fw {

// A copy of at most a few hundred bytes, without a library call for the
// usual short texts.
inline void CopySmall(char* to, const char* from, std::size_t size) noexcept {
    if (size <= 16) {
        if (size >= 8) {
            std::uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + size - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + size - 8, &b, 8);
        } else if (size >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + size - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + size - 4, &b, 4);
        } else {
            for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
        }
        return;
    }
    if (size <= 32) {
        std::uint64_t a[2], b[2];
        std::memcpy(a, from, 16);
        std::memcpy(b, from + size - 16, 16);
        std::memcpy(to, a, 16);
        std::memcpy(to + size - 16, b, 16);
        return;
    }
    std::memcpy(to, from, size);
}

struct TJSONValueAccess {
    static constexpr std::uint8_t InlineText = TJSONValue::InlineText;
    static std::uint8_t Flags(const TJSONValue& v) noexcept { return v.FFlags; }

    // A string or number value with its text inline, from the cursor's
    // block; the text must fit (InlineSize(size) at most JsonBlocks::MaxPooled).
    static std::size_t InlineSize(std::size_t size) noexcept {
        const std::size_t n = TJSONString::InlineOffset() + size;
        return n < sizeof(TJSONString) ? sizeof(TJSONString) : n;
    }
    static TJSONValue* NewInline(JsonBlocks::TBlockCursor& cursor, TJSONKind kind, const char* text, std::size_t size) {
        char* p = static_cast<char*>(cursor.Allocate(InlineSize(size)));
        TJSONValue* v;
        if (kind == TJSONKind::Number) v = ::new (p) TJSONNumber(TJSONString::TInlineTag{}, size);
        else v = ::new (p) TJSONString(TJSONString::TInlineTag{}, TJSONKind::String, size);
        CopySmall(p + TJSONString::InlineOffset(), text, size);
        return v;
    }
    static void SetPlainElements(TJSONArray& a) noexcept { a.FFlags |= TJSONValue::PlainElements; }
    static std::vector<std::unique_ptr<TJSONValue>>& Elements(TJSONArray& a) noexcept { return a.FElements; }
    static std::vector<TJSONPair>& Members(TJSONObject& o) noexcept { return o.FMembers; }
};

}  // namespace Fw
