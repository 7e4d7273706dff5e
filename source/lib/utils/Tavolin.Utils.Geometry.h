#pragma once
// Collision and picking geometry: rays and their hit records, axis-aligned and
// oriented boxes, line segments and planes, and the routine that encloses a
// transformed framework bounding box.
//
// Values are stored as floats; dot products and squared lengths are summed in
// double and rounded once, every other step of the point operators is rounded
// to float. A ray cast that reports a distance returns -1 for a miss; a
// distance is measured along the ray's direction vector in units of that
// vector's length. Every record is a plain value and every routine may run on
// any thread.

#include <array>
#include <vector>

#include "framework/math/Types3D.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Fw {
class TMeshData;
class TVertexBuffer;
class TIndexBuffer;
}  // namespace Fw

namespace Tavolin {

using Fw::TBoundingBox;
using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TVector3D;

struct TTriangle;

// A ray from Start along Dir. T is the end-point time given with the ray, Toi
// a time of impact and Normal a normal that callers may carry with the ray.
struct TRaycastData {
    TPoint3D Start{};
    TPoint3D Dir{};
    float T = 0.0f;
    float Toi = 0.0f;
    TPoint3D Normal{};

    // Sets Start, Dir and T; Toi and Normal keep their values.
    void _Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime);
    // Start + Dir * Toi.
    TPoint3D GetImpactPoint() const;
};

// The outcome of one ray cast.
struct TRaycastResult {
    float T = 0.0f;
    TPoint3D Normal{};
    bool Hit = false;
    TPoint3D Point{};
};

struct TEdge {
    TPoint3D Start{};
    TPoint3D Stop{};
};

// The corners of a TAABB: 0 = (Min.x, Min.y, Min.z), 1 = (Max.x, Min.y, Min.z),
// 2 = (Min.x, Max.y, Min.z), 3 = (Max.x, Max.y, Min.z), 4..7 the same at Max.z.
using TCornerArray = std::array<TPoint3D, 8>;

struct TPlane;

// Axis-aligned box. No routine reorders Min and Max.
struct TAABB {
    TPoint3D Min{};
    TPoint3D Max{};

    // A box of full size (X, Y, Z) centred on the origin.
    static TAABB Create(float X, float Y, float Z);
    // Min = AOrigin + AOffset, Max = AOrigin + ASize + AOffset.
    static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
    static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax);
    // Min = (Left, Top, Near), Max = (Right, Bottom, Far).
    static TAABB FromBoundingBox(const TBoundingBox& ABox);

    TAABB Combine(const TAABB& B) const;
    // Absolute extent per axis.
    TPoint3D GetSize() const;
    // Half the size.
    TPoint3D GetExtent() const;
    // The centre: Min + GetExtent.
    TPoint3D GetPosition() const;
    void GetCorners(TCornerArray& APoints) const;
    // Six planes as (normal, distance) with the distance term -(P . normal):
    // the faces z = Min.z, z = Max.z, y = Min.y, y = Max.y, x = Max.x, x = Min.x.
    void GetPlanes(std::vector<TVector3D>& APlanes) const;
    // Moves Min and Max by APos; the rotation leaves the box as it is.
    void Transform(const TPoint3D& APos, const TMat3& ARot);
    // Transforms Min and Max as points (translation included); not re-sorted.
    void Transform(const TMatrix3D& AMat);
    TAABB Inflate(float AFactor) const;
    // Nearest (or farthest) of the centre and the eight corners; the centre
    // wins ties, then the earlier corner.
    void GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
    void GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
    // Bounds included.
    bool Contains(const TPoint3D& Point) const;
    bool Contains(const TAABB& Other) const;
    float SurfaceArea() const;
    // Slab test: the distance to the box, the exit distance when the ray starts
    // inside, or -1. A direction component below 1e-7 counts as parallel to
    // its slab: the ray is inside it (faces included) all along or never.
    float Raycast(const TRaycastData& ARay) const;
    // The hit record carries the ray's own Normal; the box computes no face normal.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
    TPoint3D GetVertexP(const TPoint3D& ANormal) const;
    TPoint3D GetVertexN(const TPoint3D& ANormal) const;
    // Touching boxes overlap.
    bool Overlaps(const TAABB& B) const;
};

// Oriented box: centre, half extents along its three axes, and the axes as the
// rows ex, ey, ez of Orientation.
struct TOBB {
    TPoint3D Position{};
    TPoint3D Size{};
    TMat3 Orientation{};

    static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation);
    // An unrotated box of full width, height and depth centred on the origin
    // (half extents AWidth / 2, AHeight / 2, ADepth / 2), like TAABB::Create.
    static TOBB Create(float AWidth, float AHeight, float ADepth);
    // An unrotated box with the half extents ASize around APosition.
    static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition);

    // Orientation row 0, 1 or 2; any other index fails an assertion.
    TPoint3D& GetAxis(int AIndex);
    const TPoint3D& GetAxis(int AIndex) const;
    bool Contains(const TPoint3D& APoint) const;
    // Corner k = Position + s0 ex Size.x + s1 ey Size.y + s2 ez Size.z with the
    // signs 0 = (+,+,+), 1 = (-,+,+), 2 = (+,-,+), 3 = (+,+,-), 4 = (-,-,-),
    // 5 = (+,-,-), 6 = (-,+,-), 7 = (-,-,+).
    void GetCorners(std::vector<TPoint3D>& AVertices) const;
    // The twelve edges as corner pairs.
    std::vector<TEdge> GetEdges() const;
    TAABB GetAABB() const;
    // A new mesh data (owned by the caller) whose vertices are the eight
    // corners in corner order and whose indices are 0 to 7 (no triangles).
    Fw::TMeshData* ToMeshData() const;
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
    // Distance or -1. A hit fills AResult (when given) with the hit point and
    // the unit direction from the hit point towards the centre as its normal.
    float Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
    float Raycast(const TRaycastData& ARay) const;
};

// Line segment.
struct TLine {
    TPoint3D Start{};
    TPoint3D Stop{};

    static TLine Create(int ADummy);
    static TLine Create(const TPoint3D& A, const TPoint3D& B);
    static TLine Create(const TEdge& AEdge);

    // Nearest point of the segment; a segment of zero length gives Start.
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool SphereLinetest(const TPoint3D& APos, float ARadius) const;
    bool AABBLinetest(const TAABB& AABB) const;
    bool OBBLinetest(const TOBB& OBB) const;
    bool OBBLinetest(const TOBB& OBB, TRaycastResult* AResult) const;
    bool TriangleLinetest(const TTriangle* triangle) const;
    bool Contains(const TPoint3D& p) const;
    float Length() const;
    float LengthSq() const;
    TPoint3D GetDirection(bool AInverse) const;
};

// Plane. The constructors and SignedDistance use Normal . X + Distance = 0 for
// points X on the plane; the ray casts, Contains, ClosestPoint and the overlap
// tests use Normal . X = Distance.
struct TPlane {
    TPoint3D Normal{};
    float Distance = 0.0f;

    static TPlane CreateEmpty(int ADummy);
    static TPlane Create(const TPoint3D& ANormal, float ADistance);
    // Normal = the normalised ANormal; Distance = -(APoint . ANormal) with the
    // normal as given.
    static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);
    static TPlane Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3);
    static TPlane Create(const TVector3D& AVector);

    TVector3D ToVector3D() const;
    float SignedDistance(const TPoint3D& APoint) const;
    // One-sided: every point on the negative side passes.
    bool Contains(const TPoint3D& p) const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool IntersectsWith(const TOBB& AOBB) const;
    bool IntersectsWith(const TAABB& AAABB) const;
    bool IntersectsWith(const TPlane& APlane) const;
    // One-sided: a ray running along or away from the normal's side misses.
    float Raycast(const TRaycastData& ray) const;
    bool Raycast(const TRaycastData& ray, TRaycastResult* AResult) const;
};

// The box enclosing the eight corners of ABox transformed as points by AMatrix.
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix);

// Min(a, b) = a if a < b else b; Max(a, b) = a if a > b else b: the ordering
// the slab tests and box folds rely on (NaN and signed zeros included).
inline float GeoMin(float a, float b) { return a < b ? a : b; }
inline float GeoMax(float a, float b) { return a > b ? a : b; }

}  // namespace Tavolin
