#include "lib/utils/Tavolin.Utils.Frustum.h"

#include <cmath>
#include <numbers>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

inline double PlaneValue(const TVector3D& P, double X, double Y, double Z) {
    return P.X * X + P.Y * Y + P.Z * Z + P.W;
}

}  // namespace

TTavolinFrustum TTavolinFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
    TPoint3D Position, Direction, Up, Right;
    MatrixGetCameraVectors(AViewMatrix, Position, Direction, Up, Right);
    TTavolinFrustum R;
    R.Calculate(AProjMatrix, ACamPos, Direction, Up, Right);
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

    const double t = static_cast<float>(std::tan(static_cast<double>(AFOV) * std::numbers::pi / 180.0 * 0.5));
    FNearH = static_cast<float>(FNearD * 2.0 * t);
    FNearW = static_cast<float>(static_cast<double>(FNearH) * FRatio);
    FFarH = static_cast<float>(FFarD * 2.0 * t);
    FFarW = static_cast<float>(static_cast<double>(FFarH) * FRatio);

    const TPoint3D nc = FPos + FDir * FNearD;
    const TPoint3D fc = FPos + FDir * FFarD;
    const TPoint3D uN = (FUp * FNearH) / 2.0f;
    const TPoint3D rN = (FRight * FNearW) / 2.0f;
    const TPoint3D uF = (FUp * FFarH) / 2.0f;
    const TPoint3D rF = (FRight * FFarW) / 2.0f;

    FCorners[0] = fc + uF - rF;
    FCorners[1] = fc + uF + rF;
    FCorners[2] = fc - uF - rF;
    FCorners[3] = fc - uF + rF;
    FCorners[4] = nc + uN - rN;
    FCorners[5] = nc + uN + rN;
    FCorners[6] = nc - uN - rN;
    FCorners[7] = nc - uN + rN;

    static constexpr int Planes[6][3] = {{5, 4, 0}, {6, 7, 3}, {4, 6, 2}, {7, 5, 3}, {4, 5, 7}, {1, 0, 2}};
    for (int i = 0; i < 6; ++i)
        FPlanes[i] =
            TPlane::Create(FCorners[Planes[i][0]], FCorners[Planes[i][1]], FCorners[Planes[i][2]]).ToVector3D();
}

namespace {

struct TProjectionParams {
    float FOV, Aspect, Near, Far;
};

TProjectionParams FromProjection(const TMatrix3D& M) {
    TProjectionParams R;
    R.FOV = static_cast<float>(std::atan(1.0 / M.m22) * 360.0 / std::numbers::pi);
    R.Aspect = static_cast<float>(static_cast<double>(M.m22) / M.m11);
    R.Near = static_cast<float>(2.0 * M.m43 / (2.0 * M.m33 - 2.0));
    R.Far = static_cast<float>((static_cast<double>(M.m33) - 1.0) * R.Near / (static_cast<double>(M.m33) + 1.0));
    return R;
}

}  // namespace

void TTavolinFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight) {
    const TProjectionParams P = FromProjection(AProjMatrix);
    Calculate(P.FOV, P.Aspect, P.Near, P.Far, ACameraPos, ACameraDir, AUp, ARight);
}

void TTavolinFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
    const TProjectionParams P = FromProjection(AProjMatrix);
    TPoint3D Position, Direction, Up, Right;
    MatrixGetCameraVectors(AViewMatrix, Position, Direction, Up, Right);
    Calculate(P.FOV, P.Aspect, P.Near, P.Far, Position, Direction, Up, Right);
}

void TTavolinFrustum::NormalizePlane(TTavolinFrustumType& AFrustum, int ASide) {
    if (ASide < 0 || ASide > 5)
        throw Fw::EArgumentOutOfRangeException(Fw::Format("TTavolinFrustum.NormalizePlane: no plane %d", ASide));
    TVector3D& P = AFrustum[static_cast<std::size_t>(ASide)];
    const float L = static_cast<float>(std::sqrt(static_cast<double>(P.X) * P.X + static_cast<double>(P.Y) * P.Y +
                                                 static_cast<double>(P.Z) * P.Z));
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

bool TTavolinFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
    APlane = TVector3D{0.0f, 0.0f, 0.0f, 0.0f};
    for (const TVector3D& P : FPlanes) {
        const float v = static_cast<float>(PlaneValue(P, APoint.X, APoint.Y, APoint.Z));
        if (!(v > 0.0f)) {
            APlane = P;
            return false;
        }
    }
    return true;
}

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
    for (const TVector3D& P : FPlanes)
        if (PlaneValue(P, ACenter.X, ACenter.Y, ACenter.Z) <= -static_cast<double>(ARadius)) return false;
    return true;
}

bool TTavolinFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const {
    const double s = ASize;
    for (const TVector3D& P : FPlanes) {
        bool Inside = false;
        for (int k = 0; k < 8 && !Inside; ++k) {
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
