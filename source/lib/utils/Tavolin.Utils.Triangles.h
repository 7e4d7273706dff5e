#pragma once
// The triangle record with its plane, box, edge and closest-point queries, the
// separating-axis overlap tests of a triangle against an axis-aligned box, an
// oriented box and another triangle, and the triangle ray casts.
//
// Values are floats; dot products and squared lengths are summed in double and
// rounded once, every other step of the point operators is rounded to float.

#include <vector>

#include "lib/utils/Tavolin.Utils.Geometry.h"

namespace Tavolin {

// The extent of a shape projected onto an axis.
struct TInterval {
    float Min = 0.0f;
    float Max = 0.0f;
};

struct TTriangle {
    TPoint3D A{};
    TPoint3D B{};
    TPoint3D C{};

    static TTriangle Create(int ADummy);
    static TTriangle Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3);

    // The corners by index (0 = A, 1 = B, 2 = C) and the nine floats by index
    // (A.X, A.Y, A.Z, B.X, ...).
    TPoint3D& Points(int AIndex);
    const TPoint3D& Points(int AIndex) const;
    float& Values(int AIndex);
    float Values(int AIndex) const;

    // Point-in-prism test: any point inside the infinite prism over the
    // triangle passes, points on an edge included.
    bool Contains(const TPoint3D& p) const;
    // Normal = the normalised (B - A) x (C - A); Distance = Normal . A.
    TPlane ToPlane() const;
    TAABB ToAABB() const;
    // 0 = (A, B), 1 = (B, C), 2 = (C, A); AInverse swaps the ends; any other
    // index gives the zero line.
    TLine GetLine(int AIndex, bool AInverse) const;
    // The nearest point of the triangle: the projection onto the plane when it
    // lies inside, otherwise the nearest edge point (ties to the earlier edge).
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    // The nearest point by regions of the triangle's parameter plane.
    TPoint3D ClosestPoint2(const TPoint3D& pSource) const;
    // In place: rotation first, then the offset.
    void Transform(const TPoint3D& APos, const TMat3& ARot);
    void Transform(const TMatrix3D& AMat);
    // Separating-axis tests; touching counts as overlapping.
    bool IntersectsWith(const TAABB& AABB) const;
    bool IntersectsWith(const TOBB& OBB) const;
    bool IntersectsWith(const TTriangle& ATriangle) const;
    bool IntersectsWithRobust(const TTriangle& ATriangle) const;
    // Separating axis for the edges (A, B) and (C, D): their cross product, or
    // for parallel edges an axis in their common plane, or zero.
    static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);
    // Weights of A, B and C; each in [0, 1] exactly when p lies inside.
    TPoint3D Barycentric(const TPoint3D& p) const;
    TPoint3D Center() const;
    // One-sided: a ray running along or away from the normal's side misses.
    float Raycast(const TRaycastData& ARay) const;
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
    // Edge crossings between the triangle and a box (at most 15).
    bool Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const;
    // Crossings of the other triangle's edges with this triangle.
    bool Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const;
};

// abs(a - b) <= Max(1, Max(abs a, abs b)) * 1e-8, in double.
bool ApproxEqual(float a, float b);
// W * ((V . W) / |W|^2): the projection of V onto W.
TPoint3D PointProject(const TPoint3D& V, const TPoint3D& W);
TInterval TriangleInterval(const TTriangle& T, const TPoint3D& Axis);
TInterval AABBInterval(const TAABB& Box, const TPoint3D& Axis);
TInterval OBBInterval(const TOBB& Box, const TPoint3D& Axis);
bool OverlapOnAxis(const TAABB& AABB, const TTriangle& Triangle, const TPoint3D& Axis);
bool OverlapOnAxis(const TOBB& OBB, const TTriangle& Triangle, const TPoint3D& Axis);
bool OverlapOnAxis(const TTriangle& T1, const TTriangle& T2, const TPoint3D& Axis);

}  // namespace Tavolin
