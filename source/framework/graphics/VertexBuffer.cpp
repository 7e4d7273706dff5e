/*
 * Stores vertices and indices as raw bytes and reads or writes single values in them with memcpy.
 * A vertex format is first turned into a layout of offsets and a vertex size; the typed vertex
 * accessors then go through ItemPtr and Position, which check index and component before an
 * address is formed. Lengths count vertices or indices and the byte size follows from them, so the
 * format must be set before the length. Indices sit inside the object or in a separate block,
 * chosen by byte size alone. The table of layouts is shared by the vertex buffers and guarded by a
 * mutex.
 */
#include "framework/graphics/VertexBuffer.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "framework/rtl/Exceptions.h"

namespace Fw {

namespace {

// Negative lengths are reported here too, so the number in the message can be a length as well as
// an index.
[[noreturn]] void RaiseRange(std::int32_t AIndex) {
    throw EArgumentOutOfRangeException(Fw::Format("Argument out of range (%d)", AIndex));
}

// Relies on the four slots of each colour kind being consecutive enumerators, so the slot must
// already have passed CheckSlot.
constexpr TVertexFormat ColorFormat(int ASlot, bool AFloat) {
    return static_cast<TVertexFormat>((AFloat ? static_cast<int>(TVertexFormat::ColorF0)
                                              : static_cast<int>(TVertexFormat::Color0)) +
                                      ASlot);
}

// Must run before a slot is added to an enumerator: slot 4 would step past the last slot into
// whatever component follows.
void CheckSlot(int ASlot) {
    if (ASlot < 0 || ASlot > 3) throw EArgumentOutOfRangeException(Fw::Format("Argument out of range (%d)", ASlot));
}

}  // namespace

// Walks the enumerators in ascending order with a running offset. Components of 12 and 8 bytes get
// offsets 0 and 12. The first pass only counts, so that the vector allocates once.
TVertexDeclaration VertexDeclaration(TVertexFormats AFormat) {
    TVertexDeclaration result;
    std::size_t count = 0;
    for (int i = 0; i < VertexFormatCount; ++i) count += AFormat.Contains(static_cast<TVertexFormat>(i)) ? 1 : 0;
    result.reserve(count);
    std::uint32_t offset = 0;
    for (int i = 0; i < VertexFormatCount; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (!AFormat.Contains(f)) continue;
        result.push_back({f, offset});
        offset += static_cast<std::uint32_t>(VertexFormatSize(f));
    }
    return result;
}

std::uint32_t VertexSize(TVertexFormats AFormat) {
    std::uint32_t size = 0;
    for (int i = 0; i < VertexFormatCount; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (AFormat.Contains(f)) size += static_cast<std::uint32_t>(VertexFormatSize(f));
    }
    return size;
}

// ---------------------------------------------------------------------------
// TVertexBuffer

// Made once per format (a program uses few); the last layout a thread asked
// for is at hand without a lock.
const TVertexBuffer::TLayout* TVertexBuffer::LayoutOf(TVertexFormats AFormat) {
    // Bits beyond the known components are dropped, so sets that differ only there share one
    // layout.
    const std::uint64_t bits = AFormat.Bits() & ((std::uint64_t{1} << VertexFormatCount) - 1);
    thread_local const TLayout* last = nullptr;
    thread_local std::uint64_t lastBits = 0;
    // The null test is needed because lastBits starts at 0, which is also the key of an empty
    // format.
    if (last != nullptr && lastBits == bits) return last;
    static std::mutex lock;
    // Never deleted, so the layout pointers held by buffers and by each thread's cache stay valid
    // even during static destruction. The unique_ptr keeps a layout's address fixed when the map
    // rehashes.
    static auto* const known = new std::unordered_map<std::uint64_t, std::unique_ptr<const TLayout>>();
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = (*known)[bits];
    // If building throws, the entry stays null and the next request for this format builds it
    // again.
    if (!slot) {
        auto layout = std::make_unique<TLayout>();
        layout->Declaration = VertexDeclaration(AFormat);
        // 0 is a valid offset, that of the first component, so absence needs a value of its own.
        for (std::int32_t& o : layout->Offsets) o = -1;
        for (const TVertexElement& e : layout->Declaration)
            layout->Offsets[static_cast<unsigned>(e.Format)] = static_cast<std::int32_t>(e.Offset);
        slot = std::move(layout);
    }
    last = slot.get();
    lastBits = bits;
    return last;
}

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, std::int32_t ALength) {
    // SetLength multiplies by FVertexSize, which is still 0 until the format is set up.
    SetupFormat(AFormat);
    SetLength(ALength);
}

void TVertexBuffer::SetupFormat(TVertexFormats AFormat) {
    FFormat = AFormat;
    FLayout = LayoutOf(AFormat);
    FVertexSize = Fw::VertexSize(AFormat);
}

void TVertexBuffer::Assign(const TVertexBuffer& AOther) {
    if (&AOther == this) return;
    *this = AOther;
}

void TVertexBuffer::SetFormat(TVertexFormats AFormat) {
    // The old bytes mean nothing under another vertex size, so data and length go before the
    // layout changes; shrink_to_fit asks for the memory back as well.
    FData.clear();
    FData.shrink_to_fit();
    FLength = 0;
    SetupFormat(AFormat);
}

void TVertexBuffer::SetLength(std::int32_t ALength) {
    const std::size_t old = FData.size();
    SetLengthForOverwrite(ALength);
    // The resize leaves added bytes uninitialised, so just the tail from the old size on is
    // cleared; existing vertices keep their contents.
    if (FData.size() > old) std::memset(FData.data() + old, 0, FData.size() - old);
}

void TVertexBuffer::SetLengthForOverwrite(std::int32_t ALength) {
    if (ALength < 0) RaiseRange(ALength);
    // Growing may reallocate, after which pointers obtained earlier from Buffer or ItemPtr are
    // stale.
    FData.resize(static_cast<std::size_t>(ALength) * FVertexSize);
    FLength = ALength;
}

// Byte position is index * vertex size + component offset: with 20-byte vertices and offset 12,
// vertex 2 gives 2 * 20 + 12 = 52.
std::size_t TVertexBuffer::Position(TVertexFormat AFormat, std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FLength) RaiseRange(AIndex);
    const std::int32_t offset = FLayout->Offsets[static_cast<unsigned>(AFormat)];
    if (offset < 0) throw EArgumentException(Fw::Format("vertex format has no %s", VertexFormatToString(AFormat)));
    return static_cast<std::size_t>(AIndex) * FVertexSize + static_cast<std::size_t>(offset);
}

std::byte* TVertexBuffer::ItemPtr(TVertexFormat AFormat, std::int32_t AIndex) {
    return FData.data() + Position(AFormat, AIndex);
}

const std::byte* TVertexBuffer::ItemPtr(TVertexFormat AFormat, std::int32_t AIndex) const {
    return FData.data() + Position(AFormat, AIndex);
}

TPoint3D TVertexBuffer::GetPoint(TVertexFormat AFormat, std::int32_t AIndex) const {
    TPoint3D p;
    // Copied rather than cast, since the packed bytes promise no alignment for the record.
    std::memcpy(&p, ItemPtr(AFormat, AIndex), sizeof p);
    return p;
}

void TVertexBuffer::SetPoint(TVertexFormat AFormat, std::int32_t AIndex, const TPoint3D& AValue) {
    std::memcpy(ItemPtr(AFormat, AIndex), &AValue, sizeof AValue);
}

TPointF TVertexBuffer::TexCoord(int ASlot, std::int32_t AIndex) const {
    CheckSlot(ASlot);
    TPointF p;
    std::memcpy(&p, ItemPtr(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + ASlot), AIndex),
                sizeof p);
    return p;
}

void TVertexBuffer::SetTexCoord(int ASlot, std::int32_t AIndex, const TPointF& AValue) {
    CheckSlot(ASlot);
    std::memcpy(ItemPtr(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + ASlot), AIndex),
                &AValue, sizeof AValue);
}

TAlphaColor TVertexBuffer::Color(int ASlot, std::int32_t AIndex) const {
    CheckSlot(ASlot);
    // The float component is used only when the packed one is absent. With neither present the
    // code falls through to ItemPtr, which raises.
    if (!HasFormat(ColorFormat(ASlot, false)) && HasFormat(ColorFormat(ASlot, true)))
        return ColorF(ASlot, AIndex).ToAlphaColor();
    TAlphaColor c;
    std::memcpy(&c, ItemPtr(ColorFormat(ASlot, false), AIndex), sizeof c);
    return c;
}

void TVertexBuffer::SetColor(int ASlot, std::int32_t AIndex, TAlphaColor AValue) {
    CheckSlot(ASlot);
    // If the format has both kinds, only the packed component is written and the float one keeps
    // its old value.
    if (!HasFormat(ColorFormat(ASlot, false)) && HasFormat(ColorFormat(ASlot, true))) {
        SetColorF(ASlot, AIndex, TAlphaColorF::Create(AValue));
        return;
    }
    std::memcpy(ItemPtr(ColorFormat(ASlot, false), AIndex), &AValue, sizeof AValue);
}

TAlphaColorF TVertexBuffer::ColorF(int ASlot, std::int32_t AIndex) const {
    CheckSlot(ASlot);
    TAlphaColorF c;
    std::memcpy(&c, ItemPtr(ColorFormat(ASlot, true), AIndex), sizeof c);
    return c;
}

void TVertexBuffer::SetColorF(int ASlot, std::int32_t AIndex, const TAlphaColorF& AValue) {
    CheckSlot(ASlot);
    std::memcpy(ItemPtr(ColorFormat(ASlot, true), AIndex), &AValue, sizeof AValue);
}

// ---------------------------------------------------------------------------
// TIndexBuffer

TIndexBuffer::TIndexBuffer(std::int32_t ALength, TIndexFormat AFormat) : FFormat(AFormat) { SetLength(ALength); }

TIndexBuffer::TIndexBuffer(TIndexBuffer&& AOther) noexcept
    : FFormat(AOther.FFormat), FLength(AOther.FLength), FSize(AOther.FSize), FData(std::move(AOther.FData)) {
    // A separate block travels with FData; inline indices have to be copied.
    if (FSize <= InlineBytes) std::memcpy(FInline, AOther.FInline, FSize);
    // The source's size must drop to 0 along with its block, or its Data() would still point into
    // the emptied FData.
    AOther.FLength = 0;
    AOther.FSize = 0;
    AOther.FData.clear();
}

TIndexBuffer& TIndexBuffer::operator=(TIndexBuffer&& AOther) noexcept {
    // Without this test the clearing at the end would wipe the buffer's own indices.
    if (&AOther == this) return *this;
    FFormat = AOther.FFormat;
    FLength = AOther.FLength;
    FSize = AOther.FSize;
    FData = std::move(AOther.FData);
    if (FSize <= InlineBytes) std::memcpy(FInline, AOther.FInline, FSize);
    AOther.FLength = 0;
    AOther.FSize = 0;
    AOther.FData.clear();
    return *this;
}

void TIndexBuffer::Assign(const TIndexBuffer& AOther) {
    if (&AOther == this) return;
    *this = AOther;
}

void TIndexBuffer::SetFormat(TIndexFormat AFormat) {
    if (AFormat == FFormat) return;
    // The values are read out under the old width and checked before anything changes, so a raise
    // leaves the buffer as it was.
    std::vector<std::uint32_t> values(static_cast<std::size_t>(FLength));
    for (std::int32_t i = 0; i < FLength; ++i) {
        values[static_cast<std::size_t>(i)] = Indices(i);
        if (AFormat == TIndexFormat::UInt16 && values[static_cast<std::size_t>(i)] > 0xFFFFu)
            throw EArgumentOutOfRangeException(
                Fw::Format("index %u does not fit into a 16-bit index buffer", values[static_cast<std::size_t>(i)]));
    }
    FFormat = AFormat;
    // Going through length 0 discards the old bytes, which would be misread at the new width. Ten
    // 16-bit indices take 20 bytes inline; as 32-bit they take 40 and go to a block.
    SetLength(0);
    SetLength(static_cast<std::int32_t>(values.size()));
    for (std::int32_t i = 0; i < FLength; ++i) SetIndices(i, values[static_cast<std::size_t>(i)]);
}

void TIndexBuffer::SetLength(std::int32_t ALength) {
    const std::size_t old = FSize;
    SetLengthForOverwrite(ALength);
    // Data() is asked for after the resize because the storage may have changed: growing 16-bit
    // indices from 10 to 15 moves 20 bytes to a block and clears bytes 20 to 29.
    if (FSize > old) std::memset(Data() + old, 0, FSize - old);
}

void TIndexBuffer::SetLengthForOverwrite(std::int32_t ALength) {
    if (ALength < 0) RaiseRange(ALength);
    const std::size_t size = static_cast<std::size_t>(ALength) * IndexSize();
    if (size > InlineBytes) {
        // The indices held in the object move to a block of their own.
        const bool wasInline = FSize <= InlineBytes;
        // May throw, but FSize and the inline bytes are still untouched then, so the buffer stays
        // valid.
        FData.resize(size);
        if (wasInline) std::memcpy(FData.data(), FInline, FSize);
    } else if (FSize > InlineBytes) {
        // Only the bytes that remain are copied back; this has to precede the release of the
        // block.
        std::memcpy(FInline, FData.data(), size);
        // Swapping with a temporary frees the memory, whereas clear() would keep the capacity.
        decltype(FData)().swap(FData);
    }
    // Set last, since the branches above need the old size to know where the indices are.
    FSize = size;
    FLength = ALength;
}

void TIndexBuffer::Check(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FLength) RaiseRange(AIndex);
}

std::uint32_t TIndexBuffer::Indices(std::int32_t AIndex) const {
    Check(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
        std::uint16_t v;
        std::memcpy(&v, Data() + static_cast<std::size_t>(AIndex) * 2, 2);
        return v;
    }
    std::uint32_t v;
    std::memcpy(&v, Data() + static_cast<std::size_t>(AIndex) * 4, 4);
    return v;
}

void TIndexBuffer::SetIndices(std::int32_t AIndex, std::uint32_t AValue) {
    Check(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
        // Checked before the narrowing cast, which would otherwise wrap: 65536 would be stored as
        // 0. 65535 itself is accepted.
        if (AValue > 0xFFFFu)
            throw EArgumentOutOfRangeException(Fw::Format("index %u does not fit into a 16-bit index buffer", AValue));
        const auto v = static_cast<std::uint16_t>(AValue);
        std::memcpy(Data() + static_cast<std::size_t>(AIndex) * 2, &v, 2);
        return;
    }
    std::memcpy(Data() + static_cast<std::size_t>(AIndex) * 4, &AValue, 4);
}

}  // namespace Fw
