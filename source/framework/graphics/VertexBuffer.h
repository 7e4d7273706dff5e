#pragma once
// Vertex and index buffers of the framework's 3D layer.
//
// A vertex buffer holds its vertices interleaved: each vertex carries the
// components of its format in the fixed component order (Vertex, Normal,
// Color0..3, ColorF0..3, TexCoord0..3, BiNormal, Tangent), packed without
// padding, with the sizes of VertexFormatSize. This layout is also the layout
// of stored mesh buffers; it must not change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"

namespace Fw {

// One component of a vertex and its byte offset in the vertex.
struct TVertexElement {
    TVertexFormat Format;
    std::uint32_t Offset;
    friend bool operator==(const TVertexElement&, const TVertexElement&) = default;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// An allocator whose elements made without a value are left uninitialised
// (buffers that are written whole need no zero fill first).
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUninitialisedAllocator<U>;
    };
    TUninitialisedAllocator() = default;
    template <class U>
    TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* AAt) noexcept {
        ::new (static_cast<void*>(AAt)) U;
    }
    template <class U, class... A>
    void construct(U* AAt, A&&... AArgs) {
        ::new (static_cast<void*>(AAt)) U(std::forward<A>(AArgs)...);
    }
};

// The declaration of a format, components in order with their offsets.
TVertexDeclaration VertexDeclaration(TVertexFormats AFormat);
// Bytes of one vertex of the format.
std::uint32_t VertexSize(TVertexFormats AFormat);

class TVertexBuffer {
public:
    explicit TVertexBuffer(TVertexFormats AFormat, std::int32_t ALength = 0);
    TVertexBuffer(const TVertexBuffer& AOther) = default;
    TVertexBuffer& operator=(const TVertexBuffer& AOther) = default;

    // Takes format, length and contents of the other buffer.
    void Assign(const TVertexBuffer& AOther);
    // Replaces the format in place; the vertices are released (length 0).
    void SetFormat(TVertexFormats AFormat);

    TVertexFormats Format() const { return FFormat; }
    std::uint32_t VertexSize() const { return FVertexSize; }
    const TVertexDeclaration& VertexDeclarations() const { return FLayout->Declaration; }
    // Byte offset of the component in a vertex, -1 when the format lacks it.
    std::int32_t Offset(TVertexFormat AFormat) const { return FLayout->Offsets[static_cast<unsigned>(AFormat)]; }
    bool HasFormat(TVertexFormat AFormat) const { return FFormat.Contains(AFormat); }

    std::int32_t Length() const { return FLength; }
    // New vertices are zero; a negative length raises.
    void SetLength(std::int32_t ALength);
    // As SetLength, but new vertices are left uninitialised: for callers that
    // write every byte of them.
    void SetLengthForOverwrite(std::int32_t ALength);

    void* Buffer() { return FData.empty() ? nullptr : FData.data(); }
    const void* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
    std::size_t Size() const { return FData.size(); }

    // Typed accessors; each raises EArgumentOutOfRangeException for an index
    // outside 0 .. Length-1 and EArgumentException when the format lacks the
    // component.
    TPoint3D Vertices(std::int32_t AIndex) const { return GetPoint(TVertexFormat::Vertex, AIndex); }
    void SetVertices(std::int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Vertex, AIndex, AValue); }
    TPoint3D Normals(std::int32_t AIndex) const { return GetPoint(TVertexFormat::Normal, AIndex); }
    void SetNormals(std::int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Normal, AIndex, AValue); }
    TPoint3D BiNormals(std::int32_t AIndex) const { return GetPoint(TVertexFormat::BiNormal, AIndex); }
    void SetBiNormals(std::int32_t AIndex, const TPoint3D& AValue) {
        SetPoint(TVertexFormat::BiNormal, AIndex, AValue);
    }
    TPoint3D Tangents(std::int32_t AIndex) const { return GetPoint(TVertexFormat::Tangent, AIndex); }
    void SetTangents(std::int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Tangent, AIndex, AValue); }

    // Texture coordinates of slot 0..3.
    TPointF TexCoord(int ASlot, std::int32_t AIndex) const;
    void SetTexCoord(int ASlot, std::int32_t AIndex, const TPointF& AValue);
    TPointF TexCoord0(std::int32_t AIndex) const { return TexCoord(0, AIndex); }
    void SetTexCoord0(std::int32_t AIndex, const TPointF& AValue) { SetTexCoord(0, AIndex, AValue); }

    // Colour of slot 0..3: the packed component ColorN when the format has it,
    // else the float component ColorFN (converted).
    TAlphaColor Color(int ASlot, std::int32_t AIndex) const;
    void SetColor(int ASlot, std::int32_t AIndex, TAlphaColor AValue);
    TAlphaColor Color0(std::int32_t AIndex) const { return Color(0, AIndex); }
    void SetColor0(std::int32_t AIndex, TAlphaColor AValue) { SetColor(0, AIndex, AValue); }
    // Float colour of slot 0..3 (component ColorFN only).
    TAlphaColorF ColorF(int ASlot, std::int32_t AIndex) const;
    void SetColorF(int ASlot, std::int32_t AIndex, const TAlphaColorF& AValue);

    // Raw address of a component of a vertex (checked like the accessors).
    std::byte* ItemPtr(TVertexFormat AFormat, std::int32_t AIndex);
    const std::byte* ItemPtr(TVertexFormat AFormat, std::int32_t AIndex) const;

private:
    void SetupFormat(TVertexFormats AFormat);
    std::size_t Position(TVertexFormat AFormat, std::int32_t AIndex) const;
    TPoint3D GetPoint(TVertexFormat AFormat, std::int32_t AIndex) const;
    void SetPoint(TVertexFormat AFormat, std::int32_t AIndex, const TPoint3D& AValue);

    TVertexFormats FFormat;
    // A format's components and their offsets (-1: absent), made once for
    // all buffers of the format and kept while the program runs.
    struct TLayout {
        TVertexDeclaration Declaration;
        std::int32_t Offsets[VertexFormatCount];
    };
    static const TLayout* LayoutOf(TVertexFormats AFormat);

    std::uint32_t FVertexSize = 0;
    const TLayout* FLayout = nullptr;
    std::int32_t FLength = 0;
    std::vector<std::byte, TUninitialisedAllocator<std::byte>> FData;
};

// The indices of a face or two (up to InlineBytes) are held in the buffer
// object itself, more in a block of their own.
class TIndexBuffer {
public:
    static constexpr std::size_t InlineBytes = 24;

    explicit TIndexBuffer(std::int32_t ALength = 0, TIndexFormat AFormat = TIndexFormat::UInt16);
    TIndexBuffer(const TIndexBuffer& AOther) = default;
    TIndexBuffer& operator=(const TIndexBuffer& AOther) = default;
    // The other buffer is left empty.
    TIndexBuffer(TIndexBuffer&& AOther) noexcept;
    TIndexBuffer& operator=(TIndexBuffer&& AOther) noexcept;

    void Assign(const TIndexBuffer& AOther);

    TIndexFormat Format() const { return FFormat; }
    // Changes the element width keeping the indices; raises when an index does
    // not fit into 16 bits.
    void SetFormat(TIndexFormat AFormat);
    std::uint32_t IndexSize() const { return static_cast<std::uint32_t>(IndexFormatSize(FFormat)); }

    std::int32_t Length() const { return FLength; }
    // New indices are zero; a negative length raises.
    void SetLength(std::int32_t ALength);
    // As SetLength, but new indices are left uninitialised: for callers that
    // write every one of them.
    void SetLengthForOverwrite(std::int32_t ALength);

    void* Buffer() { return FSize == 0 ? nullptr : Data(); }
    const void* Buffer() const { return FSize == 0 ? nullptr : Data(); }
    std::size_t Size() const { return FSize; }

    // Raises EArgumentOutOfRangeException for an index outside 0 .. Length-1,
    // and for a value above 65535 in a 16-bit buffer.
    std::uint32_t Indices(std::int32_t AIndex) const;
    void SetIndices(std::int32_t AIndex, std::uint32_t AValue);

private:
    void Check(std::int32_t AIndex) const;
    std::byte* Data() { return FSize <= InlineBytes ? FInline : FData.data(); }
    const std::byte* Data() const { return FSize <= InlineBytes ? FInline : FData.data(); }

    TIndexFormat FFormat;
    std::int32_t FLength = 0;
    // Bytes in use: in FInline up to InlineBytes (FData empty), else all of FData.
    std::size_t FSize = 0;
    alignas(std::uint32_t) std::byte FInline[InlineBytes]{};
    std::vector<std::byte, TUninitialisedAllocator<std::byte>> FData;
};

}  // namespace Fw
