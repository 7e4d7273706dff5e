#include <gtest/gtest.h>

#include <cstring>

#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"

namespace {

using namespace Fw;

TEST(VertexBuffer, InterleavedLayoutOfAllComponents) {
    TVertexFormats all;
    for (int i = 0; i < VertexFormatCount; ++i) all.Include(static_cast<TVertexFormat>(i));
    const TVertexDeclaration d = VertexDeclaration(all);
    ASSERT_EQ(d.size(), 16u);
    const std::uint32_t offsets[16] = {0, 12, 24, 28, 32, 36, 40, 56, 72, 88, 104, 112, 120, 128, 136, 148};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(d[i].Format, static_cast<TVertexFormat>(i));
        EXPECT_EQ(d[i].Offset, offsets[i]) << VertexFormatToString(d[i].Format);
    }
    EXPECT_EQ(VertexSize(all), 160u);

    // The mesh definitions' default format: position, normal, float colour 0,
    // texture coordinate 0, binormal, tangent.
    const TVertexFormats def{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                             TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    EXPECT_EQ(def.Bits(), 0xC443u);
    TVertexBuffer vb(def, 2);
    EXPECT_EQ(vb.VertexSize(), 12u + 12 + 16 + 8 + 12 + 12);
    EXPECT_EQ(vb.Size(), 2u * 72);
    EXPECT_EQ(vb.Offset(TVertexFormat::TexCoord0), 40);
    EXPECT_EQ(vb.Offset(TVertexFormat::Tangent), 60);
    EXPECT_EQ(vb.Offset(TVertexFormat::Color0), -1);

    vb.SetVertices(1, {1, 2, 3});
    vb.SetTexCoord0(1, {0.25f, 0.75f});
    vb.SetTangents(1, {7, 8, 9});
    const auto* bytes = static_cast<const unsigned char*>(vb.Buffer());
    float f[3];
    std::memcpy(f, bytes + 72, 12);
    EXPECT_EQ(f[2], 3.0f);
    std::memcpy(f, bytes + 72 + 40, 8);
    EXPECT_EQ(f[1], 0.75f);
    std::memcpy(f, bytes + 72 + 60, 12);
    EXPECT_EQ(f[0], 7.0f);
    EXPECT_EQ(vb.Vertices(0), (TPoint3D{0, 0, 0}));  // new vertices are zero
}

TEST(VertexBuffer, AccessorsRaiseOutOfRangeAndOnMissingComponents) {
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::Color1}, 3);
    EXPECT_THROW(vb.Vertices(3), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.Vertices(-1), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.SetVertices(3, {}), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.Normals(0), EArgumentException);
    EXPECT_THROW(vb.TexCoord(4, 0), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.SetLength(-1), EArgumentOutOfRangeException);
    EXPECT_EQ(vb.Length(), 3);
    vb.SetColor(1, 2, 0x80FF0000u);
    EXPECT_EQ(vb.Color(1, 2), 0x80FF0000u);
}

TEST(VertexBuffer, PackedColourSetterFallsBackToTheFloatColour) {
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::ColorF2}, 1);
    vb.SetColor(2, 0, 0xFF336699u);
    EXPECT_EQ(vb.ColorF(2, 0), TAlphaColorF::Create(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f));
    EXPECT_EQ(vb.Color(2, 0), 0xFF336699u);
    EXPECT_THROW(vb.SetColor(0, 0, 0), EArgumentException);  // neither Color0 nor ColorF0
}

TEST(VertexBuffer, AssignAndFormatReplacement) {
    TVertexBuffer a({TVertexFormat::Vertex, TVertexFormat::Normal}, 2);
    a.SetNormals(1, {0, 1, 0});
    TVertexBuffer b({TVertexFormat::Vertex}, 5);
    b.Assign(a);
    EXPECT_EQ(b.Format(), a.Format());
    EXPECT_EQ(b.Length(), 2);
    EXPECT_EQ(b.Normals(1), (TPoint3D{0, 1, 0}));
    b.SetFormat({TVertexFormat::Vertex, TVertexFormat::TexCoord3});
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.VertexSize(), 20u);
    EXPECT_EQ(b.Buffer(), nullptr);
    b.SetLength(1);
    EXPECT_EQ(b.TexCoord(3, 0), (TPointF{0, 0}));
}

// Vertices and indices that reappear after a shrink are zero again through
// SetLength; SetLengthForOverwrite keeps the kept ones and raises alike.
TEST(VertexBuffer, LengthChangesZeroNewStorage) {
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
    for (std::int32_t i = 0; i < 3; ++i) vb.SetNormals(i, {1, 2, 3});
    vb.SetLength(1);
    vb.SetLength(3);
    EXPECT_EQ(vb.Normals(0), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(vb.Normals(2), (TPoint3D{0, 0, 0}));
    vb.SetLengthForOverwrite(5);
    EXPECT_EQ(vb.Length(), 5);
    EXPECT_EQ(vb.Size(), 5u * 24);
    EXPECT_EQ(vb.Normals(0), (TPoint3D{1, 2, 3}));
    EXPECT_THROW(vb.SetLengthForOverwrite(-1), EArgumentOutOfRangeException);

    TIndexBuffer ib(2);
    ib.SetIndices(1, 9);
    ib.SetLength(1);
    ib.SetLength(2);
    EXPECT_EQ(ib.Indices(1), 0u);
    ib.SetIndices(1, 9);
    ib.SetLengthForOverwrite(1);
    ib.SetLengthForOverwrite(2);
    EXPECT_EQ(ib.Length(), 2);
    EXPECT_THROW(ib.SetLengthForOverwrite(-2), EArgumentOutOfRangeException);
}

TEST(IndexBuffer, SixteenAndThirtyTwoBitIndices) {
    TIndexBuffer ib(3);
    EXPECT_EQ(ib.Format(), TIndexFormat::UInt16);
    EXPECT_EQ(ib.Size(), 6u);
    ib.SetIndices(2, 65535);
    EXPECT_EQ(ib.Indices(2), 65535u);
    // A value that does not fit is refused instead of being cut to 16 bits.
    EXPECT_THROW(ib.SetIndices(0, 65536), EArgumentOutOfRangeException);
    EXPECT_THROW(ib.Indices(3), EArgumentOutOfRangeException);

    ib.SetFormat(TIndexFormat::UInt32);
    EXPECT_EQ(ib.Size(), 12u);
    EXPECT_EQ(ib.Indices(2), 65535u);
    ib.SetIndices(0, 70000);
    EXPECT_THROW(ib.SetFormat(TIndexFormat::UInt16), EArgumentOutOfRangeException);
    EXPECT_EQ(ib.Format(), TIndexFormat::UInt32);
    EXPECT_EQ(ib.Indices(0), 70000u);

    TIndexBuffer copy;
    copy.Assign(ib);
    EXPECT_EQ(copy.Format(), TIndexFormat::UInt32);
    EXPECT_EQ(copy.Length(), 3);
    EXPECT_EQ(copy.Indices(0), 70000u);
    std::uint32_t raw;
    std::memcpy(&raw, copy.Buffer(), 4);
    EXPECT_EQ(raw, 70000u);
}

}  // namespace
