#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Triangles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace TrianglesTestFile {

using namespace Tavolin;

namespace {

TPoint3D P(float x, float y, float z) { return TPoint3D{x, y, z}; }

TRaycastData Ray(const TPoint3D& Start, const TPoint3D& Dir) {
    TRaycastData R;
    R._Set(Start, Dir, 0.0f);
    return R;
}

void ExpectNear(const TPoint3D& Got, const TPoint3D& Want, float Tol = 1e-5f) {
    EXPECT_NEAR(Got.X, Want.X, Tol);
    EXPECT_NEAR(Got.Y, Want.Y, Tol);
    EXPECT_NEAR(Got.Z, Want.Z, Tol);
}

// The unit right triangle in the z = 0 plane, facing +z.
const TTriangle Unit = TTriangle::Create(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0));

}  // namespace

TEST(Triangle, RecordQueries) {
    EXPECT_TRUE(Unit.Contains(P(0, 0, 0)));        // a corner
    EXPECT_TRUE(Unit.Contains(P(0.5f, 0.5f, 0)));  // on an edge
    EXPECT_TRUE(Unit.Contains(P(0.2f, 0.2f, 5)));  // above, inside the prism
    EXPECT_FALSE(Unit.Contains(P(0.6f, 0.6f, 0)));
    EXPECT_FALSE(Unit.Contains(P(-0.1f, 0.2f, 0)));
    // On the line through an edge but outside the triangle: the corner-pair
    // normal of that edge vanishes, which alone must not let the point in.
    for (const TPoint3D& Q : {P(-1, 2, 0), P(2, -1, 0), P(-1, 2, 3), P(3, 0, 0), P(0, -2, 0)})
        EXPECT_FALSE(Unit.Contains(Q)) << Q.X << " " << Q.Y << " " << Q.Z;

    const TPlane Pl = Unit.ToPlane();
    EXPECT_EQ(Pl.Normal, P(0, 0, 1));
    EXPECT_EQ(Pl.Distance, 0.0f);
    EXPECT_FLOAT_EQ(TTriangle::Create(P(0, 0, 2), P(1, 0, 2), P(0, 1, 2)).ToPlane().Distance, 2.0f);
    const TAABB Box = TTriangle::Create(P(1, -2, 3), P(-1, 5, 0), P(2, 0, -4)).ToAABB();
    EXPECT_EQ(Box.Min, P(-1, -2, -4));
    EXPECT_EQ(Box.Max, P(2, 5, 3));

    const TLine L = Unit.GetLine(1, true);
    EXPECT_EQ(L.Start, Unit.C);
    EXPECT_EQ(L.Stop, Unit.B);
    EXPECT_EQ(Unit.GetLine(2, false).Start, Unit.C);
    EXPECT_EQ(Unit.GetLine(3, false).Start, P(0, 0, 0));
    EXPECT_EQ(Unit.GetLine(3, false).Stop, P(0, 0, 0));

    EXPECT_EQ(TTriangle::Create(P(0, 0, 0), P(3, 0, 0), P(0, 3, 0)).Center(), P(1, 1, 0));
    ExpectNear(Unit.Barycentric(Unit.A), P(1, 0, 0));
    ExpectNear(Unit.Barycentric(Unit.C), P(0, 0, 1));
    ExpectNear(Unit.Barycentric(Unit.Center()), P(1.0f / 3, 1.0f / 3, 1.0f / 3));
    const TPoint3D Out = Unit.Barycentric(P(1, 1, 0));
    EXPECT_LT(Out.X, 0.0f);

    TTriangle T = Unit;
    EXPECT_EQ(T.Points(1), Unit.B);
    EXPECT_EQ(T.Values(3), 1.0f);
    T.Values(8) = 4.0f;
    EXPECT_EQ(T.C, P(0, 1, 4));
    EXPECT_THROW(T.Points(3), Fw::EAssertionFailed);
}

TEST(Triangle, Transform) {
    TTriangle T = Unit;
    TMat3 Rot;
    Rot._Set(P(0, 0, 1), 1.5707964f);  // 90 degrees about z
    T.Transform(P(10, 0, 0), Rot);      // rotation first, then the offset
    ExpectNear(T.A, P(10, 0, 0));
    ExpectNear(T.B, P(10, 1, 0));
    ExpectNear(T.C, P(9, 0, 0));
    TTriangle S = Unit;
    S.Transform(TMatrix3D::CreateScaling(P(2, 3, 4)));
    EXPECT_EQ(S.B, P(2, 0, 0));
    EXPECT_EQ(S.C, P(0, 3, 0));
}

TEST(Triangle, ClosestPoint) {
    struct Case {
        TPoint3D p, want;
    };
    const Case Cases[] = {
        {P(0.2f, 0.3f, 5), P(0.2f, 0.3f, 0)},  // above the interior: its projection
        {P(-1, 3, 0), P(0, 1, 0)},             // corner C
        {P(-1, -1, 2), P(0, 0, 0)},            // corner A
        {P(2, -1, 0), P(1, 0, 0)},             // corner B, the nearest point of two edges
        {P(3, 0.5f, -1), P(1, 0, 0)},
        {P(3, -1, 0), P(1, 0, 0)},             // corner B, beyond the far end of CA's region
        {P(0.5f, -2, 0), P(0.5f, 0, 0)},       // edge AB
        {P(1, 1, 0), P(0.5f, 0.5f, 0)},        // edge BC
        {P(-3, 0.5f, 1), P(0, 0.5f, 0)},       // edge CA
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.p.X << " " << c.p.Y << " " << c.p.Z);
        ExpectNear(Unit.ClosestPoint(c.p), c.want);
        ExpectNear(Unit.ClosestPoint2(c.p), c.want);
    }
}

TEST(Triangle, ClosestPointMethodsAgreeOnRandomPoints) {
    std::mt19937 Rng(1234);
    std::uniform_real_distribution<float> U(-3.0f, 3.0f);
    for (int k = 0; k < 300; ++k) {
        const TTriangle T = TTriangle::Create(P(U(Rng), U(Rng), U(Rng)), P(U(Rng), U(Rng), U(Rng)),
                                              P(U(Rng), U(Rng), U(Rng)));
        if (PointLength(PointCross(T.B - T.A, T.C - T.A)) < 0.5f) continue;  // skip slivers
        const TPoint3D p = P(U(Rng) * 2, U(Rng) * 2, U(Rng) * 2);
        const TPoint3D a = T.ClosestPoint(p), b = T.ClosestPoint2(p);
        // Both are the nearest point; compare the distances they reach.
        EXPECT_NEAR(PointLength(a - p), PointLength(b - p), 1e-3f) << k;
    }
}

TEST(Triangle, RaycastTable) {
    struct Case {
        TPoint3D Start, Dir;
        float Want;
    };
    const Case Cases[] = {
        {P(0.2f, 0.2f, 1), P(0, 0, -1), 1.0f},
        {P(0.2f, 0.2f, 4), P(0, 0, -2), 2.0f},
        {P(0.2f, 0.2f, -1), P(0, 0, 1), -1.0f},   // from behind: one-sided
        {P(0.8f, 0.8f, 1), P(0, 0, -1), -1.0f},   // beside the hypotenuse
        {P(0, 0, 1), P(0, 0, -1), 1.0f},          // through corner A
        {P(0.5f, 0.5f, 1), P(0, 0, -1), 1.0f},    // on the hypotenuse
        {P(0.2f, 0.2f, 1), P(1, 0, 0), -1.0f},    // parallel to the plane
        {P(0.2f, 0.2f, 1), P(0, 0, 1), -1.0f},    // away from the plane
        {P(-0.75f, 0.25f, 1), P(1, 0, -1), 1.0f},  // slanted
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.Start.X << " " << c.Start.Y << " " << c.Start.Z);
        EXPECT_NEAR(Unit.Raycast(Ray(c.Start, c.Dir)), c.Want, 1e-6f);
        TRaycastResult Res;
        Res.T = 99;
        const bool Hit = Unit.Raycast(Ray(c.Start, c.Dir), &Res);
        EXPECT_EQ(Hit, c.Want >= 0);
        EXPECT_EQ(Res.Hit, Hit);
        if (Hit) {
            EXPECT_NEAR(Res.T, c.Want, 1e-6f);
            EXPECT_EQ(Res.Normal, P(0, 0, 1));
            EXPECT_NEAR(Res.Point.Z, 0.0f, 1e-6f);
        } else {
            EXPECT_EQ(Res.T, 0.0f);  // cleared
        }
    }
    // A degenerate triangle never hits.
    const TTriangle Flat = TTriangle::Create(P(0, 0, 0), P(1, 1, 0), P(2, 2, 0));
    EXPECT_EQ(Flat.Raycast(Ray(P(1, 1, 1), P(0, 0, -1))), -1.0f);
    // A sliver whose plane is still defined but whose short edge squares to 0
    // in float: its weights cannot be computed, so it counts as degenerate,
    // and a ray through its plane far away from it is no hit.
    const TTriangle Sliver = TTriangle::Create(P(0, 0, 0), P(1, 0, 0), P(1, 1e-30f, 0));
    ASSERT_EQ(Sliver.ToPlane().Normal, P(0, 0, 1));
    for (const TPoint3D& Start : {P(50, 50, 1), P(0.5f, 0, 1)}) {
        EXPECT_EQ(Sliver.Raycast(Ray(Start, P(0, 0, -1))), -1.0f) << Start.X;
        TRaycastResult Res;
        EXPECT_FALSE(Sliver.Raycast(Ray(Start, P(0, 0, -1)), &Res)) << Start.X;
        EXPECT_FALSE(Res.Hit);
    }
}

TEST(Triangle, SeparatingAxisAgainstBoxes) {
    const TAABB Box = TAABB::Create(2, 2, 2);
    struct Case {
        TTriangle T;
        bool Want;
        const char* What;
    };
    const Case Cases[] = {
        {TTriangle::Create(P(-1, -1, 1), P(1, -1, 1), P(-1, 1, 1)), true, "in a face"},
        {TTriangle::Create(P(-0.5f, -0.5f, 0), P(0.5f, -0.5f, 0), P(0, 0.5f, 0)), true, "inside"},
        {TTriangle::Create(P(-5, -5, 0), P(5, -5, 0), P(0, 5, 0)), true, "piercing, no corner inside"},
        {TTriangle::Create(P(1.2f, 1.2f, -3), P(1.2f, 1.2f, 3), P(3, -1, 0)), false, "outside, beside an edge"},
        {TTriangle::Create(P(1.5f, 0, 0), P(0, 1.5f, 0), P(0, 0, 1.5f)), true, "cutting a corner region"},
        {TTriangle::Create(P(2.5f, 0, 0), P(0, 2.5f, 0), P(0, 0, 2.5f)), true, "cutting a corner"},
        {TTriangle::Create(P(0.5f, 1.7f, 0), P(1.7f, 0.5f, 0), P(1.1f, 1.1f, 0.5f)), false,
         "in the bounding sphere, outside"},
        {TTriangle::Create(P(1, 1, 1), P(3, 1, 1), P(1, 3, 1)), true, "touching a corner"},
    };
    for (const Case& c : Cases) EXPECT_EQ(c.T.IntersectsWith(Box), c.Want) << c.What;

    // The same box turned 45 degrees about z reaches sqrt(2) along x.
    const float h = 0.70710677f;
    const TOBB Obb = TOBB::Create(P(1, 1, 1), P(0, 0, 0), TMat3::Create(h, h, 0, -h, h, 0, 0, 0, 1));
    const TTriangle Near = TTriangle::Create(P(1.3f, -1, -1), P(1.3f, 1, -1), P(1.3f, 0, 1));
    const TTriangle Far = TTriangle::Create(P(1.5f, -1, -1), P(1.5f, 1, -1), P(1.5f, 0, 1));
    EXPECT_TRUE(Near.IntersectsWith(Obb));
    EXPECT_FALSE(Far.IntersectsWith(Obb));
    EXPECT_FALSE(Near.IntersectsWith(TAABB::Create(2, 2, 2)));
}

TEST(Triangle, SeparatingAxisBetweenTriangles) {
    const TTriangle T1 = Unit;
    struct Case {
        TTriangle T2;
        bool Want;
        const char* What;
    };
    const Case Cases[] = {
        {TTriangle::Create(P(0, 0, 0), P(-1, 0, 0), P(0, -1, 0)), true, "coplanar, common vertex"},
        {TTriangle::Create(P(0.2f, 0.2f, -1), P(0.2f, 0.2f, 1), P(-1, -1, 0)), true, "crossing"},
        {TTriangle::Create(P(0, 0, 1), P(1, 0, 1), P(0, 1, 1)), false, "parallel planes"},
        {TTriangle::Create(P(2, 2, -1), P(2, 2, 1), P(3, 0, 0)), false, "apart"},
        {TTriangle::Create(P(0.9f, 0.9f, 0), P(2, 0.9f, 0), P(0.9f, 2, 0)), false, "coplanar, apart"},
        {TTriangle::Create(P(2, 0, 0), P(3, 0, 0), P(2, 1, 0)), false, "coplanar, apart along x"},
        {TTriangle::Create(P(0.4f, 0.4f, 0), P(2, 0.4f, 0), P(0.4f, 2, 0)), true, "coplanar, overlapping"},
        {TTriangle::Create(P(0.1f, 0.1f, 0), P(0.3f, 0.1f, 0), P(0.1f, 0.3f, 0)), true, "coplanar, inside"},
    };
    for (const Case& c : Cases) {
        EXPECT_EQ(T1.IntersectsWith(c.T2), c.Want) << c.What;
        EXPECT_EQ(T1.IntersectsWithRobust(c.T2), c.Want) << c.What << " (robust)";
        EXPECT_EQ(c.T2.IntersectsWith(T1), c.Want) << c.What << " (swapped)";
    }

    // Parallel edges: the cross product vanishes and an in-plane axis is used.
    const TPoint3D Axis = TTriangle::SatCrossEdge(P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0));
    EXPECT_EQ(PointCross(Axis, P(0, 1, 0)), P(0, 0, 0));
    EXPECT_NE(Axis, P(0, 0, 0));
    EXPECT_EQ(TTriangle::SatCrossEdge(P(0, 0, 0), P(1, 0, 0), P(2, 0, 0), P(3, 0, 0)), P(0, 0, 0));  // collinear
    EXPECT_EQ(TTriangle::SatCrossEdge(P(0, 0, 0), P(1, 0, 0), P(0, 0, 0), P(0, 1, 0)), P(0, 0, 1));
}

TEST(Triangle, EdgeCrossings) {
    // A box straddling the unit triangle's plane: the four vertical box edges
    // inside the plane's reach cross it; none of the triangle's edges reaches
    // into the box from outside.
    const TMat3 I = TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1);
    const TOBB Box = TOBB::Create(P(0.1f, 0.1f, 0.5f), P(0.3f, 0.3f, 0), I);
    std::vector<TRaycastResult> Res;
    EXPECT_TRUE(Unit.Raycast(Box, Res));
    ASSERT_EQ(Res.size(), 4u);
    for (const TRaycastResult& R : Res) {
        EXPECT_TRUE(R.Hit);
        EXPECT_NEAR(R.Point.Z, 0.0f, 1e-6f);
    }
    // A box around corner A: edge AB leaves it, edge CA enters it, and its
    // four edges along z cross the triangle's plane (the plane, not the
    // triangle, is tested).
    const TOBB AtA = TOBB::Create(P(0.1f, 0.1f, 0.1f), P(0, 0, 0), I);
    EXPECT_TRUE(Unit.Raycast(AtA, Res));
    ASSERT_EQ(Res.size(), 6u);
    ExpectNear(Res[0].Point, P(0.1f, 0, 0));
    ExpectNear(Res[1].Point, P(0, 0.1f, 0));
    const TOBB FarAway = TOBB::Create(P(0.1f, 0.1f, 0.1f), P(5, 5, 5), I);
    EXPECT_FALSE(Unit.Raycast(FarAway, Res));
    EXPECT_TRUE(Res.empty());

    // A triangle standing through the unit one: one of its edges crosses it.
    const TTriangle Standing = TTriangle::Create(P(0.2f, 0.2f, 1), P(0.2f, 0.2f, -1), P(0.3f, 0.25f, 1));
    EXPECT_TRUE(Unit.Raycast(Standing, Res));
    ASSERT_EQ(Res.size(), 2u);
    EXPECT_NEAR(Res[0].Point.X, 0.2f, 1e-6f);
    EXPECT_NEAR(Res[0].Point.Z, 0.0f, 1e-6f);
    EXPECT_FALSE(Unit.Raycast(TTriangle::Create(P(5, 5, 1), P(5, 5, -1), P(6, 5, 0)), Res));
    EXPECT_TRUE(Res.empty());
}

TEST(Triangle, FreeRoutines) {
    EXPECT_TRUE(ApproxEqual(1e-8f, 0.0f));
    EXPECT_FALSE(ApproxEqual(2e-8f, 0.0f));
    EXPECT_TRUE(ApproxEqual(1e9f, 1e9f));
    EXPECT_FALSE(ApproxEqual(1e9f, 1.000000064e9f));
    EXPECT_EQ(PointProject(P(3, 4, 0), P(2, 0, 0)), P(3, 0, 0));
    const TInterval I = AABBInterval(TAABB::Create(2, 2, 2), P(1, 1, 0));
    EXPECT_EQ(I.Min, -2.0f);
    EXPECT_EQ(I.Max, 2.0f);
    const TInterval T = TriangleInterval(Unit, P(1, 2, 0));
    EXPECT_EQ(T.Min, 0.0f);
    EXPECT_EQ(T.Max, 2.0f);
    EXPECT_TRUE(OverlapOnAxis(Unit, Unit, P(0, 0, 0)));  // a zero axis never separates
}

}  // namespace TrianglesTestFile
