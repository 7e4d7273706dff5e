/*
 * Tests how a vertex hashes, compares and passes through JSON, and how a vertex cache turns corner
 * ids into shared vertices and triangle indices. Expected hashes come from ExpectedHash, which
 * writes the fields low byte first through PutFloat and runs Crc32 over the padded image, so the
 * engine's own hashing is never used to check itself. The cache tests fill the sources first,
 * since corner ids are indices into them, and then pass the offset returned by one AddTriangle
 * call to the next. The maps that recognise a corner seen before live in the cache, while the
 * vertex and index lists are handed in by the caller.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.VertexCache.h"

using namespace Tavolin;

namespace {

// CRC-32 (reflected, polynomial EDB88320, start value 0) written out here
// rather than taken from the library the engine uses.
std::uint32_t Crc32(const std::vector<std::uint8_t>& AData) {
    // The start value 0 is inverted here and the result is inverted again on return, so for no
    // bytes at all the two cancel out and the result is 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : AData) {
        c ^= b;
        // The term 0u - (c & 1u) is all ones when the bit about to be shifted out is set and zero
        // otherwise, so the polynomial is applied just in the first case, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void PutFloat(std::vector<std::uint8_t>& AOut, float AValue) {
    const auto bits = std::bit_cast<std::uint32_t>(AValue);
    // Shifting gives the low byte first whatever the byte order of the host: 1.0f has the bits
    // 3F800000 and is appended as 00 00 80 3F.
    for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The 104-byte image of a vertex, built field by field.
std::uint32_t ExpectedHash(const TVertexData& V) {
    std::vector<std::uint8_t> img;
    for (const TPoint3D& p : {V.Position, V.Normal, V.Binormal, V.Tangent}) {
        PutFloat(img, p.X);
        PutFloat(img, p.Y);
        PutFloat(img, p.Z);
    }
    // Coordinates that are present are packed without gaps: with one pair the colours start at
    // byte 56 (48 + 8), with two at byte 64.
    for (std::size_t i = 0; i < V.TexCoords.size() && i < 2; ++i) {
        PutFloat(img, V.TexCoords[i].X);
        PutFloat(img, V.TexCoords[i].Y);
    }
    for (std::size_t i = 0; i < V.Colors.size() && i < 2; ++i) {
        PutFloat(img, V.Colors[i].R);
        PutFloat(img, V.Colors[i].G);
        PutFloat(img, V.Colors[i].B);
        PutFloat(img, V.Colors[i].A);
    }
    const auto sg = static_cast<std::uint32_t>(V.SmoothGroup);
    for (int i = 0; i < 4; ++i) img.push_back(static_cast<std::uint8_t>(sg >> (8 * i)));
    img.push_back(static_cast<std::uint8_t>(V.Flags.Bits()));
    // The fullest image is 48 + 16 + 32 + 4 + 1 = 101 bytes, so this pads with zeros and never
    // cuts anything off.
    img.resize(104, 0);
    return Crc32(img);
}

TVertexID Corner(int APos, int ANormal, int ATex) {
    TVertexID id;
    id.Position = APos;
    id.Normal = ANormal;
    id.Textures.Count = 1;
    id.Textures.Indices[0] = ATex;
    return id;
}

}  // namespace

TEST(VertexRecords, HashAgainstIndependentImage) {
    TVertexData a;
    a.Position = {1.5f, -2, 3};
    a.Normal = {0, 1, 0};
    a.Tangent = {1, 0, 0};
    a.TexCoords = {{0.25f, 0.75f}, {1, 0}, {9, 9}};
    a.Colors = {{1, 0.5f, 0, 1}};
    a.SmoothGroup = -7;
    a.Flags.Include(TVertexDataFlag::CalcTangents);
    EXPECT_EQ(a.GetHash(), ExpectedHash(a));
    TVertexData empty;
    EXPECT_EQ(empty.GetHash(), ExpectedHash(empty));
    // A fixed number from outside both implementations, so a mistake that the engine and
    // ExpectedHash had in common would still show.
    EXPECT_EQ(empty.GetHash(), 0xD71F022Fu);  // CRC-32 of 104 zero bytes (python zlib.crc32)

    // A third texture coordinate does not enter the hash but breaks equality.
    TVertexData b = a;
    b.TexCoords[2] = {8, 8};
    EXPECT_EQ(a.GetHash(), b.GetHash());
    // Equality is checked after the third pair is gone, so it is the differing count, 2 against 3,
    // that has to be noticed.
    b.TexCoords.pop_back();
    EXPECT_FALSE(a.Equals(b));
    // Positions within the tolerance are equal yet hash differently.
    TVertexData c = a;
    // Floats near 1.5 lie about 0.0000001 apart, so this shift survives rounding and changes the
    // bits that are hashed.
    c.Position.X += 0.00005f;
    EXPECT_TRUE(a.Equals(c));
    EXPECT_NE(a.GetHash(), c.GetHash());
}

// Vertices whose images put every byte value at every position, and images
// with only a few bytes set, hash as the plain CRC over all 104 bytes.
TEST(VertexRecords, HashOfVariedImagesAgainstPlainCrc) {
    // The fixed seed and the wrapping 32-bit arithmetic repeat the same vertices on every run, so
    // the number of a failed round is enough to find it again.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    const auto anyFloat = [&] { return std::bit_cast<float>(next()); };
    // About one value in three is drawn again and masked to its second byte; the rest are zero,
    // which leaves long runs of zero bytes in the image.
    const auto sparseFloat = [&] { return next() % 3 == 0 ? std::bit_cast<float>(next() & 0xFF00u) : 0.0f; };
    for (int round = 0; round < 3000; ++round) {
        const bool sparse = round % 2 == 1;
        const auto value = [&] { return sparse ? sparseFloat() : anyFloat(); };
        TVertexData v;
        // A braced list evaluates its items from left to right, which keeps the order of the draws
        // fixed.
        v.Position = {value(), value(), value()};
        v.Normal = {value(), value(), value()};
        v.Binormal = {value(), value(), value()};
        v.Tangent = {value(), value(), value()};
        // Zero to three pairs cover both the packing of missing ones and the limit of two in the
        // hash.
        v.TexCoords.resize(next() % 4);
        for (TPointF& t : v.TexCoords) t = {value(), value()};
        v.Colors.resize(next() % 4);
        for (TAlphaColorF& c : v.Colors) c = {value(), value(), value(), value()};
        v.SmoothGroup = sparse ? static_cast<std::int32_t>(next() % 4) : static_cast<std::int32_t>(next());
        if (next() % 2 == 0) v.Flags.Include(TVertexDataFlag::CalcNormals);
        if (next() % 2 == 0) v.Flags.Include(TVertexDataFlag::CalcTangents);
        if (next() % 2 == 0) v.Flags.Include(TVertexDataFlag::CalcTexCoords);
        ASSERT_EQ(v.GetHash(), ExpectedHash(v)) << round;
    }
}

TEST(VertexRecords, JSON) {
    TVertexData a;
    a.Position = {1, 2, 3};
    a.TexCoords = {{0.5f, 0.25f}};
    a.Colors = {{1, 0, 0, 1}};
    a.SmoothGroup = 4;
    auto json = a.ToJSON();
    EXPECT_EQ(json->ToJSON(),
              R"({"Position":"1.0000000 2.0000000 3.0000000","Normal":"0.0000000 0.0000000 0.0000000",)"
              R"("Binormal":"0.0000000 0.0000000 0.0000000","Tangent":"0.0000000 0.0000000 0.0000000",)"
              R"("TexCoords":["0.5000000 0.2500000"],"Colors":["1.0000 0.0000 0.0000 1.0000"],"SmoothGroup":4})");
    TVertexData b;
    b.FromJSON(*json);
    EXPECT_TRUE(a.Equals(b));
    json->RemovePair("Tangent");
    try {
        b.FromJSON(*json);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to load vertexdata from json - tangent not found");
    }
    auto bad = TJSONObject::ParseJSONObject(R"({"Position":"","Normal":"","Binormal":"","Tangent":"","SmoothGroup":"x"})");
    EXPECT_THROW(b.FromJSON(*bad), Fw::Exception);

    TMeshInstanceDef inst(nullptr);
    inst.FromJSON(nullptr, *TJSONObject::ParseJSONObject(R"({"Position":"1 2 3"})"));
    // Scale is absent from the text and reads as zero, not as one.
    EXPECT_EQ(inst.Scale, (TPoint3D{0, 0, 0}));
    EXPECT_EQ(inst.Position, (TPoint3D{1, 2, 3}));
}

TEST(VertexCache, MergingSharedCorners) {
    TVertexCache cache(16);
    for (TPoint3D p : {TPoint3D{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}) cache.AddPositionSource(p);
    cache.AddNormalSource(TPoint3D{0, 0, 1});
    cache.AddTextureSource(0, TPointF{0, 0}, false);
    cache.AddTextureSource(0, TPointF{1, 0}, false);
    std::vector<TVertexData>& verts = cache.Vertices();
    std::vector<TTriangleIndex>& tris = cache.Indices();
    int offset = cache.AddTriangle(0, {Corner(0, 0, 0), Corner(1, 0, 0), Corner(2, 0, 0)}, verts, tris,
                                   TVertexOrder::CCW);
    offset = cache.AddTriangle(offset, {Corner(1, 0, 0), Corner(3, 0, 0), Corner(2, 0, 0)}, verts, tris,
                               TVertexOrder::CCW);
    // The offset counts index entries, three for each triangle. The two triangles share the edge
    // from 1 to 2, so six corners need just four vertices.
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(verts.size(), 4u);
    EXPECT_EQ(tris.size(), 2u);
    for (std::uint32_t p = 0; p < 4; ++p) EXPECT_EQ(cache.IndexMap().Items(p).size(), 1u) << p;
    for (const TVertexData& v : verts) EXPECT_EQ(v.GetHash(), ExpectedHash(v));

    // The same position with another texture index gives a second vertex.
    cache.AddTriangle(offset, {Corner(0, 0, 1), Corner(1, 0, 0), Corner(2, 0, 0)}, verts, tris, TVertexOrder::CCW);
    // Corners 1 and 2 are found again; only corner 0, now with texture index 1, is new.
    EXPECT_EQ(verts.size(), 5u);
    EXPECT_EQ(cache.IndexMap().Items(0).size(), 2u);

    // Loaded into a mesh, the cache's lists make the buffers.
    TMeshDef mesh(nullptr);
    mesh.AddVertices(verts, 0, static_cast<int>(verts.size()));
    mesh.AddIndices(tris, 0, static_cast<int>(tris.size()), 0);
    mesh.AddVertexIndexMap(cache.IndexMap(), 0);
    EXPECT_EQ(mesh.VertexSource()->Length(), 5);
    EXPECT_EQ(mesh.IndexSource()->Length(), 9);
}

TEST(VertexCache, CornerOrderFlagsAndFans) {
    TVertexCache cache;
    // X equals the source index, so the X of a vertex tells which corner it came from.
    for (int i = 0; i < 13; ++i) cache.AddPositionSource(TPoint3D{static_cast<float>(i), 0, 0});
    TTriangleID t{Corner(10, -1, -1), Corner(11, -1, -1), Corner(12, -1, -1)};
    std::vector<TVertexData> v;
    std::vector<TTriangleIndex> idx;
    cache.AddTriangle(0, t, v, idx, TVertexOrder::CW);
    ASSERT_EQ(v.size(), 3u);
    // CW emits the second, third and first corner, a rotation of the given order; CCW below emits
    // first, third, second, which reverses the winding.
    EXPECT_EQ(v[0].Position.X, 11);
    EXPECT_EQ(v[1].Position.X, 12);
    EXPECT_EQ(v[2].Position.X, 10);
    EXPECT_EQ(idx[0], (TTriangleIndex{{0, 1, 2}}));
    // Forgets the corners already met, so that the same triangle fills the fresh list v2 from
    // index 0. The sources stay, as the positions read below show.
    cache.ClearMaps();
    std::vector<TVertexData> v2;
    cache.AddTriangle(0, t, v2, idx, TVertexOrder::CCW);
    EXPECT_EQ(v2[0].Position.X, 10);
    EXPECT_EQ(v2[1].Position.X, 12);
    EXPECT_EQ(v2[2].Position.X, 11);

    TVertexID bare;
    bare.Position = 1;
    bare.Tangent = -1;
    const TVertexData d = cache.GetVertex(bare);
    EXPECT_TRUE(d.Flags.Contains(TVertexDataFlag::CalcTexCoords));
    EXPECT_TRUE(d.Flags.Contains(TVertexDataFlag::CalcNormals));
    EXPECT_TRUE(d.Flags.Contains(TVertexDataFlag::CalcTangents));
    EXPECT_TRUE(d.TexCoords.empty());
    bare.Colors.Count = 1;
    bare.Colors.Indices[0] = 5;
    // No colour source exists, so index 5 falls back to opaque black instead of throwing.
    EXPECT_EQ(cache.GetVertex(bare).Colors[0], (TAlphaColorF{0, 0, 0, 1}));
    bare.Position = 13;
    try {
        cache.GetVertex(bare);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid index for vertex position coordinate: 13 < 13");
    }
    cache.AddTangentSource(TPoint3D{1, 0, 0});
    // Back to a valid position, so that the exception can come from tangent index 4 with just one
    // tangent present.
    bare.Position = 0;
    bare.Tangent = 4;
    EXPECT_THROW(cache.GetVertex(bare), Fw::EListError);

    cache.ClearMaps();
    std::vector<TVertexData> v3;
    std::vector<TTriangleIndex> i3;
    TPolygonID poly;
    for (int i = 0; i < 5; ++i) poly.push_back(Corner(i, -1, -1));
    // Five corners make a fan of three triangles, so the offset moves from 4 by 9 to 13. Two
    // corners make none and leave it at 4.
    EXPECT_EQ(cache.AddPolygon(4, poly, v3, i3, TVertexOrder::CW), 13);
    EXPECT_EQ(i3.size(), 3u);
    EXPECT_EQ(cache.AddPolygon(4, TPolygonID{poly[0], poly[1]}, v3, i3, TVertexOrder::CW), 4);
}

TEST(VertexCache, SourcesAndPoints) {
    TVertexCache cache;
    EXPECT_EQ(cache.AddTextureSource(0, TPointF{0.25f, 0.75f}, true), 0);
    // The flag true flips the second coordinate: 1 - 0.75 = 0.25.
    EXPECT_EQ((*cache.GetTextureSourceArray(0))[0], (TPointF{0.25f, 0.25f}));
    EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(cache.GetColorSourceArray(4), nullptr);
    EXPECT_THROW(cache.AddTextureSource(32, TPointF{}, false), Fw::EArgumentOutOfRangeException);
    cache.SetTextureSource(1, {1, 2, 3, 4, 5}, false, 3);
    EXPECT_EQ(cache.GetTextureSourceArray(1)->size(), 2u);  // never past the array
    // The result is the index of the last tangent added, hence 1 for two and -1 when the list is
    // empty.
    EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{{1, 0, 0, 1}, {0, 1, 0, 1}}), 1);
    EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{}), -1);
    cache.SetNormalSource({0, 0, 2}, TMatrix3D::CreateScaling({1, 1, 1}));
    EXPECT_EQ(cache.NormalSource()[0], (TPoint3D{0, 0, 1}));
    EXPECT_THROW(cache.AddPositionSource(std::vector<float>{1, 2}), Fw::EArgumentException);

    // Ten floats give three points; the odd 9 at the end is dropped.
    cache.SetPositionSource({0, 0, 0, 1, 1, 1, 2, 2, 2, 9});
    cache.SetNormalSource({0, 0, 1, 0, 0, 1, 0, 0, 1});
    cache.SetTextureSource(0, {0, 0, 1, 1, 2, 2}, false);
    cache.SetColorSource(0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    std::vector<TVertexData> v;
    std::vector<std::uint32_t> points;
    EXPECT_EQ(cache.AddPoints(1, v, points), 1);
    // Starting from source 1 leaves two points, and their indices count places in v, not in the
    // sources.
    EXPECT_EQ(points, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(v[1].Position, (TPoint3D{2, 2, 2}));
    // One colour for three positions: a filled colour source has to cover each point that is
    // added.
    cache.SetColorSource(0, {1, 1, 1, 1});
    EXPECT_THROW(cache.AddPoints(0, v, points), Fw::EListError);

    cache.ClearAll();
    EXPECT_TRUE(cache.PositionSource().empty());
    EXPECT_TRUE(cache.Vertices().empty());
}

TEST(VertexCache, TextSplitters) {
    // The comma is a decimal sign here, not a separator, and three values come back although 2 is
    // passed.
    EXPECT_EQ(StringToSingleArray("1.5 2,5\t-3", 2), (std::vector<float>{1.5f, 2.5f, -3.0f}));
    EXPECT_TRUE(StringToSingleArray("", 3).empty());
    EXPECT_EQ(StringToSingleArray("x", 3), (std::vector<float>{0.0f}));
    const auto nans = StringToSingleArray("nan -nan", 0);
    ASSERT_EQ(nans.size(), 2u);
    // NaN compares unequal even to itself, so the bits are compared. The sign bit is set for "nan"
    // and clear for "-nan".
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nans[0]), 0xFFC00000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nans[1]), 0x7FC00000u);
    EXPECT_EQ(StringToStringArray("  v 1\r\n2 ", 1), (std::vector<std::string>{"v", "1", "2"}));
}
