#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Geometry.h"
#include "lib/utils/Tavolin.Utils.Triangles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace GeometryTestFile {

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

TMat3 Identity3() { return TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1); }

}  // namespace

TEST(AABB, ConstructionAndMeasures) {
    const TAABB B = TAABB::Create(2, 4, 6);
    EXPECT_EQ(B.Min, P(-1, -2, -3));
    EXPECT_EQ(B.Max, P(1, 2, 3));
    EXPECT_EQ(B.GetSize(), P(2, 4, 6));
    EXPECT_EQ(B.GetExtent(), P(1, 2, 3));
    EXPECT_EQ(B.GetPosition(), P(0, 0, 0));
    EXPECT_FLOAT_EQ(B.SurfaceArea(), 88.0f);

    const TAABB O = TAABB::CreateFromOrigin(P(1, 1, 1), P(2, 2, 2), P(0, 0, 1));
    EXPECT_EQ(O.Min, P(1, 1, 2));
    EXPECT_EQ(O.Max, P(3, 3, 4));
    const TAABB F = TAABB::FromBoundingBox(Fw::TBoundingBox::Create(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(F.Min, P(1, 2, 3));
    EXPECT_EQ(F.Max, P(4, 5, 6));
    EXPECT_EQ(B.Combine(O).Max, P(3, 3, 4));
    EXPECT_EQ(B.Inflate(1).Min, P(-2, -3, -4));
    EXPECT_EQ(B.Min, P(-1, -2, -3));  // Inflate leaves the box as it was

    // An inverted box keeps its corners; its size is made absolute but its
    // surface area is not.
    const TAABB Inv = TAABB::FromMinMax(P(0, 0, 0), P(-1, 1, 1));
    EXPECT_EQ(Inv.GetSize(), P(1, 1, 1));
    EXPECT_FLOAT_EQ(Inv.SurfaceArea(), -2.0f);
}

TEST(AABB, ContainmentOverlapAndSupportPoints) {
    const TAABB B = TAABB::Create(2, 2, 2);
    EXPECT_TRUE(B.Contains(P(1, 0, 0)));  // on a face
    EXPECT_TRUE(B.Contains(P(1, 1, 1)));
    EXPECT_FALSE(B.Contains(P(1.0001f, 0, 0)));
    EXPECT_TRUE(B.Contains(TAABB::Create(2, 2, 2)));
    EXPECT_FALSE(B.Contains(TAABB::Create(2, 2, 2.5f)));

    EXPECT_TRUE(B.Overlaps(TAABB::FromMinMax(P(1, -1, -1), P(3, 1, 1))));  // sharing a face
    EXPECT_FALSE(B.Overlaps(TAABB::FromMinMax(P(1.01f, -1, -1), P(3, 1, 1))));
    EXPECT_FALSE(B.Overlaps(TAABB::FromMinMax(P(0, 0, 2), P(1, 1, 3))));

    EXPECT_EQ(B.GetVertexP(P(1, -1, 0)), P(1, -1, 1));
    EXPECT_EQ(B.GetVertexN(P(1, -1, 0)), P(-1, 1, -1));

    TPoint3D Pt;
    float D;
    B.GetClosestPointAndDistance(P(0.5f, 0, 0), Pt, D);  // the centre is nearer than any corner
    EXPECT_EQ(Pt, P(0, 0, 0));
    EXPECT_FLOAT_EQ(D, 0.5f);
    B.GetClosestPointAndDistance(P(5, 5, 5), Pt, D);
    EXPECT_EQ(Pt, P(1, 1, 1));
    B.GetFarestPointAndDistance(P(5, 5, 5), Pt, D);
    EXPECT_EQ(Pt, P(-1, -1, -1));
    B.GetFarestPointAndDistance(P(0, 0, 0), Pt, D);  // all corners tie: the first one
    EXPECT_EQ(Pt, P(-1, -1, -1));
}

TEST(AABB, CornersPlanesAndTransforms) {
    const TAABB B = TAABB::FromMinMax(P(0, 0, 0), P(1, 2, 3));
    TCornerArray C;
    B.GetCorners(C);
    EXPECT_EQ(C[0], P(0, 0, 0));
    EXPECT_EQ(C[3], P(1, 2, 0));
    EXPECT_EQ(C[5], P(1, 0, 3));
    EXPECT_EQ(C[6], P(0, 2, 3));

    // Faces z = Min.z, z = Max.z, y = Min.y, y = Max.y, x = Max.x, x = Min.x;
    // each plane holds the centre of its face and has a unit normal along its axis.
    std::vector<TVector3D> Planes;
    B.GetPlanes(Planes);
    ASSERT_EQ(Planes.size(), 6u);
    const TPoint3D FaceCentres[6] = {P(0.5f, 1, 0), P(0.5f, 1, 3), P(0.5f, 0, 1.5f),
                                     P(0.5f, 2, 1.5f), P(1, 1, 1.5f), P(0, 1, 1.5f)};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(PointDot(Planes[i].XYZ(), FaceCentres[i]) + Planes[i].W, 0.0f, 1e-6f) << i;
        EXPECT_NEAR(PointLength(Planes[i].XYZ()), 1.0f, 1e-6f) << i;
    }
    ExpectNear(Planes[0].XYZ(), P(0, 0, -1));
    ExpectNear(Planes[5].XYZ(), P(-1, 0, 0));
    EXPECT_EQ(Planes[5].W, 0.0f);

    TAABB M = B;
    M.Transform(P(1, 1, 1), TMat3::Create(0, 1, 0, -1, 0, 0, 0, 0, 1));  // the rotation is ignored
    EXPECT_EQ(M.Min, P(1, 1, 1));
    EXPECT_EQ(M.Max, P(2, 3, 4));
    TAABB S = B;
    S.Transform(TMatrix3D::CreateScaling(P(-1, 1, 1)));  // not re-sorted
    EXPECT_EQ(S.Min, P(0, 0, 0));
    EXPECT_EQ(S.Max, P(-1, 2, 3));
}

TEST(AABB, RaycastTable) {
    const TAABB B = TAABB::Create(2, 2, 2);
    struct Case {
        TPoint3D Start, Dir;
        float Want;
    };
    const Case Cases[] = {
        {P(-5, 0, 0), P(1, 0, 0), 4.0f},        // zero y and z direction components
        {P(-5, 0, 0), P(2, 0, 0), 2.0f},        // distance in units of the direction's length
        {P(0, 0, 0), P(1, 0, 0), 1.0f},         // starting inside: the exit distance
        {P(0.5f, 0, 0), P(-1, 0, 0), 1.5f},
        {P(-5, 0, 0), P(-1, 0, 0), -1.0f},      // pointing away
        {P(-5, 2, 0), P(1, 0, 0), -1.0f},       // passing beside
        {P(-5, -5, -5), P(1, 1, 1), 4.0f},
        {P(-5, 0.5f, 0), P(1, 0.1f, 0), 4.0f},
        {P(0, 5, 0), P(0, -1, 0), 4.0f},
        {P(0, 0, -3), P(0, 0, 1), 2.0f},
        {P(-1, 5, 0), P(0, -1, 0), 4.0f},       // grazing the face x = Min.x
    };
    for (const Case& c : Cases) EXPECT_NEAR(B.Raycast(Ray(c.Start, c.Dir)), c.Want, 1e-5f) << c.Start.X;

    // A ray parallel to a pair of faces runs inside that slab for its whole
    // length when it starts within it, on the upper face as on the lower one,
    // and never enters it when it starts outside.
    const TAABB Tall = TAABB::FromMinMax(P(0, 0, -100), P(1, 1, 0));
    const Case Parallel[] = {
        {P(1, 0.5f, 50), P(0, 0, -1), 50.0f},          // on the face x = Max.x
        {P(0, 0.5f, 50), P(0, 0, -1), 50.0f},          // on the face x = Min.x
        {P(1, 1, 50), P(0, 0, -1), 50.0f},             // along the edge at Max.x, Max.y
        {P(0.999999f, 0.5f, 50), P(0, 0, -1), 50.0f},  // just inside the upper face, hit far away
        {P(1.000001f, 0.5f, 50), P(0, 0, -1), -1.0f},  // just outside
        {P(-0.5f, 0.5f, 50), P(0, 0, -1), -1.0f},
        {P(1, 0.5f, -50), P(0, 0, -1), 50.0f},         // starting inside on the face: the exit
        {P(-5, 1, -50), P(1, 0, 0), 5.0f},             // along x on the face y = Max.y
    };
    for (const Case& c : Parallel)
        EXPECT_NEAR(Tall.Raycast(Ray(c.Start, c.Dir)), c.Want, 1e-5f) << c.Start.X << " " << c.Start.Y;
    // An inverted box is the same slab either way round.
    EXPECT_NEAR(TAABB::FromMinMax(P(1, 1, 0), P(0, 0, -100)).Raycast(Ray(P(1, 0.5f, 50), P(0, 0, -1))), 50.0f, 1e-5f);
    EXPECT_TRUE(TLine::Create(P(1, 0.5f, 50), P(1, 0.5f, -1)).AABBLinetest(Tall));

    TRaycastData R = Ray(P(-5, 0, 0), P(1, 0, 0));
    R.Normal = P(0, 7, 0);
    TRaycastResult Res;
    ASSERT_TRUE(B.Raycast(R, Res));
    EXPECT_TRUE(Res.Hit);
    EXPECT_FLOAT_EQ(Res.T, 4.0f);
    EXPECT_EQ(Res.Point, P(-1, 0, 0));
    EXPECT_EQ(Res.Normal, P(0, 7, 0));  // the ray's own normal
    R.Dir = P(-1, 0, 0);
    EXPECT_FALSE(B.Raycast(R, Res));
    EXPECT_FALSE(Res.Hit);
    EXPECT_EQ(Res.T, -1.0f);
    EXPECT_EQ(Res.Point, P(0, 0, 0));
    EXPECT_EQ(Res.Normal, P(0, 0, 0));
}

TEST(OBB, RaycastTable) {
    const TOBB B = TOBB::Create(P(1, 1, 1), P(0, 0, 0), Identity3());
    TRaycastResult Res;
    EXPECT_FLOAT_EQ(B.Raycast(Ray(P(-5, 0, 0), P(1, 0, 0)), &Res), 4.0f);
    EXPECT_TRUE(Res.Hit);
    EXPECT_EQ(Res.Point, P(-1, 0, 0));
    EXPECT_EQ(Res.Normal, P(1, 0, 0));  // towards the centre
    EXPECT_FLOAT_EQ(Res.T, 4.0f);

    // Parallel to the y and z slabs and outside the y slab: a miss, result cleared.
    Res.Hit = true;
    EXPECT_EQ(B.Raycast(Ray(P(-5, 2, 0), P(1, 0, 0)), &Res), -1.0f);
    EXPECT_FALSE(Res.Hit);
    EXPECT_EQ(B.Raycast(Ray(P(-5, 0, 0), P(-1, 0, 0))), -1.0f);
    EXPECT_FLOAT_EQ(B.Raycast(Ray(P(0, 0, 0), P(0, 0, 1))), 1.0f);  // inside: exit distance
    // Parallel to a slab and on one of its faces: inside all along.
    EXPECT_FLOAT_EQ(B.Raycast(Ray(P(-5, 1, 0), P(1, 0, 0))), 4.0f);
    EXPECT_FLOAT_EQ(B.Raycast(Ray(P(-5, -1, 1), P(1, 0, 0))), 4.0f);
    EXPECT_FLOAT_EQ(B.Raycast(Ray(P(1, 0.5f, 0), P(0, -1, 0))), 1.5f);  // from inside on a face: the exit
    EXPECT_EQ(B.Raycast(Ray(P(-5, 1.0001f, 0), P(1, 0, 0))), -1.0f);

    // A box turned 45 degrees about z, its half diagonal along x.
    const float h = 0.70710677f;
    const TOBB R = TOBB::Create(P(1, 1, 1), P(3, 0, 0), TMat3::Create(h, h, 0, -h, h, 0, 0, 0, 1));
    EXPECT_NEAR(R.Raycast(Ray(P(0, 0, 0), P(1, 0, 0))), 3.0f - 1.41421356f, 1e-5f);
    EXPECT_EQ(R.Raycast(Ray(P(0, 1.5f, 0), P(1, 0, 0))), -1.0f);
}

TEST(OBB, CornersEdgesAndQueries) {
    const TOBB B = TOBB::Create(P(1, 2, 3), P(10, 0, 0), Identity3());
    std::vector<TPoint3D> C;
    B.GetCorners(C);
    ASSERT_EQ(C.size(), 8u);
    EXPECT_EQ(C[0], P(11, 2, 3));
    EXPECT_EQ(C[1], P(9, 2, 3));
    EXPECT_EQ(C[4], P(9, -2, -3));
    EXPECT_EQ(C[7], P(9, -2, 3));
    const std::vector<TEdge> E = B.GetEdges();
    ASSERT_EQ(E.size(), 12u);
    EXPECT_EQ(E[0].Start, C[4]);
    EXPECT_EQ(E[0].Stop, C[5]);
    EXPECT_EQ(E[11].Start, C[1]);
    EXPECT_EQ(E[11].Stop, C[6]);
    for (const TEdge& Ed : E) {  // every edge runs along one axis over the full side
        const TPoint3D d = PointAbs(Ed.Stop - Ed.Start);
        EXPECT_TRUE(d == P(2, 0, 0) || d == P(0, 4, 0) || d == P(0, 0, 6));
    }
    const TAABB A = B.GetAABB();
    EXPECT_EQ(A.Min, P(9, -2, -3));
    EXPECT_EQ(A.Max, P(11, 2, 3));

    EXPECT_TRUE(B.Contains(P(11, 2, 3)));
    EXPECT_FALSE(B.Contains(P(11.1f, 0, 0)));
    EXPECT_EQ(B.ClosestPoint(P(20, 1, -10)), P(11, 1, -3));
    EXPECT_EQ(B.ClosestPoint(P(10, 1, 1)), P(10, 1, 1));
    EXPECT_EQ(B.GetAxis(1), P(0, 1, 0));
    EXPECT_THROW(B.GetAxis(3), Fw::EAssertionFailed);

    // The short constructors make unrotated boxes: full sizes around the
    // origin, or half extents around a position.
    const TOBB Sized = TOBB::Create(2.0f, 4.0f, 6.0f);
    EXPECT_EQ(Sized.Size, P(1, 2, 3));
    EXPECT_EQ(Sized.Position, P(0, 0, 0));
    EXPECT_EQ(Sized.Orientation, Identity3());
    const TOBB Placed = TOBB::Create(P(1, 2, 3), P(10, 0, 0));
    EXPECT_EQ(Placed.GetAABB().Min, B.GetAABB().Min);
    EXPECT_EQ(Placed.GetAABB().Max, B.GetAABB().Max);
    EXPECT_EQ(Placed.Orientation, Identity3());
}

TEST(Line, ClosestPointAndTests) {
    const TLine L = TLine::Create(P(0, 0, 0), P(2, 0, 0));
    EXPECT_EQ(L.ClosestPoint(P(5, 1, 0)), P(2, 0, 0));   // beyond Stop
    EXPECT_EQ(L.ClosestPoint(P(-3, 1, 0)), P(0, 0, 0));  // before Start
    EXPECT_EQ(L.ClosestPoint(P(1.5f, 3, 0)), P(1.5f, 0, 0));
    EXPECT_TRUE(L.Contains(P(1, 0, 0)));
    EXPECT_FALSE(L.Contains(P(1, 0.001f, 0)));
    EXPECT_TRUE(L.SphereLinetest(P(1, 1, 0), 1.0f));  // touching
    EXPECT_FALSE(L.SphereLinetest(P(1, 1, 0), 0.99f));
    EXPECT_FLOAT_EQ(L.Length(), 2.0f);
    EXPECT_FLOAT_EQ(L.LengthSq(), 4.0f);
    EXPECT_EQ(L.GetDirection(false), P(1, 0, 0));
    EXPECT_EQ(L.GetDirection(true), P(-1, 0, 0));
    EXPECT_EQ(TLine::Create(0).Stop, P(0, 0, 0));
    // A segment of no length is its one point, not 0 / 0.
    const TLine Dot = TLine::Create(P(1, 2, 3), P(1, 2, 3));
    EXPECT_EQ(Dot.ClosestPoint(P(4, 6, 3)), P(1, 2, 3));
    EXPECT_TRUE(Dot.Contains(P(1, 2, 3)));
    EXPECT_FALSE(Dot.Contains(P(1, 2, 3.1f)));
    EXPECT_TRUE(Dot.SphereLinetest(P(4, 6, 3), 5.0f));
    EXPECT_FALSE(Dot.SphereLinetest(P(4, 6, 3), 4.9f));

    const TAABB Box = TAABB::FromMinMax(P(3, -1, -1), P(4, 1, 1));
    EXPECT_FALSE(L.AABBLinetest(Box));  // the segment ends before the box
    EXPECT_TRUE(TLine::Create(P(0, 0, 0), P(3, 0, 0)).AABBLinetest(Box));
    const TOBB Obb = TOBB::Create(P(0.5f, 1, 1), P(3.5f, 0, 0), Identity3());
    EXPECT_FALSE(L.OBBLinetest(Obb));
    TRaycastResult Res;
    EXPECT_TRUE(TLine::Create(P(0, 0, 0), P(3.5f, 0, 0)).OBBLinetest(Obb, &Res));
    EXPECT_EQ(Res.Point, P(3, 0, 0));

    const TTriangle T = TTriangle::Create(P(1, -1, -1), P(1, 0, 2), P(1, 1, -1));  // facing -x
    EXPECT_TRUE(L.TriangleLinetest(&T));
    EXPECT_FALSE(TLine::Create(P(0, 0, 0), P(0.9f, 0, 0)).TriangleLinetest(&T));
}

TEST(Plane, ConstructionAndQueries) {
    const TPlane A = TPlane::Create(P(0, 0, 2), P(5, 5, 3));
    EXPECT_EQ(A.Normal, P(0, 0, 1));
    EXPECT_FLOAT_EQ(A.Distance, -6.0f);  // taken with the normal as given
    const TPlane B = TPlane::Create(P(0, 0, 1), P(1, 0, 1), P(0, 1, 1));
    EXPECT_EQ(B.Normal, P(0, 0, 1));
    EXPECT_FLOAT_EQ(B.Distance, -1.0f);
    EXPECT_FLOAT_EQ(B.SignedDistance(P(7, 7, 3)), 2.0f);
    const TPlane Collinear = TPlane::Create(P(0, 0, 0), P(1, 1, 1), P(2, 2, 2));
    EXPECT_EQ(Collinear.Normal, P(0, 0, 0));
    EXPECT_EQ(Collinear.Distance, 0.0f);
    const TPlane V = TPlane::Create(TVector3D{2, 4, 6, 2});
    EXPECT_EQ(V.Normal, P(1, 2, 3));
    EXPECT_EQ(V.Distance, 2.0f);
    EXPECT_EQ(TPlane::Create(TVector3D{2, 4, 6, 0}).Normal, P(2, 4, 6));
    EXPECT_EQ(V.ToVector3D(), (TVector3D{1, 2, 3, 2}));

    // Normal . X = Distance for the queries below.
    const TPlane Z1 = TPlane::Create(P(0, 0, 1), 1.0f);
    EXPECT_TRUE(Z1.Contains(P(3, 3, 1)));
    EXPECT_TRUE(Z1.Contains(P(3, 3, -100)));  // one-sided
    EXPECT_FALSE(Z1.Contains(P(3, 3, 1.01f)));
    EXPECT_EQ(Z1.ClosestPoint(P(3, 4, 7)), P(3, 4, 1));

    TRaycastResult Res;
    EXPECT_FLOAT_EQ(Z1.Raycast(Ray(P(0, 0, 5), P(0, 0, -2))), 2.0f);
    EXPECT_TRUE(Z1.Raycast(Ray(P(0, 0, 5), P(0, 0, -1)), &Res));
    EXPECT_EQ(Res.Point, P(0, 0, 1));
    EXPECT_EQ(Res.Normal, P(0, 0, 1));
    EXPECT_EQ(Z1.Raycast(Ray(P(0, 0, -5), P(0, 0, 1))), -1.0f);  // along the normal
    EXPECT_EQ(Z1.Raycast(Ray(P(0, 0, 5), P(1, 0, 0))), -1.0f);   // parallel
    EXPECT_EQ(Z1.Raycast(Ray(P(0, 0, 0), P(0, 0, -1))), -1.0f);  // plane behind the start
    EXPECT_FALSE(Z1.Raycast(Ray(P(0, 0, -5), P(0, 0, 1)), &Res));
    EXPECT_FALSE(Res.Hit);
}

TEST(Plane, Intersections) {
    const TPlane Z1 = TPlane::Create(P(0, 0, 1), 1.0f);
    const TOBB Obb = TOBB::Create(P(1, 1, 1), P(0, 0, 0), Identity3());
    EXPECT_TRUE(Z1.IntersectsWith(Obb));  // touching
    EXPECT_FALSE(Z1.IntersectsWith(TOBB::Create(P(1, 1, 1), P(0, 0, -0.1f), Identity3())));

    // A box reaches its half extent to either side of its centre.
    EXPECT_TRUE(Z1.IntersectsWith(TAABB::Create(2, 2, 2)));
    EXPECT_TRUE(Z1.IntersectsWith(TAABB::FromMinMax(P(0, 0, 0.5f), P(1, 1, 1.5f))));
    EXPECT_FALSE(Z1.IntersectsWith(TAABB::FromMinMax(P(0, 0, 2), P(1, 1, 4))));
    EXPECT_FALSE(Z1.IntersectsWith(TAABB::FromMinMax(P(-1, -1, -1.5f), P(1, 1, 0.5f))));

    // Planes meet unless they are parallel and apart.
    const TPlane X0 = TPlane::Create(P(1, 0, 0), 0.0f);
    EXPECT_TRUE(Z1.IntersectsWith(X0));
    EXPECT_TRUE(X0.IntersectsWith(Z1));
    EXPECT_FALSE(Z1.IntersectsWith(TPlane::Create(P(0, 0, 1), 2.0f)));
    EXPECT_TRUE(Z1.IntersectsWith(TPlane::Create(P(0, 0, 1), 1.0f)));
    EXPECT_TRUE(Z1.IntersectsWith(TPlane::Create(P(0, 0, -2), -2.0f)));  // the same plane, flipped and scaled
    EXPECT_FALSE(Z1.IntersectsWith(TPlane::Create(P(0, 0, -1), 1.0f)));
}

TEST(Geometry, TransformBoundingBox) {
    TMatrix3D M = TMatrix3D::Identity();
    M.m11 = 0;
    M.m12 = 1;
    M.m21 = -1;
    M.m22 = 0;
    const Fw::TBoundingBox R = TransformBoundingBox(Fw::TBoundingBox::Create(0, 0, 0, 1, 1, 1), M);
    EXPECT_EQ(R, Fw::TBoundingBox::Create(-1, 0, 0, 0, 1, 1));
    const Fw::TBoundingBox T =
        TransformBoundingBox(Fw::TBoundingBox::Create(0, 0, 0, 1, 2, 3), TMatrix3D::CreateTranslation(P(1, 1, 1)));
    EXPECT_EQ(T, Fw::TBoundingBox::Create(1, 1, 1, 2, 3, 4));
}

TEST(Raycast, DataRecord) {
    TRaycastData R;
    R.Toi = 2.0f;
    R.Normal = P(0, 1, 0);
    R._Set(P(1, 1, 1), P(1, 0, 0), 10.0f);
    EXPECT_EQ(R.T, 10.0f);
    EXPECT_EQ(R.Toi, 2.0f);  // kept
    EXPECT_EQ(R.Normal, P(0, 1, 0));
    EXPECT_EQ(R.GetImpactPoint(), P(3, 1, 1));
}

}  // namespace GeometryTestFile
