#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.BVH.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace BVHTestFile {

using namespace Tavolin;

namespace {

TPoint3D P(float x, float y, float z) { return TPoint3D{x, y, z}; }

TRaycastData Ray(const TPoint3D& Start, const TPoint3D& Dir) {
    TRaycastData R;
    R._Set(Start, Dir, 1000.0f);
    return R;
}

const TMatrix3D Identity = TMatrix3D::Identity();

// The nearest hit over all triangles in storage order, as the hierarchy
// defines it: the hit whose point is nearest to the ray's start, the first
// one winning a tie.
bool BruteForce(const TBVHGeometry& G, const TRaycastData& ARay, TRaycastResult& ARes, int& AIndex) {
    float Best = std::numeric_limits<float>::infinity();
    AIndex = -1;
    ARes = TRaycastResult{};
    for (int i = 0; i < G.NumTriangles; ++i) {
        TRaycastResult R;
        if (!G.Triangles[i].Raycast(ARay, &R)) continue;
        const float d = PointLength(R.Point - ARay.Start);
        if (Best > d) {
            Best = d;
            ARes = R;
            AIndex = i;
        }
    }
    return AIndex >= 0;
}

struct TMesh {
    std::vector<TPoint3D> Positions;
    std::vector<std::uint32_t> Indices;
};

// A random soup of small triangles in the cube [-10, 10]^3.
TMesh RandomSoup(std::mt19937& Rng, int ATriangles) {
    std::uniform_real_distribution<float> Centre(-10.0f, 10.0f), Offset(-1.5f, 1.5f);
    TMesh M;
    for (int t = 0; t < ATriangles; ++t) {
        const TPoint3D c = P(Centre(Rng), Centre(Rng), Centre(Rng));
        for (int k = 0; k < 3; ++k) {
            M.Indices.push_back(static_cast<std::uint32_t>(M.Positions.size()));
            M.Positions.push_back(c + P(Offset(Rng), Offset(Rng), Offset(Rng)));
        }
    }
    return M;
}

// A soup of long thin slivers and tiny triangles in the cube [-10, 10]^3:
// hard cases for a ray meeting a triangle near its edges.
TMesh SliverSoup(std::mt19937& Rng, int ATriangles) {
    std::uniform_real_distribution<float> Centre(-10.0f, 10.0f), Long(-4.0f, 4.0f), Thin(-0.002f, 0.002f);
    TMesh M;
    for (int t = 0; t < ATriangles; ++t) {
        const TPoint3D c = P(Centre(Rng), Centre(Rng), Centre(Rng));
        const TPoint3D Along = t % 2 ? P(Long(Rng), Long(Rng), Long(Rng)) : P(Thin(Rng), Thin(Rng), Thin(Rng));
        for (int k = 0; k < 3; ++k) {
            M.Indices.push_back(static_cast<std::uint32_t>(M.Positions.size()));
            M.Positions.push_back(c + Along * static_cast<float>(k) + P(Thin(Rng), Thin(Rng), Thin(Rng)));
        }
    }
    return M;
}

// The closed surface of an axis-aligned box with bounds that do not halve
// evenly in float, made of grid cells (two triangles each, shared vertices),
// facing outwards: many faces lie exactly on octant boundaries.
TMesh GridBox(int N) {
    const float Lo[3] = {0.1f, -0.3f, 0.2f}, Hi[3] = {0.7f, 1.0f, 0.9f};
    TMesh M;
    for (int Axis = 0; Axis < 3; ++Axis)
        for (int Side = 0; Side < 2; ++Side) {
            const int U = (Axis + 1) % 3, V = (Axis + 2) % 3;
            const std::uint32_t Base = static_cast<std::uint32_t>(M.Positions.size());
            for (int i = 0; i <= N; ++i)
                for (int j = 0; j <= N; ++j) {
                    float c[3];
                    c[Axis] = Side ? Hi[Axis] : Lo[Axis];
                    c[U] = i == N ? Hi[U] : Lo[U] + (Hi[U] - Lo[U]) * static_cast<float>(i) / static_cast<float>(N);
                    c[V] = j == N ? Hi[V] : Lo[V] + (Hi[V] - Lo[V]) * static_cast<float>(j) / static_cast<float>(N);
                    M.Positions.push_back(P(c[0], c[1], c[2]));
                }
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) {
                    const std::uint32_t a = Base + static_cast<std::uint32_t>(i * (N + 1) + j);
                    const std::uint32_t b = a + static_cast<std::uint32_t>(N + 1), c = a + 1, d = b + 1;
                    // Corners are taken in reverse index order; pick the
                    // winding so that the faces look outwards either way.
                    if (Side) {
                        M.Indices.insert(M.Indices.end(), {a, c, b, c, d, b});
                    } else {
                        M.Indices.insert(M.Indices.end(), {a, b, c, c, b, d});
                    }
                }
        }
    return M;
}

void ExpectSameHit(const TBVHGeometry& G, const TRaycastData& R, int& AHits) {
    TRaycastResult Want, Got;
    int Index;
    const bool WantHit = BruteForce(G, R, Want, Index);
    const bool GotHit = G.Raycast(R, Got);
    ASSERT_EQ(GotHit, WantHit) << "ray from " << R.Start.X << " " << R.Start.Y << " " << R.Start.Z << " along "
                               << R.Dir.X << " " << R.Dir.Y << " " << R.Dir.Z;
    if (!WantHit) return;
    ++AHits;
    EXPECT_TRUE(Got.Hit);
    EXPECT_EQ(Got.T, Want.T);
    EXPECT_EQ(Got.Point, Want.Point);
    EXPECT_EQ(Got.Normal, Want.Normal);
}

int CountNodes(const TBVHNode& N) {
    int Count = 1;
    for (const TBVHNode& C : N.Children) Count += CountNodes(C);
    return Count;
}

int MaxDepth(const TBVHNode& N) {
    int D = 0;
    for (const TBVHNode& C : N.Children) D = std::max(D, 1 + MaxDepth(C));
    return D;
}

}  // namespace

TEST(BVH, TriangleSoupFromIndices) {
    const std::vector<TPoint3D> V = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(5, 5, 5)};
    const std::vector<std::uint32_t> I = {0, 1, 2, 3, 0};  // two trailing indices
    const TBVHGeometry G(V, I, TMatrix3D::CreateTranslation(P(0, 0, 10)));
    ASSERT_EQ(G.NumTriangles, 1);
    ASSERT_EQ(G.Triangles.size(), 1u);
    EXPECT_EQ(G.Triangles[0].A, P(0, 1, 10));  // index 2
    EXPECT_EQ(G.Triangles[0].B, P(1, 0, 10));  // index 1
    EXPECT_EQ(G.Triangles[0].C, P(0, 0, 10));  // index 0
    EXPECT_EQ(G.Accelerator, nullptr);

    EXPECT_EQ(TBVHGeometry(V, std::vector<std::uint32_t>{0, 1}, Identity).NumTriangles, 0);
    EXPECT_THROW(TBVHGeometry(V, std::vector<std::uint32_t>{0, 1, 4}, Identity), Fw::EArgumentOutOfRangeException);
}

TEST(BVH, EmptyGeometry) {
    TBVHGeometry G(0);
    BuildBVH(&G);
    EXPECT_EQ(G.Accelerator, nullptr);
    TRaycastResult Res;
    Res.Hit = true;
    Res.T = 3;
    EXPECT_FALSE(G.Raycast(Ray(P(0, 0, 5), P(0, 0, -1)), Res));
    EXPECT_FALSE(Res.Hit);
    EXPECT_EQ(Res.T, 0.0f);
    const TBVHNode* Node = reinterpret_cast<const TBVHNode*>(&G);
    EXPECT_FALSE(G.IntersectsWith(TAABB::Create(100, 100, 100), Node));
    EXPECT_EQ(Node, nullptr);
    BuildBVH(nullptr);  // nothing happens
}

TEST(BVH, SingleTriangleHierarchy) {
    // A triangle from (0,0,0), (4,0,0), (0,4,0): its box is flat in z.
    const std::vector<TPoint3D> V = {P(0, 4, 0), P(4, 0, 0), P(0, 0, 0)};
    const std::vector<std::uint32_t> I = {0, 1, 2};
    TBVHGeometry G(V, I, Identity);
    BuildBVH(&G);
    ASSERT_NE(G.Accelerator, nullptr);
    const TBVHNode& Root = *G.Accelerator;
    EXPECT_EQ(Root.Bounds.Min, P(0, 0, 0));
    EXPECT_EQ(Root.Bounds.Max, P(4, 4, 0));
    ASSERT_EQ(Root.Children.size(), 8u);
    EXPECT_EQ(Root.NumTriangles, 0);
    EXPECT_TRUE(Root.Triangles.empty());
    EXPECT_EQ(MaxDepth(Root), 3);
    // Octant 0 is (-x, +y, -z): with a flat box every octant touches the
    // triangle's plane; the one at (+x, +y) only touches the hypotenuse.
    EXPECT_EQ(Root.Children[0].Bounds.Min, P(0, 2, 0));
    EXPECT_EQ(Root.Children[0].Bounds.Max, P(2, 4, 0));
    EXPECT_EQ(Root.Children[7].Bounds.Min, P(2, 0, 0));
    EXPECT_EQ(Root.Children[7].Bounds.Max, P(4, 2, 0));
    for (const TBVHNode& C : Root.Children) {
        EXPECT_EQ(C.Geometry, &G);
        EXPECT_EQ(C.NumTriangles, 0);
        EXPECT_EQ(C.Children.size(), 8u);  // every octant received the triangle and split
    }
    // Leaves three levels below the root hold the triangle only where they overlap it.
    const TBVHNode& Corner = Root.Children[1].Children[1];  // the (+x, +y) corner: no triangle, not split
    EXPECT_TRUE(Corner.Children.empty());
    EXPECT_EQ(Corner.NumTriangles, 0);
    const TBVHNode& Origin = Root.Children[4].Children[4].Children[4];
    EXPECT_EQ(Origin.NumTriangles, 1);
    EXPECT_EQ(Origin.Triangles, std::vector<std::int32_t>{0});

    // The ray cast equals the triangle's own.
    const TRaycastData R = Ray(P(1, 1, 5), P(0, 0, -1));
    TRaycastResult Want, Got;
    ASSERT_TRUE(G.Triangles[0].Raycast(R, &Want));
    ASSERT_TRUE(G.Raycast(R, Got));
    EXPECT_EQ(Got.T, Want.T);
    EXPECT_EQ(Got.Point, Want.Point);
    EXPECT_EQ(Got.Normal, Want.Normal);

    // A ray through the box but past the triangle: False, with the box hit kept.
    TRaycastData Past = Ray(P(3.5f, 3.5f, 5), P(0, 0, -1));
    Past.Normal = P(0, 1, 0);
    EXPECT_FALSE(G.Raycast(Past, Got));
    EXPECT_FALSE(Got.Hit);
    EXPECT_FLOAT_EQ(Got.T, 5.0f);
    EXPECT_EQ(Got.Point, P(3.5f, 3.5f, 0));
    EXPECT_EQ(Got.Normal, P(0, 1, 0));

    // Building again does nothing; freeing resets the variable and allows a rebuild.
    const TBVHNode* First = G.Accelerator;
    BuildBVH(&G);
    EXPECT_EQ(G.Accelerator, First);
    FreeBVH(G.Accelerator);
    EXPECT_EQ(G.Accelerator, nullptr);
    FreeBVH(G.Accelerator);
    BuildBVH(&G);
    ASSERT_NE(G.Accelerator, nullptr);
    EXPECT_TRUE(G.Raycast(R, Got));
}

TEST(BVH, TiesGoToTheFirstFound) {
    // Two triangles through (16, 16, 16), one flat and one tilted, inside one
    // leaf cell of a hierarchy spanned by two tiny triangles at (-100, ...)
    // and (100, ...): a ray down the z axis hits both at the same distance
    // (all products below are exact), and the one stored first wins.
    const TTriangle Flat = TTriangle::Create(P(12, 12, 16), P(20, 12, 16), P(16, 20, 16));
    const TTriangle Tilted = TTriangle::Create(P(12, 20, 12), P(16, 12, 20), P(20, 20, 12));
    const TTriangle Lo = TTriangle::Create(P(-100, -100, -100), P(-99, -100, -100), P(-100, -99, -100));
    const TTriangle Hi = TTriangle::Create(P(100, 100, 100), P(99, 100, 100), P(100, 99, 100));
    const TRaycastData R = Ray(P(16, 16, 48), P(0, 0, -1));
    for (int First = 0; First < 2; ++First) {
        std::vector<TPoint3D> V;
        std::vector<std::uint32_t> I;
        for (const TTriangle* T : {&Lo, First == 0 ? &Flat : &Tilted, First == 0 ? &Tilted : &Flat, &Hi})
            for (const TPoint3D* C : {&T->C, &T->B, &T->A}) {  // corners come back in reverse index order
                I.push_back(static_cast<std::uint32_t>(V.size()));
                V.push_back(*C);
            }
        TBVHGeometry G(V, I, Identity);
        BuildBVH(&G);
        TRaycastResult Res, Want;
        int Index;
        ASSERT_TRUE(BruteForce(G, R, Want, Index));
        ASSERT_TRUE(G.Raycast(R, Res));
        EXPECT_EQ(Index, 1);
        EXPECT_EQ(Res.T, 32.0f);
        EXPECT_EQ(Res.Point, P(16, 16, 16));
        EXPECT_EQ(Res.Normal, (First == 0 ? Flat : Tilted).ToPlane().Normal) << First;
        EXPECT_EQ(Res.Normal, Want.Normal);
        TRaycastResult Other;
        ASSERT_TRUE(G.Triangles[2].Raycast(R, &Other));
        EXPECT_EQ(Other.T, Res.T);  // a true tie
    }
}

TEST(BVH, AxisRaysOnTheUpperBoundsAreFound) {
    // A floor quad from (-1, -1) to (1, 1) at z = 0, facing +z, picked by rays
    // straight down: rays through its far edges and corners lie in the planes
    // x = Max.x or y = Max.y of the root box, parallel to them.
    const std::vector<TPoint3D> V = {P(-1, -1, 0), P(1, -1, 0), P(1, 1, 0), P(-1, 1, 0)};
    const std::vector<std::uint32_t> I = {2, 1, 0, 3, 2, 0};  // corners come back reversed: (0, 1, 2), (0, 2, 3)
    TBVHGeometry G(V, I, Identity);
    BuildBVH(&G);
    int Hits = 0;
    for (float x : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f})
        for (float y : {-1.0f, 0.0f, 1.0f}) {
            ExpectSameHit(G, Ray(P(x, y, 5), P(0, 0, -1)), Hits);
            ExpectSameHit(G, Ray(P(y, x, 5), P(0, 0, -1)), Hits);
        }
    EXPECT_EQ(Hits, 30);
}

TEST(BVH, FaceOnAnUnevenBoundIsFound) {
    // The box from x = 0.1 to 0.7: in float, centre plus half size falls short
    // of 0.7, so octant boxes built from the centre would not reach the face
    // x = 0.7, and the triangle lying in it would be lost.
    const float Lo = 0.1f, Hi = 0.7f;
    const float Half = std::fabs(Hi - Lo) / 2.0f;
    ASSERT_LT((Lo + Half) + Half, Hi);
    const std::vector<TPoint3D> V = {P(Lo, 0.1f, 0.1f), P(Lo, 0.5f, 0.1f), P(Lo, 0.1f, 0.5f),
                                     P(Hi, 0.1f, 0.1f), P(Hi, 0.1f, 0.5f), P(Hi, 0.5f, 0.1f)};
    const std::vector<std::uint32_t> I = {0, 1, 2, 3, 4, 5};
    TBVHGeometry G(V, I, Identity);
    BuildBVH(&G);
    const TRaycastData R = Ray(P(2, 0.2f, 0.2f), P(-1, 0, 0));
    TRaycastResult Want, Got;
    int Index;
    ASSERT_TRUE(BruteForce(G, R, Want, Index));
    EXPECT_EQ(Index, 1);
    ASSERT_TRUE(G.Raycast(R, Got));
    EXPECT_EQ(Got.Point, Want.Point);
    const TBVHNode* Node;
    EXPECT_TRUE(G.IntersectsWith(TAABB::FromMinMax(P(0.69f, 0.15f, 0.15f), P(0.8f, 0.2f, 0.2f)), Node));
}

TEST(BVH, BoxQueries) {
    std::mt19937 Rng(7);
    const TMesh M = RandomSoup(Rng, 300);
    TBVHGeometry G(M.Positions, M.Indices, Identity);
    TBVHGeometry Flat(M.Positions, M.Indices, Identity);  // no hierarchy: a plain scan
    BuildBVH(&G);
    ASSERT_NE(G.Accelerator, nullptr);
    EXPECT_LE(CountNodes(*G.Accelerator), 1 + 8 + 64 + 512);

    std::uniform_real_distribution<float> C(-12.0f, 12.0f), S(0.01f, 2.0f);
    int Found = 0;
    for (int k = 0; k < 400; ++k) {
        const TPoint3D c = P(C(Rng), C(Rng), C(Rng));
        const float s = S(Rng);
        const TAABB Box = TAABB::FromMinMax(c - P(s, s, s), c + P(s, s, s));
        bool Want = false;
        for (const TTriangle& T : G.Triangles) Want = Want || T.IntersectsWith(Box);
        const TBVHNode* Node = nullptr;
        const bool Got = G.IntersectsWith(Box, Node);
        ASSERT_EQ(Got, Want) << k;
        EXPECT_EQ(Flat.IntersectsWith(Box), Want);
        if (Got) {
            ++Found;
            ASSERT_NE(Node, nullptr);
            EXPECT_TRUE(Node->Children.empty());
            bool Holds = false;
            for (std::int32_t i : Node->Triangles) Holds = Holds || G.Triangles[i].IntersectsWith(Box);
            EXPECT_TRUE(Holds);
        } else {
            EXPECT_EQ(Node, nullptr);
        }
    }
    EXPECT_GT(Found, 20);

    // The node-level query descends into the first overlapping child.
    const TBVHNode* Deepest;
    const TAABB Whole = G.Accelerator->Bounds;
    EXPECT_TRUE(G.Accelerator->IntersectsWith(Whole, Deepest));
    const TBVHNode* Expected = G.Accelerator;
    while (!Expected->Children.empty()) Expected = &Expected->Children[0];
    EXPECT_EQ(Deepest, Expected);
    EXPECT_FALSE(G.Accelerator->IntersectsWith(TAABB::FromMinMax(P(50, 50, 50), P(51, 51, 51)), Deepest));
    EXPECT_EQ(Deepest, nullptr);
    EXPECT_TRUE(G.Accelerator->IntersectsWith(Whole));
}

TEST(BVH, RaycastsAgreeWithBruteForce) {
    std::mt19937 Rng(20240613);
    std::uniform_real_distribution<float> Far(-25.0f, 25.0f), Inside(-9.0f, 9.0f), Unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> Axis(0, 5);
    int Hits = 0, Rays = 0;
    std::uniform_real_distribution<float> Weight(0.0f, 1.0f);
    for (int Mesh = 0; Mesh < 8; ++Mesh) {
        const TMesh M = Mesh < 4    ? RandomSoup(Rng, 200 + 400 * Mesh)
                        : Mesh < 6 ? GridBox(Mesh == 4 ? 7 : 12)
                                    : SliverSoup(Rng, Mesh == 6 ? 300 : 1500);
        TBVHGeometry G(M.Positions, M.Indices, Identity);
        BuildBVH(&G);
        ASSERT_NE(G.Accelerator, nullptr);
        const float Scale = Mesh == 4 || Mesh == 5 ? 0.06f : 1.0f;
        const TPoint3D Centre = Mesh == 4 || Mesh == 5 ? P(0.4f, 0.35f, 0.55f) : P(0, 0, 0);
        std::uniform_int_distribution<int> Pick(0, G.NumTriangles - 1);
        for (int k = 0; k < 400; ++k) {
            TPoint3D Start, Target;
            if (k % 3 == 0) {  // from inside the mesh's space
                Start = Centre + P(Inside(Rng), Inside(Rng), Inside(Rng)) * Scale;
            } else {
                Start = Centre + P(Far(Rng), Far(Rng), Far(Rng)) * Scale;
            }
            Target = Centre + P(Inside(Rng), Inside(Rng), Inside(Rng)) * Scale;
            if (k % 4 == 1) {
                // At a corner or on an edge of some triangle.
                const TTriangle& T = G.Triangles[static_cast<std::size_t>(Pick(Rng))];
                const float w = k % 8 == 1 ? 0.0f : Weight(Rng);
                Target = k % 3 == 1 ? T.A * w + T.B * (1.0f - w) : T.C * w + T.A * (1.0f - w);
            }
            TPoint3D Dir = PointNormalize(Target - Start);
            if (k % 5 == 0) {  // along an axis: zero direction components
                const int a = Axis(Rng);
                Dir = P(0, 0, 0);
                Dir[static_cast<std::size_t>(a % 3)] = a < 3 ? 1.0f : -1.0f;
            } else if (k % 7 == 0) {
                Dir = Dir * 3.5f;  // distances in units of a longer direction
            }
            ++Rays;
            ExpectSameHit(G, Ray(Start, Dir), Hits);
            if (HasFatalFailure()) return;
        }
    }
    // Enough of the rays hit for the comparison to mean something.
    EXPECT_GT(Hits, Rays / 4);
}

TEST(BVH, MovedGeometryKeepsItsHierarchy) {
    std::mt19937 Rng(3);
    const TMesh M = RandomSoup(Rng, 50);
    TBVHGeometry A(M.Positions, M.Indices, Identity);
    BuildBVH(&A);
    TBVHGeometry B(std::move(A));
    EXPECT_EQ(A.Accelerator, nullptr);
    ASSERT_NE(B.Accelerator, nullptr);
    EXPECT_EQ(B.Accelerator->Children[0].Geometry, &B);
    int Hits = 0;
    for (int k = 0; k < 50; ++k)
        ExpectSameHit(B, Ray(P(0, 0, 30), PointNormalize(B.Triangles[k].Center() - P(0, 0, 30))), Hits);
    EXPECT_GT(Hits, 10);
}

}  // namespace BVHTestFile
