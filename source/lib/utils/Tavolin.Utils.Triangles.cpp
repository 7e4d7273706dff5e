/*
 * Answers geometric questions about one triangle: its plane, its nearest point to a given point,
 * and whether it meets a box, another triangle or a ray. The overlap tests project both shapes
 * onto candidate axes; the interval routines reduce corners to a min and max, OverlapOnAxis
 * compares them, and the first axis with a gap ends the test. Ray casts take the ray parameter
 * from ToPlane, then ask Barycentric whether the hit point lies on the triangle. Nothing is
 * cached: planes, edges and normals are derived from the three corners at each call, so corners
 * may change between calls.
 */
#include "lib/utils/Tavolin.Utils.Triangles.h"

#include <algorithm>
#include <cmath>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

inline TPoint3D Point3(float X, float Y, float Z) { return TPoint3D{X, Y, Z}; }

// Start + Dir * t per component in double, rounded once.
inline TPoint3D PointAlongExact(const TPoint3D& S, const TPoint3D& D, float t) {
    // The product of two floats needs at most 48 significant bits and so is exact in double.
    return Point3(static_cast<float>(S.X + static_cast<double>(D.X) * t),
              static_cast<float>(S.Y + static_cast<double>(D.Y) * t),
              static_cast<float>(S.Z + static_cast<double>(D.Z) * t));
}

inline float Clamp01(float x) { return ClampFloat(x, 0.0f, 1.0f); }

// A zero denominator does not trap: 0 / 0 gives NaN, which travels on through PointProject and
// Barycentric until InUnit rejects it.
inline float Quot(float n, float d) { return static_cast<float>(static_cast<double>(n) / d); }

// A weight inside [0, 1]. A weight that could not be computed (NaN, from a
// sliver whose edge squares to zero in float) is not inside.
inline bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; }

TRaycastData MakeRay(const TPoint3D& AStart, const TPoint3D& ADir) {
    TRaycastData R;
    R._Set(AStart, ADir, 0.0f);
    return R;
}

// In-plane separating axes for two triangles lying in one plane: without them
// every axis of the edge-product set is perpendicular to the plane (or zero)
// and triangles that lie apart in the plane are never separated. True when
// one of these axes separates the triangles.
bool CoplanarSeparated(const TTriangle& T1, const TTriangle& T2, const TPoint3D& N1, const TPoint3D& N2) {
    const double l1 = PointLengthSq(N1), l2 = PointLengthSq(N2);
    // A triangle without area has no plane to compare, so no separation is reported and the axes
    // the caller tested before decide.
    if (l1 <= 0.0 || l2 <= 0.0) return false;
    const TPoint3D x = PointCross(N1, N2);
    // |N1 x N2|^2 is l1 * l2 * sin^2 of the angle between the normals, so planes tilted by a sine
    // of more than 0.001 are left to the ordinary axes. Only directions are compared here:
    // parallel planes at different heights were already separated by the callers' tests along the
    // normals.
    if (static_cast<double>(PointLengthSq(x)) > 1e-6 * l1 * l2) return false;
    const TPoint3D Edges[6] = {T1.B - T1.A, T1.C - T1.B, T1.A - T1.C, T2.B - T2.A, T2.C - T2.B, T2.A - T2.C};
    // N1 x E lies in the plane at right angles to the edge: N1 = (0, 0, 1) and E = (1, 0, 0) give
    // (0, 1, 0).
    for (const TPoint3D& E : Edges)
        if (!OverlapOnAxis(T1, T2, PointCross(N1, E))) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free routines

bool ApproxEqual(float a, float b) {
    // The floor of 1 makes the tolerance absolute for small values: a squared length up to 1e-8, a
    // length up to 1e-4, equals zero. From magnitude 1 upwards neighbouring floats are further
    // apart than the tolerance, so only identical values pass. NaN equals nothing.
    const double da = a, db = b;
    return std::fabs(da - db) <= std::max(1.0, std::max(std::fabs(da), std::fabs(db))) * 1e-8;
}

// V = (3, 4, 0) on W = (2, 0, 0) gives 6 / 4 = 1.5 and so (3, 0, 0). A zero W gives NaN
// components.
TPoint3D PointProject(const TPoint3D& V, const TPoint3D& W) { return W * Quot(PointDot(V, W), PointLengthSq(W)); }

// The axis need not have unit length: its length scales both shapes' intervals alike, which leaves
// the overlap answer as it is. A zero axis gives [0, 0] for either shape and therefore separates
// nothing.
TInterval TriangleInterval(const TTriangle& T, const TPoint3D& Axis) {
    TInterval R;
    R.Min = R.Max = PointDot(Axis, T.A);
    for (const TPoint3D* P : {&T.B, &T.C}) {
        const float v = PointDot(Axis, *P);
        R.Min = GeoMin(R.Min, v);
        R.Max = GeoMax(R.Max, v);
    }
    return R;
}

namespace {
// A template so that the fixed corner array and the vector share one loop. Indices 0 to 7 are read
// unchecked, so the container must hold eight corners.
template <typename Corners>
TInterval CornerInterval(const Corners& C, const TPoint3D& Axis) {
    TInterval R;
    R.Min = R.Max = PointDot(Axis, C[0]);
    for (size_t i = 1; i < 8; ++i) {
        const float v = PointDot(Axis, C[i]);
        if (v < R.Min) R.Min = v;
        if (v > R.Max) R.Max = v;
    }
    return R;
}
}  // namespace

TInterval AABBInterval(const TAABB& Box, const TPoint3D& Axis) {
    TCornerArray C;
    Box.GetCorners(C);
    return CornerInterval(C, Axis);
}

TInterval OBBInterval(const TOBB& Box, const TPoint3D& Axis) {
    std::vector<TPoint3D> C;
    Box.GetCorners(C);
    return CornerInterval(C, Axis);
}

namespace {
// Closed intervals: [0, 1] and [1, 2] overlap. A NaN bound fails the comparison and reads as
// separated.
inline bool Overlap(const TInterval& I1, const TInterval& I2) { return I1.Max >= I2.Min && I2.Max >= I1.Min; }
}  // namespace

bool OverlapOnAxis(const TAABB& AABB, const TTriangle& Triangle, const TPoint3D& Axis) {
    return Overlap(AABBInterval(AABB, Axis), TriangleInterval(Triangle, Axis));
}

bool OverlapOnAxis(const TOBB& OBB, const TTriangle& Triangle, const TPoint3D& Axis) {
    return Overlap(OBBInterval(OBB, Axis), TriangleInterval(Triangle, Axis));
}

bool OverlapOnAxis(const TTriangle& T1, const TTriangle& T2, const TPoint3D& Axis) {
    return Overlap(TriangleInterval(T1, Axis), TriangleInterval(T2, Axis));
}

// ---------------------------------------------------------------------------
// TTriangle

TTriangle TTriangle::Create(int /*ADummy*/) { return TTriangle{}; }

TTriangle TTriangle::Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3) {
    return TTriangle{APoint1, APoint2, APoint3};
}

// The reference is to the corner itself, so writing through it changes the triangle.
TPoint3D& TTriangle::Points(int AIndex) {
    if (AIndex < 0 || AIndex > 2) throw Fw::EAssertionFailed("TTriangle.Points: index out of range");
    return AIndex == 0 ? A : (AIndex == 1 ? B : C);
}

// The cast is sound because the other overload only selects a corner and writes nothing.
const TPoint3D& TTriangle::Points(int AIndex) const { return const_cast<TTriangle*>(this)->Points(AIndex); }

float& TTriangle::Values(int AIndex) {
    if (AIndex < 0 || AIndex > 8) throw Fw::EAssertionFailed("TTriangle.Values: index out of range");
    // Index 5 gives corner 5 / 3 = 1 (B) and component 5 % 3 = 2, which is B.Z.
    TPoint3D& P = Points(AIndex / 3);
    const int k = AIndex % 3;
    return k == 0 ? P.X : (k == 1 ? P.Y : P.Z);
}

float TTriangle::Values(int AIndex) const { return const_cast<TTriangle*>(this)->Values(AIndex); }

bool TTriangle::Contains(const TPoint3D& p) const {
    // With p moved to the origin, each cross product below is the normal of the small triangle
    // that p forms with two corners.
    const TPoint3D a = A - p, b = B - p, c = C - p;
    const TPoint3D u = PointCross(b, c), v = PointCross(c, a), w = PointCross(a, b);
    // The three corner-pair normals must not point to opposite sides. They
    // are measured along the triangle's normal, which makes the test the same
    // for every point of the prism over the triangle; all three pairs are
    // compared, so that a point on the extension of an edge (where one of the
    // normals vanishes) is not taken for inside.
    const TPoint3D N = PointCross(B - A, C - A);
    double du, dv, dw;
    // Without area there is no normal to measure along, so the three corner-pair normals are
    // compared with one another.
    if (N == TPoint3D{0.0f, 0.0f, 0.0f}) {
        du = PointDot(u, v);
        dv = PointDot(u, w);
        dw = PointDot(v, w);
    } else {
        // For the corners (0, 0), (1, 0), (0, 1) in the plane z = 0, p = (0.25, 0.25, 1) gives
        // 0.5, 0.25 and 0.25: inside, whatever its z. p = (2, 0, 0) gives -1, 2 and 0, so du = -2
        // puts it outside. The products are kept in double, where two tiny floats do not multiply
        // to zero and lose their sign.
        const double nu = PointDot(N, u), nv = PointDot(N, v), nw = PointDot(N, w);
        du = nu * nv;
        dv = nu * nw;
        dw = nv * nw;
    }
    // Written as a negation, so zero products (a point on an edge) pass, and NaN ones do too.
    return !(du < 0.0 || dv < 0.0 || dw < 0.0);
}

TPlane TTriangle::ToPlane() const {
    TPlane R;
    // The corner order picks the side the normal points to, and with it the side from which a ray
    // can hit. Corners (0, 0, 2), (1, 0, 2), (0, 1, 2) give normal (0, 0, 1) and distance 2;
    // swapping B and C negates both.
    R.Normal = PointNormalize(PointCross(B - A, C - A));
    R.Distance = PointDot(R.Normal, A);
    return R;
}

TAABB TTriangle::ToAABB() const {
    return TAABB::FromMinMax(PointMin(PointMin(A, B), C), PointMax(PointMax(A, B), C));
}

TLine TTriangle::GetLine(int AIndex, bool AInverse) const {
    TLine R;
    switch (AIndex) {
        case 0: R = TLine::Create(A, B); break;
        case 1: R = TLine::Create(B, C); break;
        case 2: R = TLine::Create(C, A); break;
        default: return TLine::Create(0);
    }
    if (AInverse) std::swap(R.Start, R.Stop);
    return R;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const {
    const TPoint3D q = ToPlane().ClosestPoint(p);
    if (Contains(q)) return q;
    const TPoint3D c1 = TLine::Create(A, B).ClosestPoint(p);
    const TPoint3D c2 = TLine::Create(B, C).ClosestPoint(p);
    const TPoint3D c3 = TLine::Create(C, A).ClosestPoint(p);
    // Squared distances rank the three candidates just as distances would, without the roots.
    const float m1 = PointLengthSq(p - c1), m2 = PointLengthSq(p - c2), m3 = PointLengthSq(p - c3);
    // The nearest edge point; of equally near ones the earlier edge's.
    if (m1 <= m2 && m1 <= m3) return c1;
    if (m2 <= m3) return c2;
    return c3;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const {
    // Points of the triangle are A + s * E0 + t * E1 with s, t >= 0 and s + t <= 1. The squared
    // distance to pSource is a quadratic in s and t whose coefficients are the dot products below;
    // the branches find its minimum within those limits.
    const TPoint3D E0 = B - A, E1 = C - A, D = A - pSource;
    const float a = PointDot(E0, E0), b = PointDot(E0, E1), c = PointDot(E1, E1);
    const float d = PointDot(E0, D), e = PointDot(E1, D);
    // The squared length of E0 x E1, zero for a triangle without area. s and t are still
    // multiplied by it, so the region is chosen by signs before anything is divided.
    const float det = static_cast<float>(static_cast<double>(a) * c - static_cast<double>(b) * b);
    float s = static_cast<float>(static_cast<double>(b) * e - static_cast<double>(c) * d);
    float t = static_cast<float>(static_cast<double>(b) * d - static_cast<double>(a) * e);
    // The squared length of the edge from B to C, the divisor for positions along it.
    const float denom = a - 2.0f * b + c;
    if (det > s + t) {
        if (s < 0.0f) {
            if (t < 0.0f) {
                // Beyond corner A two edges are candidates. A negative d means that moving from A
                // towards B comes nearer, so the edge AB is taken; otherwise AC.
                if (d < 0.0f) {
                    s = Clamp01(Quot(-d, a));
                    t = 0.0f;
                } else {
                    s = 0.0f;
                    t = Clamp01(Quot(-e, c));
                }
            } else {
                s = 0.0f;
                t = Clamp01(Quot(-e, c));
            }
        } else if (t < 0.0f) {
            s = Clamp01(Quot(-d, a));
            t = 0.0f;
        } else {
            // Reached only with s and t not negative and det greater than their sum, so det is
            // positive here.
            const float k = 1.0f / det;
            s = s * k;
            t = t * k;
        }
    } else {
        if (s < 0.0f) {
            // Beyond corner C: p0 and p1 are half the slopes of the squared distance in s and t at
            // C. p1 > p0 means that moving from C towards B comes nearer, so BC holds the nearest
            // point; otherwise AC does.
            const float p0 = b + d, p1 = c + e;
            if (p1 > p0) {
                s = Clamp01(Quot(p1 - p0, denom));
                t = 1.0f - s;
            } else {
                t = Clamp01(Quot(-e, c));
                s = 0.0f;
            }
        } else if (t < 0.0f) {
            // The same choice at corner B, where the half slopes are a + d and b + e: either BC or
            // AB.
            if (a + d > b + e) {
                s = Clamp01(Quot(c + e - b - d, denom));
                t = 1.0f - s;
            } else {
                // On the edge t = 0 the nearest parameter is -d / a.
                s = Clamp01(Quot(-d, a));
                t = 0.0f;
            }
        } else {
            // Nearest point on BC. For A = (0, 0, 0), B = (1, 0, 0), C = (0, 1, 0) and pSource =
            // (1, 1, 0), c + e - b - d = 1 and denom = 2, so s = t = 0.5 and the result is (0.5,
            // 0.5, 0).
            s = Clamp01(Quot(c + e - b - d, denom));
            t = 1.0f - s;
        }
    }
    return A + E0 * s + E1 * t;
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot) {
    // Points stand to the left of the matrix (A * AMat), so the left factor acts first. Swapping
    // the factors would rotate the offset as well.
    const TMatrix3D M = ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos);
    Transform(M);
}

void TTriangle::Transform(const TMatrix3D& AMat) {
    A = A * AMat;
    B = B * AMat;
    C = C * AMat;
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const {
    // Thirteen axes in all: three box directions, nine crosses of a box direction with an edge,
    // and the triangle's normal.
    const TPoint3D f0 = B - A, f1 = C - B, f2 = A - C;
    const TPoint3D u[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    for (const TPoint3D& Axis : u)
        if (!OverlapOnAxis(AABB, *this, Axis)) return false;
    // An edge parallel to a box direction gives a zero axis, which passes and leaves the decision
    // to the others.
    for (const TPoint3D& n : u)
        for (const TPoint3D* f : {&f0, &f1, &f2})
            if (!OverlapOnAxis(AABB, *this, PointCross(n, *f))) return false;
    return OverlapOnAxis(AABB, *this, PointCross(f0, f1));
}

bool TTriangle::IntersectsWith(const TOBB& OBB) const {
    const TPoint3D f0 = B - A, f1 = C - B, f2 = A - C;
    // The box's own directions replace the world axes; otherwise the test runs as for the
    // axis-aligned box.
    const TPoint3D u[3] = {OBB.Orientation.ex, OBB.Orientation.ey, OBB.Orientation.ez};
    for (const TPoint3D& Axis : u)
        if (!OverlapOnAxis(OBB, *this, Axis)) return false;
    for (const TPoint3D& n : u)
        for (const TPoint3D* f : {&f0, &f1, &f2})
            if (!OverlapOnAxis(OBB, *this, PointCross(n, *f))) return false;
    return OverlapOnAxis(OBB, *this, PointCross(f0, f1));
}

bool TTriangle::IntersectsWith(const TTriangle& ATriangle) const {
    const TPoint3D f[3] = {B - A, C - B, A - C};
    const TPoint3D g[3] = {ATriangle.B - ATriangle.A, ATriangle.C - ATriangle.B, ATriangle.A - ATriangle.C};
    // The same direction as (B - A) x (C - A), left unnormalised since only overlap along it
    // matters.
    const TPoint3D n1 = PointCross(f[0], f[1]);
    const TPoint3D n2 = PointCross(g[0], g[1]);
    if (!OverlapOnAxis(*this, ATriangle, n1)) return false;
    if (!OverlapOnAxis(*this, ATriangle, n2)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!OverlapOnAxis(*this, ATriangle, PointCross(g[i], f[j]))) return false;
    // Must come after the normal axes: CoplanarSeparated does not look at the distance between
    // parallel planes.
    return !CoplanarSeparated(*this, ATriangle, n1, n2);
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D) {
    const TPoint3D ab = A - B, cd = C - D;
    TPoint3D r = PointCross(ab, cd);
    if (ApproxEqual(PointLengthSq(r), 0.0f)) {
        // Parallel edges: n is the normal of the plane holding both, and ab x n lies in that plane
        // across them. For (0, 0, 0)-(1, 0, 0) and (0, 1, 0)-(1, 1, 0), n = (0, 0, -1) and the
        // axis is (0, -1, 0), which points from one edge to the other.
        const TPoint3D n = PointCross(ab, C - A);
        r = PointCross(ab, n);
        // Both edges lie on one line, or an edge has no length: the zero axis tells the caller
        // there is nothing to test.
        if (ApproxEqual(PointLengthSq(r), 0.0f)) return TPoint3D{};
        return r;
    }
    return r;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& ATriangle) const {
    const TTriangle& T2 = ATriangle;
    // An axis too short to trust may not separate, even where rounding leaves a gap between the
    // intervals.
    auto passes = [&](const TPoint3D& Axis) {
        return OverlapOnAxis(*this, T2, Axis) || ApproxEqual(PointLengthSq(Axis), 0.0f);
    };
    // Two neighbouring edges give the triangle's normal. Since they share a corner, the parallel
    // fallback yields zero when the triangle is a sliver.
    const TPoint3D n1 = SatCrossEdge(A, B, B, C);
    const TPoint3D n2 = SatCrossEdge(T2.A, T2.B, T2.B, T2.C);
    if (!passes(n1) || !passes(n2)) return false;
    const TPoint3D* Other[3][2] = {{&T2.A, &T2.B}, {&T2.B, &T2.C}, {&T2.C, &T2.A}};
    const TPoint3D* Mine[3][2] = {{&A, &B}, {&B, &C}, {&C, &A}};
    for (const auto& PQ : Other)
        for (const auto& RS : Mine)
            if (!passes(SatCrossEdge(*PQ[0], *PQ[1], *RS[0], *RS[1]))) return false;
    // The normals are computed anew because n1 and n2 are zero for a triangle whose normal has a
    // squared length within the tolerance, and would switch this test off.
    return !CoplanarSeparated(*this, T2, PointCross(B - A, C - B), PointCross(T2.B - T2.A, T2.C - T2.B));
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const {
    const TPoint3D ap = p - A, bp = p - B, cp = p - C;
    const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
    // Falls linearly from 1 at the weight's own corner, where q is zero, to 0 on the opposite
    // edge, because v is perpendicular to that edge.
    auto weight = [](const TPoint3D& v, const TPoint3D& q, const TPoint3D& e) {
        return static_cast<float>(1.0 - static_cast<double>(PointDot(v, q)) / PointDot(v, e));
    };
    // Removing the part of ab along BC leaves the direction from A straight to BC. With A = (0, 0,
    // 0), B = (1, 0, 0), C = (0, 1, 0) and p = (0.25, 0.25, 0), v = (0.5, 0.5, 0) and x = 1 - 0.25
    // / 0.5 = 0.5.
    TPoint3D v = ab - PointProject(ab, cb);
    const float x = weight(v, ap, ab);
    v = bc - PointProject(bc, ac);
    const float y = weight(v, bp, bc);
    v = ca - PointProject(ca, ab);
    const float z = weight(v, cp, ca);
    return Point3(x, y, z);
}

TPoint3D TTriangle::Center() const { return (A + B + C) / 3.0f; }

bool TTriangle::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    // Cleared first, so a miss leaves a default record and not an earlier hit. A null AResult asks
    // only for yes or no.
    if (AResult) *AResult = TRaycastResult{};
    const TPlane P = ToPlane();
    // Only the plane's ray parameter is needed here, not its hit record.
    const float t = P.Raycast(ARay);
    if (t < 0.0f) return false;
    const TPoint3D h = PointAlongExact(ARay.Start, ARay.Dir, t);
    const TPoint3D w = Barycentric(h);
    if (!InUnit(w.X) || !InUnit(w.Y) || !InUnit(w.Z)) return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = h;
        AResult->Normal = P.Normal;
    }
    return true;
}

// A miss is any negative value: the plane's own when the plane is missed, -1 when the plane is hit
// outside the triangle. Zero is a hit at the ray's start.
float TTriangle::Raycast(const TRaycastData& ARay) const {
    const float t = ToPlane().Raycast(ARay);
    if (t < 0.0f) return t;
    const TPoint3D w = Barycentric(PointAlongExact(ARay.Start, ARay.Dir, t));
    return InUnit(w.X) && InUnit(w.Y) && InUnit(w.Z) ? t : -1.0f;
}

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const {
    // Room for the most there can be, three triangle edges and a box's twelve; n counts the
    // entries used and the resize at the end drops the rest.
    AResult.assign(15, TRaycastResult{});
    size_t n = 0;
    for (int j = 0; j < 3; ++j) {
        const TLine L = GetLine(j, false);
        const float Len = L.Length();
        TRaycastResult R;
        float d = OBB.Raycast(MakeRay(L.Start, L.GetDirection(false)), &R);
        // The ray has no end of its own, so a hit counts only within the edge's length.
        bool Counts = d > 0.0f && R.Hit && Len >= R.T;
        if (!Counts) {
            d = OBB.Raycast(MakeRay(L.Stop, L.GetDirection(true)), &R);
            Counts = d > 0.0f && R.Hit && Len >= R.T;
        }
        if (Counts) AResult[n++] = R;
    }
    const TPlane P = ToPlane();
    for (const TEdge& E : OBB.GetEdges()) {
        const TLine L = TLine::Create(E);
        const float Len = L.Length();
        TRaycastResult R;
        bool Counts = P.Raycast(MakeRay(L.Start, L.GetDirection(false)), &R) && R.Hit && Len > R.T;
        if (!Counts) Counts = P.Raycast(MakeRay(L.Stop, L.GetDirection(true)), &R) && R.Hit && Len > R.T;
        if (Counts) AResult[n++] = R;
    }
    AResult.resize(n);
    return n > 0;
}

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const {
    AResult.assign(15, TRaycastResult{});
    size_t n = 0;
    for (int j = 0; j < 3; ++j) {
        const TLine L = ATriangle.GetLine(j, false);
        const float Len = L.Length();
        TRaycastResult R;
        bool Counts = Raycast(MakeRay(L.Start, L.GetDirection(false)), &R) && R.Hit && Len >= R.T;
        // The triangle is hit from one side only, so an edge that crosses it from behind is found
        // by running it from its other end. The second try happens only after the first fails, so
        // an edge adds at most one entry.
        if (!Counts) Counts = Raycast(MakeRay(L.Stop, L.GetDirection(true)), &R) && R.Hit && Len >= R.T;
        if (Counts) AResult[n++] = R;
    }
    // Trimmed to the hits found, at most three here; with none the caller gets an empty list and
    // false.
    AResult.resize(n);
    return n > 0;
}

}  // namespace Tavolin
