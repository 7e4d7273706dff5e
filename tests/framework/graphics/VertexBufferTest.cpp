/*
 * Checks how vertex and index buffers lay out, keep and refuse data. The vertex tests compare
 * offsets and raw bytes with the interleaved layout, then cover the errors of the accessors, the
 * packed colour fallback and what survives a change of length or format. The index tests cover
 * both index widths and the move between storage inside the object and a separate block. The last
 * test builds buffers on several threads to check the declarations shared by buffers of one
 * format.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"

namespace {

using namespace Fw;

TEST(VertexBuffer, InterleavedLayoutOfAllComponents) {
    TVertexFormats all;
    for (int i = 0; i < VertexFormatCount; ++i) all.Include(static_cast<TVertexFormat>(i));
    const TVertexDeclaration d = VertexDeclaration(all);
    ASSERT_EQ(d.size(), 16u);
    // Each offset is the sum of the sizes before it: 12 bytes for a position, normal, binormal or
    // tangent, 4 for a packed colour, 16 for a float colour and 8 for a texture coordinate. The
    // last one, 148 + 12, gives the size of 160.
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
    // One bit per component at its enum position: bits 0, 1, 6, 10, 14 and 15.
    EXPECT_EQ(def.Bits(), 0xC443u);
    TVertexBuffer vb(def, 2);
    EXPECT_EQ(vb.VertexSize(), 12u + 12 + 16 + 8 + 12 + 12);
    EXPECT_EQ(vb.Size(), 2u * 72);
    EXPECT_EQ(vb.Offset(TVertexFormat::TexCoord0), 40);
    EXPECT_EQ(vb.Offset(TVertexFormat::Tangent), 60);
    // A component that the format lacks has no offset and reports -1 rather than raising.
    EXPECT_EQ(vb.Offset(TVertexFormat::Color0), -1);

    vb.SetVertices(1, {1, 2, 3});
    vb.SetTexCoord0(1, {0.25f, 0.75f});
    vb.SetTangents(1, {7, 8, 9});
    const auto* bytes = static_cast<const unsigned char*>(vb.Buffer());
    float f[3];
    // Vertex 1 starts at byte 72, one whole vertex in. Adding a component's offset reaches its
    // first float, so the tangent's X is at 72 + 60 = 132.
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
    // The index is valid but the format has no normals, which raises a different exception from a
    // bad index.
    EXPECT_THROW(vb.Normals(0), EArgumentException);
    // Texture coordinate channels run from 0 to 3, so 4 is a range error and not a missing
    // component.
    EXPECT_THROW(vb.TexCoord(4, 0), EArgumentOutOfRangeException);
    EXPECT_THROW(vb.SetLength(-1), EArgumentOutOfRangeException);
    // The refused length leaves the buffer as it was.
    EXPECT_EQ(vb.Length(), 3);
    vb.SetColor(1, 2, 0x80FF0000u);
    EXPECT_EQ(vb.Color(1, 2), 0x80FF0000u);
}

TEST(VertexBuffer, PackedColourSetterFallsBackToTheFloatColour) {
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::ColorF2}, 1);
    // The packed value reads alpha, red, green, blue from the top byte down, and each byte is
    // divided by 255. Reading it back through Color must return the same bytes, so the way back
    // may not lose a step.
    vb.SetColor(2, 0, 0xFF336699u);
    EXPECT_EQ(vb.ColorF(2, 0), TAlphaColorF::Create(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f));
    EXPECT_EQ(vb.Color(2, 0), 0xFF336699u);
    EXPECT_THROW(vb.SetColor(0, 0, 0), EArgumentException);  // neither Color0 nor ColorF0
}

TEST(VertexBuffer, AssignAndFormatReplacement) {
    TVertexBuffer a({TVertexFormat::Vertex, TVertexFormat::Normal}, 2);
    a.SetNormals(1, {0, 1, 0});
    TVertexBuffer b({TVertexFormat::Vertex}, 5);
    // The target starts longer and with another format, so both have to be replaced along with the
    // contents.
    b.Assign(a);
    EXPECT_EQ(b.Format(), a.Format());
    EXPECT_EQ(b.Length(), 2);
    EXPECT_EQ(b.Normals(1), (TPoint3D{0, 1, 0}));
    b.SetFormat({TVertexFormat::Vertex, TVertexFormat::TexCoord3});
    // Old vertices cannot be read in the new layout, so a change of format empties the buffer. The
    // new vertex takes 12 + 8 = 20 bytes.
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
    // Vertex 2 held (1,2,3) before the shrink. Reading zero shows that growing clears the storage
    // instead of uncovering the old bytes.
    EXPECT_EQ(vb.Normals(2), (TPoint3D{0, 0, 0}));
    vb.SetLengthForOverwrite(5);
    EXPECT_EQ(vb.Length(), 5);
    EXPECT_EQ(vb.Size(), 5u * 24);
    // Only a kept vertex is read. The contents of vertices 3 and 4 are left open by this call, so
    // the test makes no claim about them.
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
    // Index 1 is not read here, for the same reason as above: it may hold anything until it is
    // written.
    EXPECT_EQ(ib.Length(), 2);
    EXPECT_THROW(ib.SetLengthForOverwrite(-2), EArgumentOutOfRangeException);
}

TEST(IndexBuffer, SixteenAndThirtyTwoBitIndices) {
    TIndexBuffer ib(3);
    EXPECT_EQ(ib.Format(), TIndexFormat::UInt16);
    EXPECT_EQ(ib.Size(), 6u);
    // The largest value 16 bits can hold, and it must survive the widening below.
    ib.SetIndices(2, 65535);
    EXPECT_EQ(ib.Indices(2), 65535u);
    // A value that does not fit is refused instead of being cut to 16 bits.
    EXPECT_THROW(ib.SetIndices(0, 65536), EArgumentOutOfRangeException);
    EXPECT_THROW(ib.Indices(3), EArgumentOutOfRangeException);

    ib.SetFormat(TIndexFormat::UInt32);
    EXPECT_EQ(ib.Size(), 12u);
    EXPECT_EQ(ib.Indices(2), 65535u);
    ib.SetIndices(0, 70000);
    // Index 0 holds 70000, which does not fit in 16 bits. The change must fail as a whole: the
    // format stays 32-bit and the values stay readable.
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

// A buffer's indices stay as they were whichever storage holds them: the
// object itself for a face or two, a block of their own for more, through
// growing, shrinking, a change of width, copies and moves.
TEST(IndexBuffer, IndicesKeptAcrossInlineAndBlockStorage) {
    const auto fill = [](TIndexBuffer& AIb, std::uint32_t ABase) {
        for (std::int32_t i = 0; i < AIb.Length(); ++i) AIb.SetIndices(i, ABase + static_cast<std::uint32_t>(i));
    };
    const auto expectRun = [](const TIndexBuffer& AIb, std::int32_t AFrom, std::int32_t ATo, std::uint32_t ABase) {
        for (std::int32_t i = AFrom; i < ATo; ++i)
            EXPECT_EQ(AIb.Indices(i), ABase + static_cast<std::uint32_t>(i)) << i;
    };
    // The same byte room holds twice as many 16-bit indices as 32-bit ones, so the switch between
    // storages comes at a different length for each width.
    for (TIndexFormat format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
        const std::int32_t width = format == TIndexFormat::UInt16 ? 2 : 4;
        // Lengths on both sides of the inline room, and the exact fit.
        const std::int32_t fit = static_cast<std::int32_t>(TIndexBuffer::InlineBytes) / width;
        for (const auto& [from, to] : {std::pair{3, fit}, std::pair{fit, fit + 1}, std::pair{3, 200},
                                       std::pair{200, 3}, std::pair{fit + 1, fit}, std::pair{0, 5}}) {
            TIndexBuffer ib(from, format);
            // Values start at 1000 so that a kept index cannot be mistaken for a zeroed new one.
            // The longest run ends at 1199, which fits in 16 bits.
            fill(ib, 1000);
            ib.SetLength(to);
            ASSERT_EQ(ib.Length(), to);
            ASSERT_EQ(ib.Size(), static_cast<std::size_t>(to * width));
            // Only the first min(from, to) indices existed before and remain after. From 200 to 3
            // that is three kept and none new; from 0 to 5 it is none kept and five zeros.
            expectRun(ib, 0, std::min(from, to), 1000);
            for (std::int32_t i = from; i < to; ++i) EXPECT_EQ(ib.Indices(i), 0u) << from << "->" << to;
            // The raw bytes are the indices.
            if (to > 0) {
                std::uint32_t first = 0;
                std::memcpy(&first, ib.Buffer(), static_cast<std::size_t>(width));
                EXPECT_EQ(first, from > 0 ? 1000u : 0u);
            } else {
                EXPECT_EQ(ib.Buffer(), nullptr);
            }

            TIndexBuffer copy(ib);
            // Starts with 500 indices, so Assign has to replace longer contents of its own.
            TIndexBuffer assigned(500, format);
            assigned.Assign(ib);
            TIndexBuffer moved(std::move(copy));
            // A moved-from buffer is left empty, with no length and no storage to point at.
            EXPECT_EQ(copy.Length(), 0);
            EXPECT_EQ(copy.Buffer(), nullptr);
            for (const TIndexBuffer* other : {&assigned, &moved}) {
                ASSERT_EQ(other->Length(), to);
                expectRun(*other, 0, std::min(from, to), 1000);
                if (to > 0) {
                    // A different address shows that the copies have storage of their own and do
                    // not share that of ib.
                    EXPECT_NE(other->Buffer(), ib.Buffer());
                }
            }
            // The target already holds two indices, which the move must replace.
            TIndexBuffer target(2, format);
            target = std::move(moved);
            ASSERT_EQ(target.Length(), to);
            expectRun(target, 0, std::min(from, to), 1000);
        }
    }
    // A change of width moves the indices between the storages too.
    TIndexBuffer ib(10);
    // The values 60000 to 60009 fit in 16 bits but would be negative as signed 16-bit numbers, so
    // they also show that widening does not extend a sign.
    fill(ib, 60000);
    ib.SetFormat(TIndexFormat::UInt32);
    EXPECT_EQ(ib.Size(), 40u);
    expectRun(ib, 0, 10, 60000);
    ib.SetLength(4);
    // Narrowing works this time, because the remaining values are below 65536. Four indices of two
    // bytes make 8.
    ib.SetFormat(TIndexFormat::UInt16);
    EXPECT_EQ(ib.Size(), 8u);
    expectRun(ib, 0, 4, 60000);
}

// Buffers of one format share its declaration, made once; buffers made on
// several threads at once get the declaration of their own format.
TEST(VertexBuffer, DeclarationsOfEveryFormatFromSeveralThreads) {
    const std::vector<TVertexFormats> formats = {
        {TVertexFormat::Vertex},
        {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0},
        {TVertexFormat::Vertex, TVertexFormat::ColorF0, TVertexFormat::TexCoord3, TVertexFormat::Tangent},
        {TVertexFormat::Normal, TVertexFormat::Color1},
    };
    const TVertexBuffer a(formats[1]), b(formats[1], 4);
    // Compares addresses, not contents: the two buffers differ in length but must refer to the
    // same declaration object.
    EXPECT_EQ(&a.VertexDeclarations(), &b.VertexDeclarations());
    // One counter per thread, so no two threads write the same element. The main thread reads them
    // after join.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 400; ++k) {
                // Steps of 3 modulo 4 visit all four formats in turn: thread 0 takes 0, 3, 2, 1.
                // Adding t gives the threads different formats at the same step, so first uses of
                // several formats can overlap.
                const TVertexFormats format = formats[static_cast<std::size_t>((k * 3 + t) % 4)];
                TVertexBuffer vb(format, 1);
                TVertexBuffer copy(vb);
                if (vb.VertexDeclarations() != VertexDeclaration(format) ||
                    copy.VertexDeclarations() != VertexDeclaration(format) || vb.VertexSize() != VertexSize(format))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
