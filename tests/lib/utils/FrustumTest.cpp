#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FrustumTestFile {

using namespace Tavolin;

namespace {

TPoint3D P(float x, float y, float z) { return TPoint3D{x, y, z}; }

// The camera at the origin looking down -z with the axes the identity view
// matrix yields: up (0, -1, 0), right (-1, 0, 0); 90 degrees, aspect 1,
// near 1, far 10.
TTavolinFrustum CameraFrustum() {
    return TTavolinFrustum::Create(90, 1, 1, 10, P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0));
}

Fw::TBoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return Fw::TBoundingBox::Create(x0, y0, z0, x1, y1, z1);
}

void ExpectNear(const TPoint3D& Got, const TPoint3D& Want, float Tol = 1e-5f) {
    EXPECT_NEAR(Got.X, Want.X, Tol);
    EXPECT_NEAR(Got.Y, Want.Y, Tol);
    EXPECT_NEAR(Got.Z, Want.Z, Tol);
}

}  // namespace

TEST(Frustum, CornersAndPlanes) {
    const TTavolinFrustum F = CameraFrustum();
    EXPECT_FLOAT_EQ(F.FNearH, 2.0f);
    EXPECT_FLOAT_EQ(F.FNearW, 2.0f);
    EXPECT_FLOAT_EQ(F.FFarH, 20.0f);
    EXPECT_FLOAT_EQ(F.FFarW, 20.0f);
    ExpectNear(F.FCorners[0], P(10, -10, -10));  // far top left (up is -y, right is -x)
    ExpectNear(F.FCorners[3], P(-10, 10, -10));  // far bottom right
    ExpectNear(F.FCorners[5], P(-1, -1, -1));    // near top right
    ExpectNear(F.FCorners[6], P(1, 1, -1));      // near bottom left
    // Near and far normals point into the volume.
    ExpectNear(F.FPlanes[4].XYZ(), P(0, 0, -1));
    EXPECT_NEAR(F.FPlanes[4].W, -1.0f, 1e-6f);
    ExpectNear(F.FPlanes[5].XYZ(), P(0, 0, 1));
    EXPECT_NEAR(F.FPlanes[5].W, 10.0f, 1e-5f);
    ExpectNear(F.FPlanes[0].XYZ(), P(0, 0.70710677f, -0.70710677f));

    const Fw::TBoundingBox B = F.ToBoundingBox();
    EXPECT_TRUE(B.EqualsTo(Box(-10, -10, -10, 10, 10, -1)));

    TTavolinFrustum N = F;
    N.FPlanes[2] = TVector3D{0, 3, 4, 10};
    N.Normalize(2);
    EXPECT_TRUE(N.FPlanes[2].EqualsTo(TVector3D{0, 0.6f, 0.8f, 2}, 1e-6f));
    EXPECT_THROW(N.Normalize(6), Fw::EArgumentOutOfRangeException);
}

TEST(Frustum, PointTests) {
    const TTavolinFrustum F = CameraFrustum();
    struct Case {
        TPoint3D Point;
        int FailingPlane;  // -1: inside
    };
    const Case Cases[] = {
        {P(0, 0, -5), -1},
        {P(0.9f, -0.9f, -1.1f), -1},
        {P(0, 0, -0.5f), 4},  // between the camera and the near plane
        {P(0, 0, 5), 0},      // behind the camera: the top plane fails first
        {P(0, 0, -11), 5},    // beyond the far plane
        {P(0, 6, -5), 1},     // below (up is -y)
        {P(6, 0, -5), 2},     // left (right is -x)
        {P(-6, 0, -5), 3},
        {P(0, 0, -1), 4},     // on the near plane: not inside
    };
    for (const Case& c : Cases) {
        TVector3D Plane{9, 9, 9, 9};
        const bool In = F.IsPointInFrustum(c.Point, Plane);
        EXPECT_EQ(In, c.FailingPlane < 0) << c.Point.Z;
        EXPECT_EQ(F.IsPointInFrustum(c.Point), In);
        if (In) {
            EXPECT_EQ(Plane, (TVector3D{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(Plane, F.FPlanes[c.FailingPlane]) << c.Point.Z;
        }
    }
}

TEST(Frustum, OppositeHandednessReportsEverythingOutside) {
    // Right = up x direction instead of direction x up: every plane faces out.
    const TTavolinFrustum F =
        TTavolinFrustum::Create(90, 1, 1, 10, P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), P(1, 0, 0));
    EXPECT_FALSE(F.IsPointInFrustum(P(0, 0, -5)));
    EXPECT_FALSE(F.IsAABBInFrustum(Box(-1, -1, -6, 1, 1, -4)));
    EXPECT_FALSE(F.IsSphereInFrustum(P(0, 0, -5), 0.1f));
}

TEST(Frustum, BoxTests) {
    const TTavolinFrustum F = CameraFrustum();
    struct Case {
        Fw::TBoundingBox B;
        bool Want;
        const char* What;
    };
    const Case Cases[] = {
        {Box(-1, -1, -6, 1, 1, -4), true, "inside"},
        {Box(-0.2f, -0.2f, -2, 0.2f, 0.2f, 0.5f), true, "straddling the near plane"},
        {Box(-100, -100, -100, 100, 100, 100), true, "holding the whole volume"},
        {Box(4, -1, -6, 9, 1, -4), true, "straddling the left plane"},
        {Box(-10, -10, -6, -7, -7, -4), false, "beside, outside the right plane"},
        {Box(-1, -10, -6, 1, -8, -4), false, "wholly outside the top plane"},
        {Box(-1, -1, -30, 1, 1, -20), false, "beyond the far plane"},
        // Behind the camera but crossing the top plane's extension: a plane
        // that is straddled does not decide; the near plane rejects it.
        {Box(-1, 3, 2, 1, 10, 4), false, "behind the camera, crossing the top plane"},
        // Crossing the left plane's extension and wholly beyond the far one.
        {Box(5, -1, -30, 40, 1, -12), false, "crossing the left plane beyond the far plane"},
    };
    for (const Case& c : Cases) EXPECT_EQ(F.IsAABBInFrustum(c.B), c.Want) << c.What;
}

TEST(Frustum, SphereAndCubeTests) {
    const TTavolinFrustum F = CameraFrustum();
    EXPECT_TRUE(F.IsSphereInFrustum(P(0, 0, -5), 0.1f));
    EXPECT_TRUE(F.IsSphereInFrustum(P(0, 0, -10.5f), 1.0f));  // centre 0.5 beyond the far plane
    EXPECT_FALSE(F.IsSphereInFrustum(P(0, 0, -10.5f), 0.5f));
    EXPECT_FALSE(F.IsSphereInFrustum(P(0, 0, 5), 1.0f));

    EXPECT_TRUE(F.IsCubeInFrustum(P(0, 0, -5), 0.5f));
    EXPECT_TRUE(F.IsCubeInFrustum(P(0, 0, -11), 1.5f));  // one face of corners inside
    EXPECT_FALSE(F.IsCubeInFrustum(P(0, 0, -13), 1.5f));
    EXPECT_TRUE(F.IsCubeInFrustum(P(0, 0, 0), 1.5f));  // around the camera, reaching past the near plane
}

TEST(Frustum, ParametersFromMatrices) {
    const float Fov = static_cast<float>(60.0 * std::numbers::pi / 180.0);
    const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(Fov, 1.5f, 0.1f, 1000.0f);
    const TTavolinFrustum F = TTavolinFrustum::Create(Proj, P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0));
    EXPECT_NEAR(F.FFOV, 60.0f, 1e-4f);
    EXPECT_NEAR(F.FRatio, 1.5f, 1e-6f);
    EXPECT_NEAR(F.FNearD, 0.1f, 1e-6f);
    EXPECT_NEAR(F.FFarD, 1000.0f, 1.0f);

    // A camera at (1, 2, 3) looking down -z: the frustum of the view matrix.
    const TPoint3D Eye = P(1, 2, 3);
    const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, P(1, 2, -7), P(0, 1, 0));
    TPoint3D Pos, Dir, Up, Right;
    MatrixGetCameraVectors(View, Pos, Dir, Up, Right);
    ExpectNear(Pos, Eye, 1e-5f);
    ExpectNear(Dir, P(0, 0, -1));

    const TTavolinFrustum A = TTavolinFrustum::Create(Proj, View, Eye);
    EXPECT_EQ(A.FDir, Dir);
    EXPECT_EQ(A.FUp, Up);
    EXPECT_EQ(A.FRight, Right);
    EXPECT_EQ(A.FPos, Eye);
    EXPECT_TRUE(A.IsPointInFrustum(P(1, 2, -10)));
    EXPECT_FALSE(A.IsPointInFrustum(P(1, 2, 5)));
    EXPECT_FALSE(A.IsPointInFrustum(P(1, 2, 2.95f)));  // nearer than the near plane

    TTavolinFrustum B;
    B.Calculate(Proj, View);  // the eye position from the view matrix
    ExpectNear(B.FPos, Eye, 1e-5f);
    EXPECT_TRUE(B.IsAABBInFrustum(Box(0, 1, -20, 2, 3, -10)));
    EXPECT_FALSE(B.IsAABBInFrustum(Box(0, 1, 10, 2, 3, 20)));
}

// Off-centre projections (a window off the axis, as a light's map fitted to
// what lies beside it) and views whose own axes are turned against the ones
// taken from the view matrix: a point is inside when the projection shows
// it, away from the volume's faces, and outside otherwise (a rolled view's
// volume is the rectangle around its turned window, which holds more).
TEST(Frustum, OffCentreProjectionsHoldWhatTheyShow) {
    struct TCase {
        const char* Name;
        TPoint3D Eye, Target, Up;
        float CentreX, CentreY;  // the window's centre, as view x and y over the depth
        float Aspect;
        bool Exact;
    };
    const TCase cases[] = {
        {"centred", P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), 0.0f, 0.0f, 1.0f, true},
        {"right", P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), 0.45f, 0.0f, 1.0f, true},
        {"left and down", P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), -0.3f, 0.5f, 1.5f, true},
        {"looking down the y axis", P(0, -8, 0), P(0, 0, 0), P(0, 0, 1), 0.4f, 0.0f, 1.0f, true},
        {"looking down the y axis, up x", P(1, -8, 2), P(1, 0, 2), P(1, 0, 0), 0.0f, -0.35f, 1.0f, true},
        {"rolled", P(2, 1, 5), P(0, 0, 0), P(1, -1, 0), 0.2f, 0.3f, 0.75f, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const float half = 0.15f;  // the window's half height over the depth
        TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(2 * std::atan(half)), c.Aspect, 1, 20);
        proj.m31 = c.CentreX * proj.m11;
        proj.m32 = c.CentreY * proj.m22;
        const TMatrix3D view = TMatrix3D::CreateLookAtRH(c.Eye, c.Target, c.Up);
        const TTavolinFrustum f = TTavolinFrustum::Create(proj, view, c.Eye);
        const TMatrix3D inverse = (view * proj).Inverse();
        int inside = 0, outside = 0;
        for (float z = -1.4f; z <= 1.4f; z += 0.2f)
            for (float y = -1.4f; y <= 1.4f; y += 0.2f)
                for (float x = -1.4f; x <= 1.4f; x += 0.2f) {
                    const float edge = std::max({std::abs(x), std::abs(y), std::abs(z)});
                    if (std::abs(edge - 1.0f) < 0.1f) continue;
                    // The world point the projection shows at (x, y, z).
                    const Fw::TVector3D w = Fw::TVector3D{x, y, z, 1.0f} * inverse;
                    const TPoint3D p{w.X / w.W, w.Y / w.W, w.Z / w.W};
                    const bool shown = edge < 1.0f;
                    if (shown || c.Exact) {
                        EXPECT_EQ(f.IsPointInFrustum(p), shown) << x << "," << y << "," << z;
                    }
                    (shown ? inside : outside)++;
                }
        EXPECT_GT(inside, 100);
        EXPECT_GT(outside, 100);
    }
}

}  // namespace FrustumTestFile
