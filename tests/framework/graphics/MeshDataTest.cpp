/*
 * Checks the geometry calculations of TMeshData against results worked out by hand: face and
 * smooth normals, tangents and binormals, the cached bounding box, ray casts, and lending or
 * copying buffers. Most tests build a small mesh through SetGeometry or UnitCube, run one
 * calculation and read the results back from the vertex buffer. Vertices are written straight into
 * that buffer, so the helpers end by marking the bounding box as out of date. The tangent test
 * instead repeats the arithmetic on single floats and compares the bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "framework/graphics/MeshData.h"
#include "framework/rtl/Exceptions.h"

namespace {

using namespace Fw;

// Normals, tangents and binormals are written back into the vertices, and tangents are worked out
// from texture coordinate 0, so the meshes need room for all five components.
const TVertexFormats FullFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

// The format is set before the length because changing the format drops the vertices held so far.
// Points and indices then go in by position, and the indices are not checked here, which lets a
// test pass one beyond the last vertex.
void SetGeometry(TMeshData& AMesh, std::initializer_list<TPoint3D> APoints, std::initializer_list<std::uint32_t> AIdx) {
    AMesh.VertexBuffer().SetFormat(FullFormat);
    AMesh.VertexBuffer().SetLength(static_cast<std::int32_t>(APoints.size()));
    std::int32_t i = 0;
    for (const TPoint3D& p : APoints) AMesh.VertexBuffer().SetVertices(i++, p);
    AMesh.IndexBuffer().SetLength(static_cast<std::int32_t>(AIdx.size()));
    i = 0;
    for (std::uint32_t v : AIdx) AMesh.IndexBuffer().SetIndices(i++, v);
    // Writing vertices does not refresh a box that was already computed, so a mesh asked for its
    // box earlier would keep the old one without this call.
    AMesh.BoundingBoxNeedsUpdate();
}

// Compares per component with an absolute tolerance of 1e-6, which suits values around one. AWhat
// names the check in the failure text, as several calls share these three lines.
void ExpectNear(const TPoint3D& AGot, const TPoint3D& AWant, const char* AWhat = "") {
    EXPECT_NEAR(AGot.X, AWant.X, 1e-6) << AWhat;
    EXPECT_NEAR(AGot.Y, AWant.Y, 1e-6) << AWhat;
    EXPECT_NEAR(AGot.Z, AWant.Z, 1e-6) << AWhat;
}

// The normal follows (P2 - P0) x (P1 - P0): here (0,1,0) x (1,0,0) gives (0,0,-1), so a triangle
// running anticlockwise as seen from +Z faces towards -Z.
TEST(MeshData, FaceNormalsArePropagated) {
    TMeshData m;
    SetGeometry(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    m.CalcFaceNormals(true);
    ASSERT_EQ(m.FaceNormals().size(), 1u);
    ExpectNear(m.FaceNormals()[0], {0, 0, -1});
    for (int i = 0; i < 3; ++i) ExpectNear(m.VertexBuffer().Normals(i), {0, 0, -1});

    TMeshData n;
    SetGeometry(n, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    n.CalcFaceNormals(false);
    // The normal is still the zero that SetLength put there.
    ExpectNear(n.VertexBuffer().Normals(0), {0, 0, 0});  // not propagated

    // An index past the vertices is a broken mesh.
    TMeshData bad;
    // Three vertices make 2 the last valid index, so 3 is the smallest one that must be refused.
    SetGeometry(bad, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3});
    EXPECT_THROW(bad.CalcFaceNormals(true), EArgumentOutOfRangeException);
}

TEST(MeshData, SmoothNormalMethods) {
    // Two triangles sharing the edge (0,0,0)-(1,0,0) at 90 degrees: face
    // normals (0,0,-1) and (0,1,0).
    TMeshData fold;
    SetGeometry(fold, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 0, 1, 3});
    fold.CalcFaceNormals(false);
    ExpectNear(fold.FaceNormals()[1], {0, 1, 0});
    // Vertices 0 and 1 belong to both triangles, so their normals add up to (0,1,-1), which has
    // length sqrt(2) and becomes (0, s, -s). Vertices 2 and 3 have one triangle each and keep its
    // normal.
    fold.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0);
    const float s = static_cast<float>(1.0 / std::sqrt(2.0));
    ExpectNear(fold.VertexBuffer().Normals(0), {0, s, -s}, "shared 0");
    ExpectNear(fold.VertexBuffer().Normals(1), {0, s, -s}, "shared 1");
    ExpectNear(fold.VertexBuffer().Normals(2), {0, 0, -1});
    ExpectNear(fold.VertexBuffer().Normals(3), {0, 1, 0});

    // Around vertex 0: three coplanar triangles (normal (0,0,-1)) and one of
    // normal (0,1,0). Fastest weights by count, Slowest counts each direction once.
    auto fan = [](TMeshData& m) {
        // Triangles 0-1-2, 0-2-3 and 0-3-4 lie in the plane z = 0, and 0-1-5 stands upright on the
        // edge 0-1. Vertex 0 is in all four.
        SetGeometry(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {0, 0, 1}},
                    {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 1, 5});
    };
    TMeshData fast, slow;
    fan(fast);
    fan(slow);
    fast.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0);
    slow.CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
    const float l = static_cast<float>(1.0 / std::sqrt(10.0));
    // The sum is 3 * (0,0,-1) + (0,1,0) = (0,1,-3), of length sqrt(10).
    ExpectNear(fast.VertexBuffer().Normals(0), {0, l, -3 * l}, "fastest");
    // The three equal normals count once, so the sum is (0,1,-1), as in the fold above.
    ExpectNear(slow.VertexBuffer().Normals(0), {0, s, -s}, "slowest");
    ExpectNear(slow.VertexBuffer().Normals(3), {0, 0, -1}, "flat vertex");

    // Default welds corners by distance: two triangles with separate vertices
    // at the same place share their normals there.
    TMeshData split;
    // This is the fold again with the shared edge stored twice: vertices 3 and 4 repeat the
    // positions of 0 and 1. No index is shared, so only the distance between corners can join
    // them.
    SetGeometry(split, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2, 3, 4, 5});
    split.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
    ExpectNear(split.VertexBuffer().Normals(0), {0, s, -s});
    ExpectNear(split.VertexBuffer().Normals(3), {0, s, -s});
    ExpectNear(split.VertexBuffer().Normals(2), {0, 0, -1});
}

TEST(MeshData, TangentsAndBinormals) {
    TMeshData m;
    SetGeometry(m, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {0, 1, 2, 3, 4, 5});
    TVertexBuffer& vb = m.VertexBuffer();
    vb.SetTexCoord0(0, {0, 0});
    vb.SetTexCoord0(1, {1, 0});
    vb.SetTexCoord0(2, {0, 1});
    // Three equal texture coordinates span no area, so the determinant is zero and no direction
    // can be derived from them.
    for (int i = 3; i < 6; ++i) vb.SetTexCoord0(i, {0.5f, 0.5f});  // degenerate mapping
    // The nines prove that the degenerate triangle's tangents are overwritten with zero rather
    // than left as they were.
    for (int i = 3; i < 6; ++i) vb.SetTangents(i, {9, 9, 9});
    m.CalcTangentBinormals();
    for (int i = 0; i < 3; ++i) {
        // The results are not normalised. With edges (2,0,0) and (0,3,0) and a determinant of 1,
        // the tangent is the first edge and the binormal the second, at full length.
        ExpectNear(vb.Tangents(i), {2, 0, 0});
        ExpectNear(vb.BiNormals(i), {0, 3, 0});
    }
    for (int i = 3; i < 6; ++i) {
        ExpectNear(vb.Tangents(i), {0, 0, 0});
        ExpectNear(vb.BiNormals(i), {0, 0, 0});
    }
    // Without binormals in the format nothing is computed.
    TVertexBuffer plain({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
    // The indices run up to 5 while this buffer has three vertices, so the call must return before
    // it looks any vertex up.
    EXPECT_NO_THROW(TMeshData::CalcTangentBinormals(plain, m.IndexBuffer()));
}

// The tangent maths works on four lanes at once: each component must come
// out with the bits the same sums on single floats give, for ordinary,
// degenerate, tiny, huge and signed-zero triangles.
TEST(MeshData, TriangleTangentsEqualTheSumsOnSingleFloatsBitForBit) {
    struct TCase {
        TPoint3D P0, P1, P2;
        TPointF T0, T1, T2;
    };
    constexpr float tiny = std::numeric_limits<float>::denorm_min(), huge = std::numeric_limits<float>::max();
    // The fourth case has a determinant of about 2e-90, which is nonzero as a double but rounds to
    // zero as a float. The fifth overflows an edge to infinity: huge - (-huge). The sixth has a
    // determinant near 1.17e40, beyond the range of float.
    std::vector<TCase> cases = {
        {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0}, {1, 0}, {0, 1}},
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {{-0.0f, 0, -0.0f}, {0, -0.0f, 0}, {-0.0f, -0.0f, 0}, {-0.0f, 0}, {1, -0.0f}, {0, 1}},
        {{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, {0, 0}, {tiny, 0}, {0, tiny}},
        {{-huge, huge, 0}, {huge, -huge, 1}, {0, 0, huge}, {0, 0}, {1, 0}, {0.5f, 1e-30f}},
        {{1e-38f, 3e-39f, 0}, {0, 1e-40f, 2e-38f}, {5e-39f, 0, 1}, {1e20f, -1e20f}, {3e19f, 7e19f}, {-1e19f, 1}},
    };
    // The fixed seed repeats the same triangles on each run, so the case number in a failure
    // message can be found again.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-100.0f, 100.0f);
    for (int k = 0; k < 20000; ++k) {
        const auto point = [&] { return TPoint3D{unit(random), unit(random), unit(random)}; };
        const auto uv = [&] { return TPointF{unit(random) / 100.0f, unit(random) / 100.0f}; };
        cases.push_back({point(), point(), point(), uv(), uv(), uv()});
    }
    // Comparing bytes tells -0.0f from 0.0f, which == would not. NaNs match whatever their bits,
    // since the sign and payload of a computed NaN are not settled by the arithmetic.
    const auto same = [](float AGot, float AWant) {
        return std::memcmp(&AGot, &AWant, sizeof AGot) == 0 || (std::isnan(AGot) && std::isnan(AWant));
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const TCase& c = cases[n];
        TPoint3D tangent, binormal;
        TriangleTangents(c.P0, c.P1, c.P2, c.T0, c.T1, c.T2, tangent, binormal);
        const float du1 = c.T1.X - c.T0.X, dv1 = c.T1.Y - c.T0.Y, du2 = c.T2.X - c.T0.X, dv2 = c.T2.Y - c.T0.Y;
        // The product of two floats is exact in double, so rounding happens in the subtraction and
        // in the cast to float. Multiplying in float would give other bits.
        const auto det = static_cast<float>(static_cast<double>(du1) * dv2 - static_cast<double>(dv1) * du2);
        // The test for zero comes after the cast, so a determinant too small for float also takes
        // the zero branch and yields zero instead of an infinite factor.
        const float r = det != 0.0f ? 1.0f / det : 0.0f;
        const float p0[3] = {c.P0.X, c.P0.Y, c.P0.Z}, p1[3] = {c.P1.X, c.P1.Y, c.P1.Z}, p2[3] = {c.P2.X, c.P2.Y, c.P2.Z};
        const float gotT[3] = {tangent.X, tangent.Y, tangent.Z}, gotB[3] = {binormal.X, binormal.Y, binormal.Z};
        for (int i = 0; i < 3; ++i) {
            const float e1 = p1[i] - p0[i], e2 = p2[i] - p0[i];
            // The order of the operations is part of the expectation: scaling each product by r
            // before subtracting could round differently.
            const float wantT = (e1 * dv2 - e2 * dv1) * r, wantB = (e2 * du1 - e1 * du2) * r;
            ASSERT_TRUE(same(gotT[i], wantT)) << "case " << n << " tangent " << i << ": " << gotT[i] << " " << wantT;
            ASSERT_TRUE(same(gotB[i], wantB)) << "case " << n << " binormal " << i << ": " << gotB[i] << " " << wantB;
        }
    }
}

TEST(MeshData, BoundingBoxIsCachedUntilMarked) {
    TMeshData m;
    // This also fills the cache while the mesh is empty, so the next check passes only if
    // SetGeometry marks the box.
    EXPECT_EQ(m.BoundingBox(), TBoundingBox::Empty());
    SetGeometry(m, {{1, -2, 3}, {-4, 5, 0}, {2, 2, 2}}, {0, 1, 2});
    EXPECT_EQ(m.BoundingBox(), (TBoundingBox{-4, -2, 0, 2, 5, 3}));
    // The old box is expected although vertex 0 has moved. After the mark, the smallest Y becomes
    // 2, as the vertex at -2 is gone.
    m.VertexBuffer().SetVertices(0, {10, 10, 10});
    EXPECT_EQ(m.BoundingBox(), (TBoundingBox{-4, -2, 0, 2, 5, 3}));
    m.BoundingBoxNeedsUpdate();
    EXPECT_EQ(m.BoundingBox(), (TBoundingBox{-4, 2, 0, 10, 10, 10}));
    m.Clear();
    EXPECT_EQ(m.BoundingBox(), TBoundingBox::Empty());
}

TEST(MeshData, RayCastFindsTheNearestHitFromEitherSide) {
    TMeshData m;
    // A unit square at z = 0 and another at z = -2, plus a triangle whose
    // index points past the vertices (skipped).
    SetGeometry(m,
                {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, -2}, {1, 0, -2}, {1, 1, -2}, {0, 1, -2}},
                {4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3, 0, 1, 99});
    TPoint3D hit{};
    // The indices list the farther square first, so taking the first hit found would give z = -2
    // here. Index 99 must not raise, unlike in CalcFaceNormals.
    ASSERT_TRUE(m.RayCastIntersect({0.25f, 0.5f, 5}, {0, 0, -1}, hit));
    ExpectNear(hit, {0.25f, 0.5f, 0});
    // From below, the square at z = -2 is the nearer one. The direction has length 2, and the hit
    // is still a position, not a distance in units of the direction.
    ASSERT_TRUE(m.RayCastIntersect({0.25f, 0.5f, -5}, {0, 0, 2}, hit));
    ExpectNear(hit, {0.25f, 0.5f, -2});
    // A miss must leave the output as it was, so a recognisable value goes in first.
    hit = {7, 7, 7};
    EXPECT_FALSE(m.RayCastIntersect({2, 2, 5}, {0, 0, -1}, hit));
    EXPECT_FALSE(m.RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, 1}, hit));  // pointing away
    EXPECT_EQ(hit, (TPoint3D{7, 7, 7}));

    TMeshData empty;
    EXPECT_FALSE(empty.RayCastIntersect({0, 0, 1}, {0, 0, -1}, hit));
}

// A unit cube centred on the origin: four own vertices per face (texture
// coordinates 0..1 along the face's U and V axes, U x V pointing outwards),
// two triangles per face in the front-face winding.
void UnitCube(TMeshData& AMesh) {
    AMesh.VertexBuffer().SetFormat(FullFormat);
    AMesh.VertexBuffer().SetLength(24);
    AMesh.IndexBuffer().SetLength(36);
    const TPoint3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    // The corners run anticlockwise seen from outside, so both triangles take them in reverse. For
    // 0-2-1, (P2 - P0) x (P1 - P0) is U x (U + V) = U x V, which points outwards.
    const std::uint32_t quad[6] = {0, 2, 1, 0, 3, 2};
    for (int face = 0; face < 6; ++face) {
        const int a = face / 2;
        const float sign = face % 2 == 0 ? 1.0f : -1.0f;
        // The sign goes on V as well as on the normal, which keeps U x V equal to n. Face 1, for
        // example, has n = -X, U = +Y and V = -Z.
        const TPoint3D n = axes[a] * sign, u = axes[(a + 1) % 3], v = axes[(a + 2) % 3] * sign;
        for (int k = 0; k < 4; ++k) {
            const std::int32_t i = face * 4 + k;
            AMesh.VertexBuffer().SetVertices(i, n * 0.5f + u * corners[k][0] + v * corners[k][1]);
            AMesh.VertexBuffer().SetTexCoord0(i, {corners[k][0] + 0.5f, corners[k][1] + 0.5f});
        }
        for (int k = 0; k < 6; ++k)
            AMesh.IndexBuffer().SetIndices(face * 6 + k, static_cast<std::uint32_t>(face * 4) + quad[k]);
    }
    AMesh.BoundingBoxNeedsUpdate();
}

TEST(MeshData, UnitCubeNormalsTangentsAndRayCasts) {
    TMeshData cube;
    UnitCube(cube);
    EXPECT_EQ(cube.BoundingBox(), (TBoundingBox{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}));

    // Face normals point out of the cube, and each vertex takes its face's.
    cube.CalcFaceNormals(true);
    ASSERT_EQ(cube.FaceNormals().size(), 12u);
    // A reference into the cube, so it also shows the tangents computed later. Its normals serve
    // as the expected ones for the unwelded meshes below.
    const TVertexBuffer& vb = cube.VertexBuffer();
    for (std::int32_t i = 0; i < 24; ++i) {
        const TPoint3D p = vb.Vertices(i);
        const TPoint3D n = vb.Normals(i);
        EXPECT_FLOAT_EQ(n.Length(), 1.0f);
        // A vertex is half the face axis plus an offset within the face, so the product with a
        // unit normal is 0.5 when the normal is that axis pointing outwards, and -0.5 when it
        // points inwards.
        EXPECT_FLOAT_EQ(n.DotProduct(p), 0.5f) << "vertex " << i;  // outward unit axis
    }

    // Welding by distance joins the three faces at each corner: the three
    // vertices there get one normal, leaning out of the corner on every axis.
    // Without welding (vertices of one face only) the face normal stays.
    TMeshData welded;
    UnitCube(welded);
    welded.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
    for (std::int32_t i = 0; i < 24; ++i) {
        const TPoint3D p = welded.VertexBuffer().Vertices(i), n = welded.VertexBuffer().Normals(i);
        EXPECT_FLOAT_EQ(n.Length(), 1.0f);
        EXPECT_GT(n.X * p.X, 0.0f) << i;
        EXPECT_GT(n.Y * p.Y, 0.0f) << i;
        EXPECT_GT(n.Z * p.Z, 0.0f) << i;
        // The positions are sums of zeros and halves, which floats hold exactly, so == finds the
        // three vertices of a corner.
        for (std::int32_t j = 0; j < 24; ++j)
            if (welded.VertexBuffer().Vertices(j) == p) ExpectNear(welded.VertexBuffer().Normals(j), n, "welded");
    }
    for (TCalculateNormalMethod method : {TCalculateNormalMethod::Fastest, TCalculateNormalMethod::Slowest}) {
        TMeshData own;
        UnitCube(own);
        own.CalcSmoothNormals(method, 0.001f);
        for (std::int32_t i = 0; i < 24; ++i) ExpectNear(own.VertexBuffer().Normals(i), vb.Normals(i), "face");
    }

    // Tangents follow U and binormals V along each face, both across the normal.
    cube.CalcTangentBinormals();
    for (std::int32_t i = 0; i < 24; i += 4) {
        // Corner 1 lies one step along U from corner 0, and corner 3 one step along V. The
        // coordinates run from 0 to 1 over the same unit length, so these edges are the tangent
        // and binormal themselves.
        const TPoint3D u = vb.Vertices(i + 1) - vb.Vertices(i);
        const TPoint3D v = vb.Vertices(i + 3) - vb.Vertices(i);
        for (std::int32_t k = i; k < i + 4; ++k) {
            ExpectNear(vb.Tangents(k), u, "tangent");
            ExpectNear(vb.BiNormals(k), v, "binormal");
            EXPECT_NEAR(vb.Tangents(k).DotProduct(vb.Normals(k)), 0.0f, 1e-6);
        }
    }

    struct TRay {
        TPoint3D Pos, Dir;
        bool Hit;
        TPoint3D Where;
    };
    const TRay rays[] = {
        {{0, 0, 5}, {0, 0, -1}, true, {0, 0, 0.5f}},             // onto the top face
        {{2, 0.2f, 0.3f}, {-3, 0, 0}, true, {0.5f, 0.2f, 0.3f}},  // unnormalised direction
        {{0, 0, 0}, {0, -1, 0}, true, {0, -0.5f, 0}},            // from inside: the face behind
        {{2, 2, 2}, {-1, -1, -1}, true, {0.5f, 0.5f, 0.5f}},     // onto a corner
        {{0.6f, 0, 5}, {0, 0, -1}, false, {}},                   // passes beside it
        {{0, 0, 5}, {0, 0, 1}, false, {}},                       // points away
    };
    for (const TRay& r : rays) {
        TPoint3D hit{9, 9, 9};
        EXPECT_EQ(cube.RayCastIntersect(r.Pos, r.Dir, hit), r.Hit) << r.Pos.X << "," << r.Pos.Y << "," << r.Pos.Z;
        if (r.Hit) ExpectNear(hit, r.Where, "hit");
    }
}

TEST(MeshData, LentVertexBufferAndAssign) {
    TMeshData owner, group;
    SetGeometry(owner, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The group's own buffer is remembered before another one is lent to it, so that it can be put
    // back.
    TVertexBuffer* own = group.VertexBufferPtr();
    group.SetVertexBuffer(owner.VertexBufferPtr());
    EXPECT_EQ(group.VertexBuffer().Length(), 3);
    // The group has no indices of its own at this point, so the box comes from the lent vertices
    // alone.
    EXPECT_EQ(group.BoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));
    group.SetVertexBuffer(own);
    EXPECT_EQ(group.VertexBufferPtr(), own);
    EXPECT_EQ(group.VertexBuffer().Length(), 0);

    // Unlike lending, this fills the group's own buffer, which was empty a line earlier.
    group.Assign(owner);
    EXPECT_EQ(group.VertexBuffer().Format(), FullFormat);
    EXPECT_EQ(group.IndexBuffer().Length(), 3);
    EXPECT_EQ(group.BoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));
}

}  // namespace
