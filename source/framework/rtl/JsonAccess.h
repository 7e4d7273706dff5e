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
    static constexpr std::uint8_t InBlock = TJSONValue::InBlock;
    static std::uint8_t Flags(const TJSONValue& v) noexcept { return v.FFlags; }
    static constexpr std::size_t MaxInline = TJSONString::MaxInline;

    // Bytes of a string or number value with its text inline (texts of at
    // most TJSONString::MaxInline bytes).
    static constexpr std::size_t InlineSize(std::size_t size) noexcept { return TJSONString::InlineOffset() + size; }
    // Makes such a value at p.
    static TJSONValue* MakeInline(char* p, TJSONKind kind, const char* text, std::size_t size) noexcept {
        TJSONValue* v;
        if (kind == TJSONKind::Number) v = ::new (p) TJSONNumber(TJSONString::TInlineTag{}, size);
        else v = ::new (p) TJSONString(TJSONString::TInlineTag{}, TJSONKind::String, size);
        CopySmall(p + TJSONString::InlineOffset(), text, size);
        return v;
    }
    // A string or number value with its text inline, from the cursor's block.
    static TJSONValue* NewInline(JsonBlocks::TBlockCursor& cursor, TJSONKind kind, const char* text, std::size_t size) {
        return MakeInline(static_cast<char*>(cursor.Allocate(InlineSize(size))), kind, text, size);
    }

    // Packed elements of an array (see TJSONArray): the value at p, marked
    // as living in the array's block; answers its size.
    static std::size_t PackInline(char* p, TJSONKind kind, const char* text, std::size_t size) noexcept {
        MakeInline(p, kind, text, size)->FFlags |= InBlock;
        return InlineSize(size);
    }
    static std::size_t PackLiteral(char* p, TJSONKind kind) noexcept {
        TJSONValue* v;
        if (kind == TJSONKind::Null) v = ::new (p) TJSONNull();
        else if (kind == TJSONKind::True) v = ::new (p) TJSONTrue();
        else v = ::new (p) TJSONFalse();
        v->FFlags |= InBlock;
        return kind == TJSONKind::Null ? sizeof(TJSONNull) : sizeof(TJSONTrue);
    }
    // A packed block (see TJSONArray) is written by its maker: count
    // elements of bytes in all from PackedDataOffset, the offsets of every
    // PackIndexStep-th element from PackedIndexOffset(bytes) on, in a block
    // of PackedBlockSize bytes from malloc. The array then adopts it.
    static constexpr std::size_t PackIndexStep = TJSONArray::IndexStep;
    static constexpr std::size_t PackedDataOffset = sizeof(TJSONArray::TPackedHeader);
    static std::size_t PackedIndexOffset(std::size_t bytes) noexcept { return TJSONArray::PackedIndexOffset(bytes); }
    static std::size_t PackedBlockSize(std::size_t count, std::size_t bytes) noexcept {
        return PackedIndexOffset(bytes) + sizeof(std::uint32_t) * ((count + PackIndexStep - 1) / PackIndexStep);
    }
    static void AdoptPacked(TJSONArray& a, char* block, std::size_t count, std::size_t bytes) noexcept;

    static std::vector<std::unique_ptr<TJSONValue>>& Elements(TJSONArray& a) noexcept { return a.FElements; }
    static std::vector<TJSONPair>& Members(TJSONObject& o) noexcept { return o.FMembers; }
};

}  // namespace Fw
