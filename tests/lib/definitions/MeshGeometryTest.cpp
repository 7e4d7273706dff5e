/*
 * Checks how TMeshDef builds, derives and queries geometry: polygon fans, normals, tangents,
 * texture coordinates, baked transforms, bounds, data exchange, ray casts and reported sizes.
 * Apart from the polygon test, each test starts from a mesh filled by Build, runs a calculation on
 * it and reads the result back, largely from the vertex source. Small shapes are compared with
 * values worked out by hand, while the random meshes are compared with a second, simpler
 * computation. Meshes are local to their test; the one global setting changed, GWorkThreadsSet, is
 * put back to 0 when its test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.WorkParts.h"

using namespace Tavolin;

namespace {

const TVertexFormats FullFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

// A mesh of the given positions (and texture coordinates) and triangles.
void Build(TMeshDef& AMesh, const std::vector<TPoint3D>& APositions, const std::vector<std::uint32_t>& AIndices,
           const std::vector<TPointF>& ATex = {}) {
    AMesh.CreateVertexSource(FullFormat);
    AMesh.VertexSource()->SetLength(static_cast<std::int32_t>(APositions.size()));
    for (std::size_t i = 0; i < APositions.size(); ++i) {
        AMesh.VertexSource()->SetVertices(static_cast<std::int32_t>(i), APositions[i]);
        // ATex may be shorter than APositions or empty; the remaining vertices get no coordinates
        // here. Normals, tangents and binormals are not set either, so a test that depends on them
        // has to set or calculate them.
        if (i < ATex.size()) AMesh.VertexSource()->SetTexCoord0(static_cast<std::int32_t>(i), ATex[i]);
    }
    AMesh.AddIndices(AIndices, 0, static_cast<int>(AIndices.size()), 0);
    // The positions went straight into the vertex source, so the mesh is told about the change
    // last, when they are final.
    AMesh.BoundingBoxChanged();
}

// Compares each coordinate on its own, for results that pass through roots or divisions. The
// checks are non-fatal, so a test goes on after a mismatch, and the failure is reported at these
// lines, not at the caller's.
void ExpectPoint(const TPoint3D& A, const TPoint3D& B, float AEps = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, AEps);
    EXPECT_NEAR(A.Y, B.Y, AEps);
    EXPECT_NEAR(A.Z, B.Z, AEps);
}

}  // namespace

// A polygon of n points becomes n - 2 triangles that all start at point 0 and share no vertices.
// The square gives 0-1-2 and 0-2-3, hence 6 vertices, and the indices just count from 0 to 5.
TEST(MeshGeometry, PolygonsAsFans) {
    TMeshDef mesh(nullptr);
    mesh.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const TVertexBuffer& v = *mesh.VertexSource();
    ASSERT_EQ(v.Length(), 6);
    ASSERT_EQ(mesh.IndexSource()->Length(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.IndexSource()->Indices(i), static_cast<std::uint32_t>(i));
        EXPECT_EQ(v.Normals(i), (TPoint3D{0, 0, 1}));
    }
    const TPoint3D expected[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.Vertices(i), expected[i]);

    // Given texture coordinates and normals go point by point; the 2D form lies at z = 0.
    TMeshDef flat(nullptr);
    // The given normals point along Y, which no triangle in the z = 0 plane could produce by
    // calculation, so the check below tells given normals from computed ones.
    flat.AddPolygon(TPolygon{{0, 0}, {2, 0}, {0, 2}}, TPolygon{{0, 0}, {1, 0}, {0, 1}},
                    T3DPolygon{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}});
    EXPECT_EQ(flat.VertexSource()->TexCoord0(1), (TPointF{1, 0}));
    EXPECT_EQ(flat.VertexSource()->Normals(2), (TPoint3D{0, 1, 0}));

    struct TCase {
        T3DPolygon Poly;
        TPolygon Tex;
        T3DPolygon Normals;
        const char* Message;
    };
    // Each case breaks one rule. An empty list means "not given" and is accepted, so the second
    // case fails on its 1 texture coordinate for 3 points and the third on its 1 normal for 3
    // points.
    const TCase errors[] = {
        {{{0, 0, 0}, {1, 0, 0}}, {}, {}, "invalid polygon length - at least 3 vertices needed"},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 0}},
         {},
         "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices"},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {},
         {{0, 0, 1}},
         "invalid polygon normals length - number of normals not equal to number of vertices"},
    };
    for (const auto& c : errors) {
        try {
            mesh.AddPolygon(c.Poly, c.Tex, c.Normals);
            ADD_FAILURE() << c.Message;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // The mesh still holds the 6 vertices and 6 indices of the square, so a polygon that was
        // partly added before being rejected would show up here.
        EXPECT_EQ(mesh.VertexSource()->Length(), 6);
        EXPECT_EQ(mesh.IndexSource()->Length(), 6);
    }
}

TEST(MeshGeometry, FaceAndSmoothNormals) {
    TMeshDef tri(nullptr);
    Build(tri, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    tri.CalcFaceNormals(true, false);
    ASSERT_EQ(tri.FaceNormals().size(), 1u);
    // The cross product of the edges (1,0,0) and (0,1,0) is +Z, and the face normal is its
    // opposite. AddPolygon gives +Z for points turning the same way, so the two sign conventions
    // must not be mixed up.
    EXPECT_EQ(tri.FaceNormals()[0], (TPoint3D{0, 0, -1}));
    EXPECT_EQ(tri.VertexSource()->Normals(1), (TPoint3D{0, 0, -1}));

    // Two triangles meeting at 90 degrees along the edge (0,0,0)-(1,0,0).
    TMeshDef bent(nullptr);
    // The first triangle has the normal (0,0,-1), the second, 1-0-3, has (0,-1,0). Vertices 0 and
    // 1 lie in both, so they get the normalised sum (0,-s,-s); vertex 2 lies only in the first and
    // keeps its normal.
    Build(bent, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 1, 0, 3});
    bent.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
    const float s = 1.0f / std::sqrt(2.0f);
    ExpectPoint(bent.VertexSource()->Normals(0), {0, -s, -s});
    ExpectPoint(bent.VertexSource()->Normals(1), {0, -s, -s});
    ExpectPoint(bent.VertexSource()->Normals(2), {0, 0, -1});
    // Welding by distance gives the same here.
    TMeshDef bent2(nullptr);
    Build(bent2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 1, 0, 3});
    bent2.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
    ExpectPoint(bent2.VertexSource()->Normals(0), {0, -s, -s});
    // The face normals follow the mesh as it goes from two triangles to one
    // and back (one is held in the mesh itself, more in a list).
    ASSERT_EQ(bent.FaceNormals().size(), 2u);
    bent.IndexSource()->SetLength(3);
    bent.CalcFaceNormals(false, false);
    ASSERT_EQ(bent.FaceNormals().size(), 1u);
    EXPECT_EQ(bent.FaceNormals()[0], (TPoint3D{0, 0, -1}));
    bent.IndexSource()->SetLength(6);
    // Index 4 is not written again: it was 0 before the list was cut, and the second triangle
    // 1-0-3 needs 0 there.
    bent.IndexSource()->SetIndices(3, 1);
    bent.IndexSource()->SetIndices(5, 3);
    bent.CalcFaceNormals(false, false);
    ASSERT_EQ(bent.FaceNormals().size(), 2u);
    EXPECT_EQ(bent.FaceNormals()[0], (TPoint3D{0, 0, -1}));
    ExpectPoint(bent.FaceNormals()[1], {0, -1, 0});
    EXPECT_EQ(std::vector<TPoint3D>(bent.FaceNormals().begin(), bent.FaceNormals().end()).size(), 2u);
    bent.IndexSource()->SetLength(0);
    bent.CalcFaceNormals(false, false);
    EXPECT_TRUE(bent.FaceNormals().empty());

    // A flat fan of six triangles: the centre gets exactly the fan's normal,
    // one contribution per direction.
    std::vector<TPoint3D> fan{{0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        // The extra 0.1 * i makes the fan uneven: five of the angles are about 1.147 radians and
        // the last about 0.547. The centre normal must not depend on such differences.
        const double a = i * 3.141592653589793 / 3 + 0.1 * i;
        fan.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    }
    std::vector<std::uint32_t> idx;
    // The rim points are named in falling order, so the normal comes out as +Z under the sign
    // convention above. The modulo closes the fan: for i = 5 the triangle is 0, 1, 6.
    for (std::uint32_t i = 0; i < 6; ++i) idx.insert(idx.end(), {0, 1 + (i + 1) % 6, 1 + i});
    TMeshDef flat(nullptr);
    Build(flat, fan, idx);
    flat.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, false);
    EXPECT_EQ(flat.VertexSource()->Normals(0), (TPoint3D{0, 0, 1}));
}

TEST(MeshGeometry, TangentsAndTextureCoordinates) {
    TMeshDef quad(nullptr);
    // Texture coordinates equal x and y at each corner, so u grows along X and v along Y. That
    // makes the tangent (1,0,0) and the binormal (0,1,0) at all four vertices.
    Build(quad, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    quad.CalcTangentBinormals(false);
    for (int i = 0; i < 4; ++i) {
        ExpectPoint(quad.VertexSource()->Tangents(i), {1, 0, 0});
        ExpectPoint(quad.VertexSource()->BiNormals(i), {0, 1, 0});
    }
    TMeshDef same(nullptr);
    Build(same, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
    // All three texture coordinates are equal, so no direction can be derived from them. The
    // preset 7s prove that zero is really written in that case and the old value does not survive.
    same.VertexSource()->SetTangents(0, {7, 7, 7});
    same.CalcTangentBinormals(false);
    EXPECT_EQ(same.VertexSource()->Tangents(0), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(same.VertexSource()->BiNormals(2), (TPoint3D{0, 0, 0}));

    // Spherical coordinates around the box centre.
    TMeshDef ball(nullptr);
    // The first two points span a box centred on the origin. Vertex 2 sits exactly at the centre,
    // where there is no direction to measure, and vertex 3 belongs to no triangle but still gets
    // coordinates.
    Build(ball, {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2});
    ball.CalcTextureCoordinates();
    EXPECT_EQ(ball.VertexSource()->TexCoord0(2), (TPointF{0.5f, 0.5f}));
    EXPECT_EQ(ball.VertexSource()->TexCoord0(3), (TPointF{1.0f, 0.5f}));
}

// A large mesh whose triangles name vertices at random, worked on one
// thread and on four: every vertex keeps the tangent and binormal its last
// triangle gives, as that triangle alone in a mesh of its own gives them.
TEST(MeshGeometry, LargeMeshTangentsComeFromEachVertexsLastTriangle) {
    // Works from the destructor because a failing ASSERT returns from the test early; the thread
    // setting must not leak into later tests.
    struct TReset {
        ~TReset() { GWorkThreadsSet = 0; }
    } reset;
    constexpr int Vertices = 70000, Triangles = 90000;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> pick(0, Vertices - 1);
    std::vector<TPoint3D> pos;
    std::vector<TPointF> tex;
    for (int i = 0; i < Vertices; ++i) {
        pos.push_back({unit(random), unit(random), unit(random)});
        tex.push_back({unit(random), unit(random)});
    }
    std::vector<std::uint32_t> idx;
    for (int k = 0; k < 3 * Triangles; ++k) idx.push_back(pick(random));
    std::vector<int> last(Vertices, -1);
    // Later triangles overwrite earlier ones, so each entry ends as the highest triangle number
    // that names the vertex, or stays -1 if none does. Index k belongs to triangle k / 3, so k = 7
    // gives triangle 2.
    for (int k = 0; k < 3 * Triangles; ++k) last[idx[static_cast<std::size_t>(k)]] = k / 3;

    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        GWorkThreadsSet = threads;
        TMeshDef mesh(nullptr);
        Build(mesh, pos, idx, tex);
        mesh.CalcTangentBinormals(false);
        for (int v = 0; v < Vertices; v += 97) {
            SCOPED_TRACE(v);
            const int t = last[static_cast<std::size_t>(v)];
            if (t < 0) continue;
            std::vector<TPoint3D> corners;
            std::vector<TPointF> coords;
            int own = 0;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t i = idx[static_cast<std::size_t>(3 * t + c)];
                corners.push_back(pos[i]);
                coords.push_back(tex[i]);
                // Remembers which corner of the lone triangle stands for v, since that mesh
                // numbers its vertices 0 to 2.
                if (i == static_cast<std::uint32_t>(v)) own = c;
            }
            TMeshDef alone(nullptr);
            Build(alone, corners, {0, 1, 2}, coords);
            alone.CalcTangentBinormals(false);
            ASSERT_EQ(mesh.VertexSource()->Tangents(v), alone.VertexSource()->Tangents(own));
            ASSERT_EQ(mesh.VertexSource()->BiNormals(v), alone.VertexSource()->BiNormals(own));
        }
    }
}

TEST(MeshGeometry, BakingAndBounds) {
    TMeshDef mesh(nullptr);
    Build(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.VertexSource()->SetNormals(0, {0, 0, 1});
    mesh.SetTransform(TMatrix3D::CreateTranslation({0, 0, 5}));
    // The mesh's own transform is applied first, then the argument: (1,0,0) moves to (1,0,5) and
    // scales to (2,0,10). The opposite order would give z = 5. The transform is then identity, so
    // it is not applied twice.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({2, 2, 2}), true);
    EXPECT_EQ(mesh.Transform(), TMatrix3D::Identity());
    EXPECT_EQ(mesh.VertexSource()->Vertices(1), (TPoint3D{2, 0, 10}));
    // Directions go through the translation row too, then are normalised.
    EXPECT_EQ(mesh.VertexSource()->Normals(0), (TPoint3D{0, 0, 1}));
    mesh.SetTransform(TMatrix3D::Zero());
    // A product with the zero matrix would be zero again, so the expected result shows that the
    // argument alone becomes the transform here.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({1, 0, 0}), false);
    EXPECT_EQ(mesh.Transform(), TMatrix3D::CreateTranslation({1, 0, 0}));

    // A flat plane counts as empty: the combined box is the child's.
    TMeshDef plane(nullptr);
    Build(plane, {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}}, {0, 1, 2});
    auto* child = new TMeshDef(&plane);
    Build(*child, {{1, 1, 1}, {2, 2, 2}, {1, 2, 1}}, {0, 1, 2});
    plane.AddMesh(child);
    EXPECT_EQ(plane.GetCombinedBoundingBox(), (TBoundingBox{1, 1, 1, 2, 2, 2}));
    // The shift is the centre of the combined box, (1.5,1.5,1.5), and it reaches the child's
    // vertices too: (1,1,1) becomes (-0.5,-0.5,-0.5).
    plane.MoveVerticesToPivot();
    EXPECT_EQ(child->VertexSource()->Vertices(0), (TPoint3D{-0.5f, -0.5f, -0.5f}));

    EXPECT_EQ(plane.FindMeshById("#" + std::string("x"), false), nullptr);
    child->SetId("kid");
    // Ids match without regard to case. When an id belongs to a node that is not a mesh, as below,
    // the second argument decides between a null result and an exception.
    EXPECT_EQ(plane.FindMeshById("KID", true), child);
    auto* node = new TTransformDef(&plane);
    node->SetId("light");
    plane.AddChild(node);
    EXPECT_EQ(plane.FindMeshById("light", false), nullptr);
    try {
        plane.FindMeshById("light", true);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "transform with id \"light\" found, but not a mesh node");
    }
}

TEST(MeshGeometry, MeshDataExchange) {
    TMeshDef mesh(nullptr);
    Build(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0, 0}, {1, 0}, {0, 1}});
    Fw::TMeshData data;
    mesh.ApplyToMeshData(&data);
    ASSERT_EQ(data.VertexBuffer().Length(), 3);
    // Missing normals and tangents are completed on the copy.
    EXPECT_EQ(data.VertexBuffer().Normals(0), (TPoint3D{0, 0, -1}));
    ExpectPoint(data.VertexBuffer().Tangents(0), {1, 0, 0});
    EXPECT_EQ(mesh.VertexSource()->Normals(0), (TPoint3D{0, 0, 0}));

    TMeshDef back(nullptr);
    back.ApplyFromMeshData(&data);
    EXPECT_EQ(back.VertexSource()->Length(), 3);
    EXPECT_EQ(back.GetBoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));

    // The exchanges shape the target's copy, not this mesh.
    TMeshDef target(nullptr);
    mesh.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ});
    EXPECT_EQ(target.VertexSource()->Vertices(2), (TPoint3D{0, 0, 1}));
    EXPECT_EQ(mesh.VertexSource()->Vertices(2), (TPoint3D{0, 1, 0}));
}

TEST(MeshGeometry, RayCastsWithAndWithoutHierarchy) {
    // A small terrain of random heights; rays from above at random spots.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> height(0.0f, 1.0f);
    std::vector<TPoint3D> pts;
    const int n = 8;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) pts.push_back({static_cast<float>(x), height(rng), static_cast<float>(y)});
    std::vector<std::uint32_t> idx;
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // The corners of one grid cell, with n + 1 points per row: the first cell has a = 0, b
            // = 1, c = 9, d = 10. Both triangles are wound so that they face up, towards the rays.
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    TMeshDef plain(nullptr), fast(nullptr);
    Build(plain, pts, idx);
    Build(fast, pts, idx);
    fast.AcquireBVH();
    ASSERT_NE(fast.BVH(), nullptr);
    const TMatrix3D meshMatrix = TMatrix3D::CreateTranslation({0.5f, 0, 0});
    const TMatrix3D absolute = TMatrix3D::CreateTranslation({0, 0, 3});
    // Shifted by meshMatrix, the terrain covers x from 0.5 to 8.5 and z from 0 to 8, so spots
    // between 0.7 and 7.8 stay above it.
    std::uniform_real_distribution<float> spot(0.7f, n - 0.2f);
    int hits = 0;
    for (int i = 0; i < 40; ++i) {
        const TPoint3D from{spot(rng), 5, spot(rng)};
        TPoint3D p1, n1, p2, n2;
        // The mesh matrix places the geometry that the ray meets, while the absolute matrix only
        // moves the resulting point. Hence the hit keeps the ray's x but has its z raised by 3.
        const bool h1 = plain.RayCastIntersect(from, {0, -1, 0}, meshMatrix, absolute, p1, n1);
        const bool h2 = fast.RayCastIntersect(from, {0, -1, 0}, meshMatrix, absolute, p2, n2);
        ASSERT_EQ(h1, h2) << i;
        if (!h1) continue;
        ++hits;
        ExpectPoint(p1, p2, 1e-4f);
        EXPECT_NEAR(p1.X, from.X, 1e-4f);
        EXPECT_NEAR(p1.Z, from.Z + 3, 1e-4f);
    }
    // Misses are skipped in the loop, so without this count two casts that never hit anything
    // would pass.
    EXPECT_GT(hits, 30);

    // From below, the one-sided triangles are not hit.
    TPoint3D p, nn;
    EXPECT_FALSE(plain.RayCastIntersect({3, -5, 3}, {0, 1, 0}, TMatrix3D::Identity(), TMatrix3D::Identity(), p, nn));
    // Without indices: false and zero outputs.
    TMeshDef noIndex(nullptr);
    noIndex.CreateVertexSource(FullFormat);
    noIndex.VertexSource()->SetLength(3);
    // Set to non-zero so that the check below proves the output is cleared on a miss, not just
    // left alone.
    p = {1, 1, 1};
    EXPECT_FALSE(noIndex.RayCastIntersect({0, 5, 0}, {0, -1, 0}, TMatrix3D::Identity(), TMatrix3D::Identity(), p, nn));
    EXPECT_EQ(p, (TPoint3D{0, 0, 0}));

    // After the vertices moved, an updated hierarchy hits the new geometry.
    for (int i = 0; i < fast.VertexSource()->Length(); ++i) {
        TPoint3D v = fast.VertexSource()->Vertices(i);
        v.Y += 10;
        fast.VertexSource()->SetVertices(i, v);
    }
    fast.UpdateBVH();
    // The ray goes exactly through a grid point shared by several triangles. Heights now lie
    // between 10 and 11, so a hit on the old positions, at most 1, would fail the check on p.Y.
    ASSERT_TRUE(fast.RayCastIntersect({4, 50, 4}, {0, -1, 0}, TMatrix3D::Identity(), TMatrix3D::Identity(), p, nn));
    EXPECT_GT(p.Y, 9.9f);
    fast.ReleaseBVH();
    EXPECT_EQ(fast.BVH(), nullptr);
}

TEST(MeshGeometry, SizesAreSixtyFourBit) {
    TMeshDef mesh(nullptr);
    Build(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    auto* child = new TMeshDef(&mesh);
    Build(*child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.AddMesh(child);
    // The qualified name calls the base class version, which leaves out the child. The full size
    // must exceed this plus the child's size, and this in turn covers at least the instance and
    // its two buffers.
    const std::int64_t own = mesh.TCustomMeshDef::GetSize();
    EXPECT_GT(mesh.GetSize(), own + child->GetSize());
    EXPECT_GE(own, mesh.InstanceSize() + static_cast<std::int64_t>(mesh.VertexSource()->Size() + mesh.IndexSource()->Size()));
}
