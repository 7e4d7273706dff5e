/*
 * Answers ray, containment, overlap and nearest-point questions for axis-aligned boxes, oriented
 * boxes, segments and planes. Both box casts intersect the ray with three pairs of parallel faces
 * and keep the stretch common to all three, the oriented box after projecting the ray onto its own
 * axes. Segment tests build a unit ray, hand it to the cast of the box or triangle, and accept the
 * returned distance only if it lies within the segment. Corner numbering is shared knowledge: the
 * face and edge tables index into the order that GetCorners writes. Nothing is kept between calls,
 * and a record changes in place only through _Set, TAABB::Transform or a reference from
 * TOBB::GetAxis.
 */
#include "lib/utils/Tavolin.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/utils/Tavolin.Utils.Triangles.h"

namespace Tavolin {

namespace {

inline TPoint3D P3(float X, float Y, float Z) { return TPoint3D{X, Y, Z}; }

// Lets the slab loops walk the axes by number. Any index other than 0 or 1 reads Z, so callers
// must stay within 0 to 2.
inline float Comp(const TPoint3D& P, int i) { return i == 0 ? P.X : (i == 1 ? P.Y : P.Z); }

// Start + Dir * T with the framework's point operators (each step rounded).
inline TPoint3D PointAlong(const TPoint3D& Start, const TPoint3D& Dir, float T) {
    return Start + Dir * T;
}

inline float Dist(const TPoint3D& A, const TPoint3D& B) { return PointLength(A - B); }

}  // namespace

// ---------------------------------------------------------------------------
// TRaycastData

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime) {
    Start = StartPoint;
    Dir = Direction;
    T = EndPointTime;
}

// Depends on Toi alone, which _Set does not touch, so Toi has to be stored before this is called.
TPoint3D TRaycastData::GetImpactPoint() const { return PointAlong(Start, Dir, Toi); }

// ---------------------------------------------------------------------------
// TAABB

TAABB TAABB::Create(float X, float Y, float Z) {
    TAABB R;
    // Halving puts the origin in the middle: sizes (2, 4, 6) give Max = (1, 2, 3) and Min = (-1,
    // -2, -3).
    R.Max = P3(X, Y, Z) / 2.0f;
    R.Min = -R.Max;
    return R;
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset) {
    TAABB R;
    R.Min = AOrigin + AOffset;
    R.Max = AOrigin + ASize + AOffset;
    return R;
}

TAABB TAABB::FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) {
    TAABB R;
    R.Min = AMin;
    R.Max = AMax;
    return R;
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
    // Top becomes Min.Y and Bottom becomes Max.Y, so the result is ordered in Y only when Top <=
    // Bottom. Contains and Overlaps depend on that order.
    return FromMinMax(P3(ABox.Left, ABox.Top, ABox.Near), P3(ABox.Right, ABox.Bottom, ABox.Far));
}

TAABB TAABB::Combine(const TAABB& B) const { return FromMinMax(PointMin(Min, B.Min), PointMax(Max, B.Max)); }

TPoint3D TAABB::GetSize() const {
    return P3(std::fabs(Max.X - Min.X), std::fabs(Max.Y - Min.Y), std::fabs(Max.Z - Min.Z));
}

TPoint3D TAABB::GetExtent() const { return GetSize() / 2.0f; }

// With Min.X = 2 and Max.X = 6 the half extent is 2 and the centre 4. This needs Min <= Max on
// each axis, because GetSize drops the sign of the difference.
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

// The index works as three bits: bit 0 selects Max.X, bit 1 Max.Y and bit 2 Max.Z. Corner 5
// (binary 101) is therefore (Max.X, Min.Y, Max.Z). GetPlanes relies on this numbering.
void TAABB::GetCorners(TCornerArray& APoints) const {
    APoints[0] = P3(Min.X, Min.Y, Min.Z);
    APoints[1] = P3(Max.X, Min.Y, Min.Z);
    APoints[2] = P3(Min.X, Max.Y, Min.Z);
    APoints[3] = P3(Max.X, Max.Y, Min.Z);
    APoints[4] = P3(Min.X, Min.Y, Max.Z);
    APoints[5] = P3(Max.X, Min.Y, Max.Z);
    APoints[6] = P3(Min.X, Max.Y, Max.Z);
    APoints[7] = P3(Max.X, Max.Y, Max.Z);
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const {
    // Three corner numbers per face. Their order decides which way the plane's normal points, so
    // swapping two numbers in a row flips that plane.
    static constexpr int Faces[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    TCornerArray C;
    GetCorners(C);
    APlanes.resize(6);
    for (int i = 0; i < 6; ++i)
        APlanes[i] = TPlane::Create(C[Faces[i][0]], C[Faces[i][1]], C[Faces[i][2]]).ToVector3D();
}

void TAABB::Transform(const TPoint3D& APos, const TMat3& /*ARot*/) {
    Min = Min + APos;
    Max = Max + APos;
}

void TAABB::Transform(const TMatrix3D& AMat) {
    Min = Min * AMat;
    Max = Max * AMat;
}

// AFactor is a distance added on every side, not a ratio: a box 2 wide inflated by 0.5 becomes 3
// wide. A negative value shrinks the box and can push Min past Max.
TAABB TAABB::Inflate(float AFactor) const {
    const TPoint3D F = P3(AFactor, AFactor, AFactor);
    return FromMinMax(Min - F, Max + F);
}

// Only nine candidate points are compared, not the faces. For a box from -1 to 1 on each axis and
// APos = (3, 0, 0), the centre is 3 away and corner 1 about 2.45, so the answer is (1, -1, -1) and
// not the face point (1, 0, 0).
void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
    APt = GetPosition();
    ADistance = Dist(APos, APt);
    TCornerArray C;
    GetCorners(C);
    for (const TPoint3D& P : C) {
        const float D = Dist(APos, P);
        if (D < ADistance) {
            APt = P;
            ADistance = D;
        }
    }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
    APt = GetPosition();
    ADistance = Dist(APos, APt);
    TCornerArray C;
    GetCorners(C);
    for (const TPoint3D& P : C) {
        const float D = Dist(APos, P);
        // The strict comparison leaves the centre in place when no corner is farther, as with a
        // box of zero size.
        if (D > ADistance) {
            APt = P;
            ADistance = D;
        }
    }
}

bool TAABB::Contains(const TPoint3D& Point) const {
    return Min.X <= Point.X && Point.X <= Max.X && Min.Y <= Point.Y && Point.Y <= Max.Y && Min.Z <= Point.Z &&
           Point.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& Other) const {
    return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Other.Max.X <= Max.X &&
           Other.Max.Y <= Max.Y && Other.Max.Z <= Max.Z;
}

float TAABB::SurfaceArea() const {
    // Widening before the subtraction keeps the differences and products in double, so only the
    // final sum is rounded. Sides 1, 2 and 3 give 2 * (2 + 3 + 6) = 22.
    const double dx = static_cast<double>(Max.X) - Min.X;
    const double dy = static_cast<double>(Max.Y) - Min.Y;
    const double dz = static_cast<double>(Max.Z) - Min.Z;
    return static_cast<float>(2.0 * (dx * dy + dx * dz + dy * dz));
}

// Each axis yields the two times at which the ray crosses its pair of faces, and the ray is in the
// box while it is between all three pairs. For a box from -1 to 1 and a ray from (-3, 0, 0) along
// (1, 0, 0), X gives 2 and 4 while Y and Z set no limit, so the result is 2. With direction (2, 0,
// 0) it is 1.
float TAABB::Raycast(const TRaycastData& ARay) const {
    // Direction components below 1e-7 in magnitude run parallel to their
    // slab. Such a ray stays inside the slab (faces included) for its whole
    // length when it starts within it and never enters it otherwise, so the
    // slab does not limit the distance, or the ray misses. (Nudging the
    // component to 1e-7 instead would make a ray that starts on the upper face
    // leave the slab at once, and one just below it after a short way.) A
    // direction with no component of at least 1e-7 is nudged on all three.
    constexpr float Tiny = 1e-7f;
    constexpr float Infinity = std::numeric_limits<float>::infinity();
    const TPoint3D& S = ARay.Start;
    const TPoint3D& D = ARay.Dir;
    const bool Parallel[3] = {FloatIsZero(D.X, Tiny), FloatIsZero(D.Y, Tiny), FloatIsZero(D.Z, Tiny)};
    // If all three slabs were skipped, no finite limit would remain and a start inside the box
    // would report an infinite distance. The nudge keeps that result finite.
    const bool NoDirection = Parallel[0] && Parallel[1] && Parallel[2];
    float t[6];
    for (int i = 0; i < 3; ++i) {
        const float Lo = Comp(Min, i), Hi = Comp(Max, i), Start = Comp(S, i);
        float Dir = Comp(D, i);
        if (Parallel[i] && !NoDirection) {
            // GeoMin and GeoMax accept bounds that a matrix Transform has left swapped, and the
            // negated test turns a NaN start into a miss.
            if (!(Start >= GeoMin(Lo, Hi) && Start <= GeoMax(Lo, Hi))) return -1.0f;
            // Infinite limits lose against every finite one when the slabs are combined below, so
            // this axis drops out.
            t[2 * i] = -Infinity;
            t[2 * i + 1] = Infinity;
            continue;
        }
        if (Parallel[i]) Dir = Dir + Tiny;
        t[2 * i] = static_cast<float>((static_cast<double>(Lo) - Start) / Dir);
        t[2 * i + 1] = static_cast<float>((static_cast<double>(Hi) - Start) / Dir);
    }
    // The ray is inside from the latest entry to the earliest exit. The inner GeoMin and GeoMax
    // sort each pair, since a negative direction component meets the upper face first.
    const float tmin = GeoMax(GeoMax(GeoMin(t[0], t[1]), GeoMin(t[2], t[3])), GeoMin(t[4], t[5]));
    const float tmax = GeoMin(GeoMin(GeoMax(t[0], t[1]), GeoMax(t[2], t[3])), GeoMax(t[4], t[5]));
    // A negative exit time means the whole box lies behind the start.
    if (tmax < 0.0f) return -1.0f;
    // The ray leaves one slab before it enters another, so it passes beside the box.
    if (tmin > tmax) return -1.0f;
    // Entry behind the start but exit ahead means the ray starts inside, and the exit is the first
    // surface it reaches.
    if (tmin < 0.0f) return tmax;
    return tmin;
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
    const float T = Raycast(ARay);
    ARes.T = T;
    // A distance of 0 is a hit. On a miss every field of ARes is still overwritten and T holds -1,
    // so nothing from an earlier cast survives.
    if (T < 0.0f) {
        ARes.Normal = TPoint3D{};
        ARes.Hit = false;
        ARes.Point = TPoint3D{};
        return false;
    }
    ARes.Normal = ARay.Normal;
    ARes.Hit = true;
    ARes.Point = PointAlong(ARay.Start, ARay.Dir, T);
    return true;
}

// Picks the corner that reaches farthest along ANormal; (1, -1, 0) gives (Max.X, Min.Y, Max.Z). If
// this corner is behind a plane with that normal, the whole box is.
TPoint3D TAABB::GetVertexP(const TPoint3D& ANormal) const {
    TPoint3D R = Min;
    if (ANormal.X >= 0.0f) R.X = Max.X;
    if (ANormal.Y >= 0.0f) R.Y = Max.Y;
    if (ANormal.Z >= 0.0f) R.Z = Max.Z;
    return R;
}

// The corner least far along ANormal. Its comparisons match those of GetVertexP, zero components
// included, so the two always return opposite corners.
TPoint3D TAABB::GetVertexN(const TPoint3D& ANormal) const {
    TPoint3D R = Max;
    if (ANormal.X >= 0.0f) R.X = Min.X;
    if (ANormal.Y >= 0.0f) R.Y = Min.Y;
    if (ANormal.Z >= 0.0f) R.Z = Min.Z;
    return R;
}

// A gap on one axis is enough to separate the boxes, so they overlap only when the ranges meet on
// all three.
bool TAABB::Overlaps(const TAABB& B) const {
    if (B.Min.X > Max.X || Min.X > B.Max.X) return false;
    if (B.Min.Y > Max.Y || Min.Y > B.Max.Y) return false;
    if (B.Min.Z > Max.Z || Min.Z > B.Max.Z) return false;
    return true;
}

// ---------------------------------------------------------------------------
// TOBB

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation) {
    TOBB R;
    R.Position = APosition;
    R.Size = ASize;
    R.Orientation = AOrientation;
    return R;
}

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth) {
    // Size stores half extents, so full dimensions are halved here, whereas the overloads taking
    // ASize store it unchanged. Create(2, 4, 6) gives Size = (1, 2, 3).
    return Create(P3(AWidth, AHeight, ADepth) / 2.0f, P3(0, 0, 0), TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition) {
    return Create(ASize, APosition, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

// Writing through this reference changes Orientation directly. The axes must stay unit length and
// perpendicular, because Contains, ClosestPoint and Raycast read plain dot products with them as
// distances.
TPoint3D& TOBB::GetAxis(int AIndex) { return Orientation[AIndex]; }

const TPoint3D& TOBB::GetAxis(int AIndex) const { return Orientation[AIndex]; }

// Projects the offset from the centre onto each axis and compares it with the half extent there,
// faces included. With half extents of 1 and a box turned 45 degrees about Z, an offset of (1.2,
// 0, 0) projects to about 0.85 on two axes and is inside, though it would be outside the unrotated
// box.
bool TOBB::Contains(const TPoint3D& APoint) const {
    const TPoint3D d = APoint - Position;
    for (int i = 0; i < 3; ++i) {
        const float p = PointDot(d, Orientation[i]);
        const float s = Comp(Size, i);
        if (p > s || p < -s) return false;
    }
    return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const {
    // GetEdges refers to these rows by number, so reordering them means rewriting its pairs too.
    static constexpr float Signs[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                          {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const TPoint3D ex = Orientation.ex * Size.X;
    const TPoint3D ey = Orientation.ey * Size.Y;
    const TPoint3D ez = Orientation.ez * Size.Z;
    AVertices.resize(8);
    for (int k = 0; k < 8; ++k)
        AVertices[k] = Position + ex * Signs[k][0] + ey * Signs[k][1] + ez * Signs[k][2];
}

std::vector<TEdge> TOBB::GetEdges() const {
    // Two corners share an edge when their signs differ in exactly one place. The first four pairs
    // go round the -ez face, the next four round the +ez face, and the last four join the two.
    static constexpr int Pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                         {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
    std::vector<TPoint3D> C;
    GetCorners(C);
    std::vector<TEdge> R(12);
    for (int i = 0; i < 12; ++i) R[i] = TEdge{C[Pairs[i][0]], C[Pairs[i][1]]};
    return R;
}

TAABB TOBB::GetAABB() const {
    // Starts from an inside-out box at the largest finite float, so the first corner replaces both
    // bounds.
    constexpr float Big = 3.4028235e38f;
    TAABB R = TAABB::FromMinMax(P3(Big, Big, Big), P3(-Big, -Big, -Big));
    std::vector<TPoint3D> C;
    GetCorners(C);
    for (const TPoint3D& P : C) {
        R.Min = PointMin(R.Min, P);
        R.Max = PointMax(R.Max, P);
    }
    return R;
}

// Clamps the offset along each axis to the half extent and rebuilds the point from the centre. A
// point already inside comes back as itself, apart from rounding.
TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const {
    TPoint3D r = Position;
    const TPoint3D d = APoint - Position;
    for (int i = 0; i < 3; ++i) {
        float p = PointDot(d, Orientation[i]);
        const float s = Comp(Size, i);
        if (p > s) p = s;
        if (p < -s) p = -s;
        r = r + Orientation[i] * p;
    }
    return r;
}

// Along each axis, e is the distance from the start to the centre and f the ray's rate of travel,
// so the faces are met at (e - s) / f and (e + s) / f. A box with half extent 1 centred at X = 5,
// cast from the origin along +X, gives 4 and 6 and returns 4.
float TOBB::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    // Clearing first covers the early returns below. After a miss the record therefore has Hit
    // false and T = 0, while the function itself returns -1; TAABB::Raycast stores the -1 in its
    // record.
    if (AResult) *AResult = TRaycastResult{};
    const TPoint3D p = Position - ARay.Start;
    float f[3] = {PointDot(Orientation.ex, ARay.Dir), PointDot(Orientation.ey, ARay.Dir),
                  PointDot(Orientation.ez, ARay.Dir)};
    const float e[3] = {PointDot(Orientation.ex, p), PointDot(Orientation.ey, p), PointDot(Orientation.ez, p)};
    float t[6];
    // A ray parallel to a slab that starts within it (faces included) stays
    // inside it all along: the slab does not limit the distance. Only a ray
    // with no direction at all falls back to a step of 1e-5.
    const bool NoDirection = ApproxEqual(f[0], 0.0f) && ApproxEqual(f[1], 0.0f) && ApproxEqual(f[2], 0.0f);
    for (int i = 0; i < 3; ++i) {
        const double s = Comp(Size, i);
        if (ApproxEqual(f[i], 0.0f)) {
            // Equivalent to |e| > s: the start is outside this slab and the ray never moves
            // towards it.
            if (-static_cast<double>(e[i]) - s > 0.0 || -static_cast<double>(e[i]) + s < 0.0) return -1.0f;
            if (!NoDirection) {
                // The order of the two infinities does not matter, as GeoMin and GeoMax sort the
                // pair.
                t[2 * i] = std::numeric_limits<float>::infinity();
                t[2 * i + 1] = -std::numeric_limits<float>::infinity();
                continue;
            }
            // Avoids dividing by zero and keeps the answer finite: from the centre of a box with
            // half extents of 1 the distance comes out near 100000.
            f[i] = 1e-5f;
        }
        t[2 * i] = static_cast<float>((e[i] + s) / f[i]);
        t[2 * i + 1] = static_cast<float>((e[i] - s) / f[i]);
    }
    const float tmin = GeoMax(GeoMax(GeoMin(t[0], t[1]), GeoMin(t[2], t[3])), GeoMin(t[4], t[5]));
    const float tmax = GeoMin(GeoMin(GeoMax(t[0], t[1]), GeoMax(t[2], t[3])), GeoMax(t[4], t[5]));
    if (tmax < 0.0f) return -1.0f;
    if (tmin > tmax) return -1.0f;
    const float dist = tmin < 0.0f ? tmax : tmin;
    if (AResult) {
        AResult->T = dist;
        AResult->Hit = true;
        AResult->Point = PointAlong(ARay.Start, ARay.Dir, dist);
        AResult->Normal = PointDirection(AResult->Point, Position);
    }
    return dist;
}

float TOBB::Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }

// ---------------------------------------------------------------------------
// TLine

TLine TLine::Create(int /*ADummy*/) { return TLine{}; }

TLine TLine::Create(const TPoint3D& A, const TPoint3D& B) { return TLine{A, B}; }

TLine TLine::Create(const TEdge& AEdge) { return TLine{AEdge.Start, AEdge.Stop}; }

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const {
    const TPoint3D d = Stop - Start;
    const float dd = PointDot(d, d);
    // A segment of no length is its start point (rather than 0 / 0).
    if (!(dd > 0.0f)) return Start;
    // t is the projection as a fraction of the segment. From (0, 0, 0) to (10, 0, 0), the point
    // (12, 3, 0) gives 120 / 100 = 1.2, which is clamped to 1 and so yields Stop.
    float t = static_cast<float>(static_cast<double>(PointDot(p - Start, d)) / dd);
    t = GeoMin(GeoMax(t, 0.0f), 1.0f);
    return Start + d * t;
}

// Compares squares, which saves the square root. Touching counts as a hit, and squaring makes a
// negative radius act like its magnitude.
bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const {
    const TPoint3D c = ClosestPoint(APos);
    return static_cast<double>(ARadius) * ARadius >= PointLengthSq(APos - c);
}

namespace {
// The segment as a unit ray, and whether a hit at distance t lies on it.
TRaycastData LineRay(const TLine& L) {
    // The direction must be of unit length so that the cast's result is a true length that
    // OnSegment can compare with LengthSq.
    TRaycastData R;
    R._Set(L.Start, PointNormalize(L.Stop - L.Start), 0.0f);
    return R;
}
bool OnSegment(const TLine& L, float t) {
    // The first test rejects the -1 of a miss, which squaring would otherwise turn into a valid
    // distance of 1. On a segment of length 5, a hit at 4 passes (16 <= 25) and one at 6 does not.
    return t >= 0.0f && static_cast<double>(L.LengthSq()) >= static_cast<double>(t) * t;
}
}  // namespace

bool TLine::AABBLinetest(const TAABB& AABB) const { return OnSegment(*this, AABB.Raycast(LineRay(*this))); }

bool TLine::OBBLinetest(const TOBB& OBB) const { return OnSegment(*this, OBB.Raycast(LineRay(*this))); }

bool TLine::OBBLinetest(const TOBB& OBB, TRaycastResult* AResult) const {
    // The cast fills AResult for the endless ray, so its Hit can be true for a point beyond Stop.
    // The return value is what tells whether the segment is hit.
    return OnSegment(*this, OBB.Raycast(LineRay(*this), AResult));
}

bool TLine::TriangleLinetest(const TTriangle* triangle) const {
    // The triangle is dereferenced without a test, so the pointer must not be null.
    return OnSegment(*this, triangle->Raycast(LineRay(*this)));
}

// The limit applies to a squared distance, so the point may be up to 1e-4 from the segment.
bool TLine::Contains(const TPoint3D& p) const { return PointLengthSq(p - ClosestPoint(p)) < 1e-8f; }

float TLine::Length() const { return PointLength(Start - Stop); }

float TLine::LengthSq() const { return PointLengthSq(Start - Stop); }

TPoint3D TLine::GetDirection(bool AInverse) const {
    return AInverse ? PointNormalize(Start - Stop) : PointNormalize(Stop - Start);
}

// ---------------------------------------------------------------------------
// TPlane

TPlane TPlane::CreateEmpty(int /*ADummy*/) { return TPlane{}; }

TPlane TPlane::Create(const TPoint3D& ANormal, float ADistance) { return TPlane{ANormal, ADistance}; }

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint) {
    return TPlane{PointNormalize(ANormal), -PointDot(APoint, ANormal)};
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3) {
    // The parameter P3 hides the helper of that name here. Points (0, 0, 5), (1, 0, 5) and (0, 1,
    // 5) give normal (0, 0, 1) and Distance -5; exchanging two points flips both signs. Points on
    // one line have a zero cross product and define no plane.
    const TPoint3D N = PointNormalize(PointCross(P2 - P1, P3 - P1));
    return TPlane{N, -PointDot(P1, N)};
}

TPlane TPlane::Create(const TVector3D& AVector) { return TPlane{AVector.ToPoint3D(), AVector.W}; }

TVector3D TPlane::ToVector3D() const { return TVector3D{Normal.X, Normal.Y, Normal.Z, Distance}; }

float TPlane::SignedDistance(const TPoint3D& APoint) const { return PointDot(Normal, APoint) + Distance; }

bool TPlane::Contains(const TPoint3D& p) const { return PointDot(p, Normal) - Distance < 1e-8f; }

// Moves the point back along the normal by its offset from the plane. With normal (0, 0, 1) and
// Distance 5, a point at Z = 7 lands on Z = 5. Normal must be of unit length, since it enters both
// the offset and the step.
TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const { return p - Normal * (PointDot(Normal, p) - Distance); }

bool TPlane::IntersectsWith(const TOBB& AOBB) const {
    // r is how far the box reaches from its centre along the normal. The absolute values are
    // needed because an axis may point to either side. With half extents of 1, normal (0, 0, 1),
    // Distance 5 and the centre at Z = 5.5, the offset 0.5 is within r = 1, so they meet.
    const double r = static_cast<double>(AOBB.Size.X) * std::fabs(PointDot(Normal, AOBB.Orientation.ex)) +
                     static_cast<double>(AOBB.Size.Y) * std::fabs(PointDot(Normal, AOBB.Orientation.ey)) +
                     static_cast<double>(AOBB.Size.Z) * std::fabs(PointDot(Normal, AOBB.Orientation.ez));
    return std::fabs(static_cast<double>(PointDot(Normal, AOBB.Position)) - Distance) <= static_cast<float>(r);
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const {
    // The box reaches its half extent to either side of its centre.
    const TPoint3D e = AAABB.GetExtent();
    const TPoint3D c = AAABB.GetPosition();
    // The box's axes are the world axes, so the dot products of the TOBB version reduce to the
    // components of Normal.
    const double r = static_cast<double>(e.X) * std::fabs(Normal.X) + static_cast<double>(e.Y) * std::fabs(Normal.Y) +
                     static_cast<double>(e.Z) * std::fabs(Normal.Z);
    return std::fabs(static_cast<double>(PointDot(Normal, c)) - Distance) <= static_cast<float>(r);
}

bool TPlane::IntersectsWith(const TPlane& APlane) const {
    // Planes that are not parallel always meet; parallel planes only when they
    // are the same plane.
    const TPoint3D d = PointCross(Normal, APlane.Normal);
    // For unit normals this is the squared sine of the angle between them, so planes within about
    // 1e-4 radians count as parallel.
    if (std::fabs(PointDot(d, d)) >= 1e-8f) return true;
    const double nn = PointDot(Normal, Normal);
    // A zero normal describes no plane, and the division below would fail.
    if (nn <= 0.0) return false;
    // APlane.Normal = k Normal; the planes coincide when APlane.Distance = k Distance.
    const double k = PointDot(Normal, APlane.Normal) / nn;
    // k also covers normals that face opposite ways: (0, 0, 1) with 5 and (0, 0, -1) with -5 give
    // k = -1 and a gap of 0, the same plane.
    const double gap = APlane.Distance - k * Distance;
    // Makes the tolerance relative for large distances, where float spacing grows, and keeps it at
    // 1e-6 when both distances are below 1.
    const double scale = std::max({1.0, std::fabs(static_cast<double>(APlane.Distance)), std::fabs(k * Distance)});
    return std::fabs(gap) <= 1e-6 * scale;
}

float TPlane::Raycast(const TRaycastData& ray) const {
    const float nd = PointDot(ray.Dir, Normal);
    const float pn = PointDot(ray.Start, Normal);
    // Only a ray heading against the normal can hit; this also keeps a zero nd out of the
    // division.
    if (nd >= 0.0f) return -1.0f;
    // With normal (0, 0, 1) and Distance 0, a start at Z = 4 and direction (0, 0, -2) give -4 / -2
    // = 2. A start at Z = -1 gives -0.5, which means the plane is behind the ray and is reported
    // as -1.
    const float t = static_cast<float>((static_cast<double>(Distance) - pn) / nd);
    return t >= 0.0f ? t : -1.0f;
}

bool TPlane::Raycast(const TRaycastData& ray, TRaycastResult* AResult) const {
    // Cleared before the cast so that a miss leaves Hit false and T = 0. AResult may be null when
    // only the answer is wanted.
    if (AResult) *AResult = TRaycastResult{};
    const float t = Raycast(ray);
    if (t < 0.0f) return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = PointAlong(ray.Start, ray.Dir, t);
        AResult->Normal = PointNormalize(Normal);
    }
    return true;
}

// ---------------------------------------------------------------------------

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
    // The corners live on the stack: this runs per object and frame in culling.
    const std::array<TPoint3D, 8> Corners = {
        P3(ABox.Left, ABox.Bottom, ABox.Near) * AMatrix,  P3(ABox.Right, ABox.Bottom, ABox.Near) * AMatrix,
        P3(ABox.Right, ABox.Top, ABox.Near) * AMatrix,    P3(ABox.Left, ABox.Top, ABox.Near) * AMatrix,
        P3(ABox.Left, ABox.Bottom, ABox.Far) * AMatrix,   P3(ABox.Right, ABox.Bottom, ABox.Far) * AMatrix,
        P3(ABox.Right, ABox.Top, ABox.Far) * AMatrix,     P3(ABox.Left, ABox.Top, ABox.Far) * AMatrix};
    // All eight corners are needed because a rotation can make any of them the extreme one: turned
    // 45 degrees about Z, a square from -1 to 1 spans about -1.414 to 1.414 in X and Y.
    return TBoundingBox::Create(Corners);
}

}  // namespace Tavolin
