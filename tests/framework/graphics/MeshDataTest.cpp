#include <gtest/gtest.h>

#include <cmath>

#include "framework/graphics/MeshData.h"
#include "framework/rtl/Exceptions.h"

namespace {

using namespace Fw;

const TVertexFormats FullFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

void SetGeometry(TMeshData& AMesh, std::initializer_list<TPoint3D> APoints, std::initializer_list<std::uint32_t> AIdx) {
    AMesh.VertexBuffer().SetFormat(FullFormat);
    AMesh.VertexBuffer().SetLength(static_cast<std::int32_t>(APoints.size()));
    std::int32_t i = 0;
    for (const TPoint3D& p : APoints) AMesh.VertexBuffer().SetVertices(i++, p);
    AMesh.IndexBuffer().SetLength(static_cast<std::int32_t>(AIdx.size()));
    i = 0;
    for (std::uint32_t v : AIdx) AMesh.IndexBuffer().SetIndices(i++, v);
    AMesh.BoundingBoxNeedsUpdate();
}

void ExpectNear(const TPoint3D& AGot, const TPoint3D& AWant, const char* AWhat = "") {
    EXPECT_NEAR(AGot.X, AWant.X, 1e-6) << AWhat;
    EXPECT_NEAR(AGot.Y, AWant.Y, 1e-6) << AWhat;
    EXPECT_NEAR(AGot.Z, AWant.Z, 1e-6) << AWhat;
}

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
    ExpectNear(n.VertexBuffer().Normals(0), {0, 0, 0});  // not propagated

    // An index past the vertices is a broken mesh.
    TMeshData bad;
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
    fold.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0);
    const float s = static_cast<float>(1.0 / std::sqrt(2.0));
    ExpectNear(fold.VertexBuffer().Normals(0), {0, s, -s}, "shared 0");
    ExpectNear(fold.VertexBuffer().Normals(1), {0, s, -s}, "shared 1");
    ExpectNear(fold.VertexBuffer().Normals(2), {0, 0, -1});
    ExpectNear(fold.VertexBuffer().Normals(3), {0, 1, 0});

    // Around vertex 0: three coplanar triangles (normal (0,0,-1)) and one of
    // normal (0,1,0). Fastest weights by count, Slowest counts each direction once.
    auto fan = [](TMeshData& m) {
        SetGeometry(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {0, 0, 1}},
                    {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 1, 5});
    };
    TMeshData fast, slow;
    fan(fast);
    fan(slow);
    fast.CalcSmoothNormals(TCalculateNormalMethod::Fastest, 0);
    slow.CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
    const float l = static_cast<float>(1.0 / std::sqrt(10.0));
    ExpectNear(fast.VertexBuffer().Normals(0), {0, l, -3 * l}, "fastest");
    ExpectNear(slow.VertexBuffer().Normals(0), {0, s, -s}, "slowest");
    ExpectNear(slow.VertexBuffer().Normals(3), {0, 0, -1}, "flat vertex");

    // Default welds corners by distance: two triangles with separate vertices
    // at the same place share their normals there.
    TMeshData split;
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
    for (int i = 3; i < 6; ++i) vb.SetTexCoord0(i, {0.5f, 0.5f});  // degenerate mapping
    for (int i = 3; i < 6; ++i) vb.SetTangents(i, {9, 9, 9});
    m.CalcTangentBinormals();
    for (int i = 0; i < 3; ++i) {
        ExpectNear(vb.Tangents(i), {2, 0, 0});
        ExpectNear(vb.BiNormals(i), {0, 3, 0});
    }
    for (int i = 3; i < 6; ++i) {
        ExpectNear(vb.Tangents(i), {0, 0, 0});
        ExpectNear(vb.BiNormals(i), {0, 0, 0});
    }
    // Without binormals in the format nothing is computed.
    TVertexBuffer plain({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
    EXPECT_NO_THROW(TMeshData::CalcTangentBinormals(plain, m.IndexBuffer()));
}

TEST(MeshData, BoundingBoxIsCachedUntilMarked) {
    TMeshData m;
    EXPECT_EQ(m.BoundingBox(), TBoundingBox::Empty());
    SetGeometry(m, {{1, -2, 3}, {-4, 5, 0}, {2, 2, 2}}, {0, 1, 2});
    EXPECT_EQ(m.BoundingBox(), (TBoundingBox{-4, -2, 0, 2, 5, 3}));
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
    ASSERT_TRUE(m.RayCastIntersect({0.25f, 0.5f, 5}, {0, 0, -1}, hit));
    ExpectNear(hit, {0.25f, 0.5f, 0});
    ASSERT_TRUE(m.RayCastIntersect({0.25f, 0.5f, -5}, {0, 0, 2}, hit));
    ExpectNear(hit, {0.25f, 0.5f, -2});
    hit = {7, 7, 7};
    EXPECT_FALSE(m.RayCastIntersect({2, 2, 5}, {0, 0, -1}, hit));
    EXPECT_FALSE(m.RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, 1}, hit));  // pointing away
    EXPECT_EQ(hit, (TPoint3D{7, 7, 7}));

    TMeshData empty;
    EXPECT_FALSE(empty.RayCastIntersect({0, 0, 1}, {0, 0, -1}, hit));
}

TEST(MeshData, LentVertexBufferAndAssign) {
    TMeshData owner, group;
    SetGeometry(owner, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    TVertexBuffer* own = group.VertexBufferPtr();
    group.SetVertexBuffer(owner.VertexBufferPtr());
    EXPECT_EQ(group.VertexBuffer().Length(), 3);
    EXPECT_EQ(group.BoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));
    group.SetVertexBuffer(own);
    EXPECT_EQ(group.VertexBufferPtr(), own);
    EXPECT_EQ(group.VertexBuffer().Length(), 0);

    group.Assign(owner);
    EXPECT_EQ(group.VertexBuffer().Format(), FullFormat);
    EXPECT_EQ(group.IndexBuffer().Length(), 3);
    EXPECT_EQ(group.BoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));
}

}  // namespace
