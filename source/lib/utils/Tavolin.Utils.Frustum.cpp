/*
 * Turns a camera into eight corners and six inward-facing planes, then tests points, boxes,
 * spheres and cubes against those planes for culling. The camera comes either as a field of view
 * with distances and axes, or as a projection matrix whose parameters are first recovered from its
 * elements. The Create functions fill a fresh object through the Calculate path, which stores the
 * camera, derives the near and far window sizes and ends in Build. Build writes the corners and
 * planes that the tests and the bounding box read, so one of these paths must run before any
 * query.
 */
#include "lib/utils/Tavolin.Utils.Frustum.h"

#include <cmath>
#include <numbers>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

// Positive on the inner side of a plane, as the tests below read it. It is a distance only when
// the plane's normal has unit length.
inline double PlaneValue(const TVector3D& P, double X, double Y, double Z) {
    return P.X * X + P.Y * Y + P.Z * Z + P.W;
}

// What a perspective matrix tells of its volume. The window of view x and y
// over the depth may lie off the axis (an off-centre projection): its centre
// is at (CentreX, CentreY) there.
struct TProjectionParams {
    // FOV is the full vertical angle in degrees, and Aspect is width over height.
    float FOV, Aspect, Near, Far;
    double CentreX = 0.0, CentreY = 0.0;
};

// Inverts a perspective matrix whose depth runs from -1 to 1. An m22 of 1 gives atan(1) * 360 / pi
// = 90 degrees. With m33 = -2 and m43 = -3, Near is -6 / -6 = 1 and Far is -3 * 1 / -1 = 3. Far is
// worked out from Near, so Near has to come first.
TProjectionParams FromProjection(const TMatrix3D& M) {
    TProjectionParams R;
    R.FOV = static_cast<float>(std::atan(1.0 / M.m22) * 360.0 / std::numbers::pi);
    R.Aspect = static_cast<float>(static_cast<double>(M.m22) / M.m11);
    R.Near = static_cast<float>(2.0 * M.m43 / (2.0 * M.m33 - 2.0));
    R.Far = static_cast<float>((static_cast<double>(M.m33) - 1.0) * R.Near / (static_cast<double>(M.m33) + 1.0));
    if (M.m11 != 0.0f) R.CentreX = static_cast<double>(M.m31) / M.m11;
    if (M.m22 != 0.0f) R.CentreY = static_cast<double>(M.m32) / M.m22;
    return R;
}

double Dot(const TPoint3D& A, const TPoint3D& B) {
    return static_cast<double>(A.X) * B.X + static_cast<double>(A.Y) * B.Y + static_cast<double>(A.Z) * B.Z;
}

}  // namespace

// The corners and planes of the volume of F's position, axes, distances and
// sizes, its window's centre lying AShiftRight and AShiftUp (over the
// depth) along FRight and FUp.
void TTavolinFrustum::Build(double AShiftRight, double AShiftUp) {
    // The shift grows with the distance, so both window centres lie on one line through FPos and
    // the side planes still meet there.
    const TPoint3D nc = FPos + FDir * FNearD + FRight * static_cast<float>(FNearD * AShiftRight) +
                        FUp * static_cast<float>(FNearD * AShiftUp);
    const TPoint3D fc = FPos + FDir * FFarD + FRight * static_cast<float>(FFarD * AShiftRight) +
                        FUp * static_cast<float>(FFarD * AShiftUp);
    const TPoint3D uN = (FUp * FNearH) / 2.0f;
    const TPoint3D rN = (FRight * FNearW) / 2.0f;
    const TPoint3D uF = (FUp * FFarH) / 2.0f;
    const TPoint3D rF = (FRight * FFarW) / 2.0f;

    // Far corners come first, then near ones, each group as top left, top right, bottom left,
    // bottom right. The index table below relies on this order.
    FCorners[0] = fc + uF - rF;
    FCorners[1] = fc + uF + rF;
    FCorners[2] = fc - uF - rF;
    FCorners[3] = fc - uF + rF;
    FCorners[4] = nc + uN - rN;
    FCorners[5] = nc + uN + rN;
    FCorners[6] = nc - uN - rN;
    FCorners[7] = nc - uN + rN;

    // Top, bottom, left, right, near, far. The order of the three corners decides which way a
    // plane faces; swapping two would turn its inside into its outside.
    static constexpr int Planes[6][3] = {{5, 4, 0}, {6, 7, 3}, {4, 6, 2}, {7, 5, 3}, {4, 5, 7}, {1, 0, 2}};
    for (int i = 0; i < 6; ++i)
        FPlanes[i] =
            TPlane::Create(FCorners[Planes[i][0]], FCorners[Planes[i][1]], FCorners[Planes[i][2]]).ToVector3D();
}

// The axes taken from the view matrix (MatrixGetCameraVectors) may be turned
// about the direction against the view's own x and y, in which the
// projection's window is given: the window's centre is carried over to
// them, and a turned window is held by the rectangle around it.
void TTavolinFrustum::CalculateInView(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
    // FPos and the three axes must already be set. They are passed back to Calculate, which
    // assigns them to themselves unchanged and builds a centred volume first.
    const TProjectionParams P = FromProjection(AProjMatrix);
    Calculate(P.FOV, P.Aspect, P.Near, P.Far, FPos, FDir, FUp, FRight);
    const TPoint3D viewX = PointNormalize({AViewMatrix.m11, AViewMatrix.m21, AViewMatrix.m31});
    const TPoint3D viewY = PointNormalize({AViewMatrix.m12, AViewMatrix.m22, AViewMatrix.m32});
    // Cosine and sine of the turn between the view's x and FRight. Absolute values suffice for the
    // sizes, since a mirrored or half-turned rectangle has the same extent.
    const double c = std::abs(Dot(viewX, FRight)), s = std::abs(Dot(viewX, FUp));
    if (s > 1e-6) {
        // Both old sizes are copied because each new one needs both. A quarter turn (c = 0, s = 1)
        // simply swaps width and height; a 4 by 2 window turned 45 degrees needs about 4.24 by
        // 4.24.
        const float w = FNearW, h = FNearH;
        FNearW = static_cast<float>(c * w + s * h);
        FNearH = static_cast<float>(s * w + c * h);
        FFarW = static_cast<float>(static_cast<double>(FNearW) * FFarD / FNearD);
        FFarH = static_cast<float>(static_cast<double>(FNearH) * FFarD / FNearD);
    }
    const TPoint3D centre = viewX * static_cast<float>(P.CentreX) + viewY * static_cast<float>(P.CentreY);
    // Calculate's corners are stale once the sizes or the centre change, so they are built again.
    if (s > 1e-6 || P.CentreX != 0.0 || P.CentreY != 0.0) Build(Dot(centre, FRight), Dot(centre, FUp));
}

TTavolinFrustum TTavolinFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
    TPoint3D Position, Direction, Up, Right;
    MatrixGetCameraVectors(AViewMatrix, Position, Direction, Up, Right);
    TTavolinFrustum R;
    // The caller's position replaces the one read from the view matrix; only the axes are kept
    // from there.
    R.FPos = ACamPos;
    R.FDir = Direction;
    R.FUp = Up;
    R.FRight = Right;
    R.CalculateInView(AProjMatrix, AViewMatrix);
    return R;
}

TTavolinFrustum TTavolinFrustum::Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight) {
    TTavolinFrustum R;
    R.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
    return R;
}

TTavolinFrustum TTavolinFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
    TTavolinFrustum R;
    R.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
    return R;
}

void TTavolinFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
    FFOV = AFOV;
    FRatio = AAspectRatio;
    FNearD = ANearDist;
    FFarD = AFarDist;
    FPos = ACameraPos;
    FDir = ACameraDir;
    FUp = AUp;
    FRight = ARight;

    // Tangent of half the angle. For 90 degrees t is 1, so a near distance of 1 and a ratio of 2
    // give a near window 2 high and 4 wide.
    const double t = static_cast<float>(std::tan(static_cast<double>(AFOV) * std::numbers::pi / 180.0 * 0.5));
    FNearH = static_cast<float>(FNearD * 2.0 * t);
    FNearW = static_cast<float>(static_cast<double>(FNearH) * FRatio);
    FFarH = static_cast<float>(FFarD * 2.0 * t);
    FFarW = static_cast<float>(static_cast<double>(FFarH) * FRatio);
    Build(0.0, 0.0);
}

void TTavolinFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight) {
    const TProjectionParams P = FromProjection(AProjMatrix);
    Calculate(P.FOV, P.Aspect, P.Near, P.Far, ACameraPos, ACameraDir, AUp, ARight);
    // The axes given are the view's own.
    if (P.CentreX != 0.0 || P.CentreY != 0.0) Build(P.CentreX, P.CentreY);
}

void TTavolinFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
    MatrixGetCameraVectors(AViewMatrix, FPos, FDir, FUp, FRight);
    CalculateInView(AProjMatrix, AViewMatrix);
}

void TTavolinFrustum::NormalizePlane(TTavolinFrustumType& AFrustum, int ASide) {
    if (ASide < 0 || ASide > 5)
        throw Fw::EArgumentOutOfRangeException(Fw::Format("TTavolinFrustum.NormalizePlane: no plane %d", ASide));
    TVector3D& P = AFrustum[static_cast<std::size_t>(ASide)];
    const float L = static_cast<float>(std::sqrt(static_cast<double>(P.X) * P.X + static_cast<double>(P.Y) * P.Y +
                                                 static_cast<double>(P.Z) * P.Z));
    // W is scaled along with the normal, which leaves the plane where it was: (0, 0, 2, -6)
    // becomes (0, 0, 1, -3).
    P.X = P.X / L;
    P.Y = P.Y / L;
    P.Z = P.Z / L;
    P.W = P.W / L;
}

void TTavolinFrustum::Normalize(int ASide) { NormalizePlane(FPlanes, ASide); }

bool TTavolinFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
    TVector3D Plane;
    return IsPointInFrustum(APoint, Plane);
}

// APlane receives the first plane that rejects the point, or zeros when the point is inside.
bool TTavolinFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
    APlane = TVector3D{0.0f, 0.0f, 0.0f, 0.0f};
    for (const TVector3D& P : FPlanes) {
        const float v = static_cast<float>(PlaneValue(P, APoint.X, APoint.Y, APoint.Z));
        // Written as a negation so that a NaN is rejected too, as is a point exactly on a plane.
        if (!(v > 0.0f)) {
            APlane = P;
            return false;
        }
    }
    return true;
}

// May accept a box that lies outside near an edge of the volume, where no single plane has all its
// corners behind it.
bool TTavolinFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const {
    const TPoint3D Corners[8] = {{ABox.Left, ABox.Top, ABox.Near},     {ABox.Left, ABox.Top, ABox.Far},
                                 {ABox.Left, ABox.Bottom, ABox.Near},  {ABox.Left, ABox.Bottom, ABox.Far},
                                 {ABox.Right, ABox.Top, ABox.Near},    {ABox.Right, ABox.Top, ABox.Far},
                                 {ABox.Right, ABox.Bottom, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
    // A box is culled only when all its corners lie outside one plane; a box
    // that straddles a plane still has to pass the others.
    for (const TVector3D& P : FPlanes) {
        bool Inside = false;
        for (const TPoint3D& C : Corners)
            if (static_cast<float>(PlaneValue(P, C.X, C.Y, C.Z)) > 0.0f) {
                Inside = true;
                break;
            }
        if (!Inside) return false;
    }
    return true;
}

bool TTavolinFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const {
    // With unit normals and a radius of 2, a centre 1.9 behind a plane is kept and one 2 behind is
    // culled.
    for (const TVector3D& P : FPlanes)
        if (PlaneValue(P, ACenter.X, ACenter.Y, ACenter.Z) <= -static_cast<double>(ARadius)) return false;
    return true;
}

// ASize is half the edge: a size of 1 tests a cube 2 wide.
bool TTavolinFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const {
    const double s = ASize;
    for (const TVector3D& P : FPlanes) {
        bool Inside = false;
        for (int k = 0; k < 8 && !Inside; ++k) {
            // The bits of k pick the signs of x, y and z, so k = 5 is the corner (+, -, +).
            const double x = ACenter.X + ((k & 1) ? s : -s);
            const double y = ACenter.Y + ((k & 2) ? s : -s);
            const double z = ACenter.Z + ((k & 4) ? s : -s);
            Inside = PlaneValue(P, x, y, z) > 0.0;
        }
        if (!Inside) return false;
    }
    return true;
}

TBoundingBox TTavolinFrustum::ToBoundingBox() const { return TBoundingBox::Create(std::span<const TPoint3D>(FCorners)); }

}  // namespace Tavolin
