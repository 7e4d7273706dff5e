/*
 * Derives normals, tangents, a bounding box and ray hits from indexed triangles, and hands the
 * same buffers to a context for drawing. Every operation reaches the vertices through
 * FVertexBuffer, which points either at the mesh's own buffer or at a lent one, so writes land in
 * whichever is current. The geometry methods read the indices in threes whatever FPrimitiveKind
 * says. Smooth normals are built on FFaceNormals, which they recompute first. The box is cached
 * behind a flag; code that moves vertices directly through the buffer has to call
 * BoundingBoxNeedsUpdate itself.
 */
#include "framework/graphics/MeshData.h"

#include <cmath>
#include <map>
#include <tuple>

#include "framework/graphics/Context3D.h"

namespace Fw {

namespace {

// Double precision for intermediate results, so that differences and products of float coordinates
// lose little before they are narrowed back to float.
struct TVec {
    double X, Y, Z;
};
TVec ToVec(const TPoint3D& P) { return {P.X, P.Y, P.Z}; }
TVec Sub(TVec A, TVec B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
TVec Cross(TVec A, TVec B) { return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X}; }
double Dot(TVec A, TVec B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }

// Returns false and leaves the outputs untouched when a corner is not a vertex. The comparison is
// unsigned, so an index such as 0xFFFFFFFF counts as too large instead of turning into -1 and
// passing.
bool TriangleIndices(const TIndexBuffer& AIndices, std::int32_t AVertexCount, std::int32_t ATriangle,
                     std::int32_t& AI0, std::int32_t& AI1, std::int32_t& AI2) {
    const std::uint32_t a = AIndices.Indices(ATriangle * 3);
    const std::uint32_t b = AIndices.Indices(ATriangle * 3 + 1);
    const std::uint32_t c = AIndices.Indices(ATriangle * 3 + 2);
    const auto count = static_cast<std::uint32_t>(AVertexCount);
    if (a >= count || b >= count || c >= count) return false;
    AI0 = static_cast<std::int32_t>(a);
    AI1 = static_cast<std::int32_t>(b);
    AI2 = static_cast<std::int32_t>(c);
    return true;
}

// Indices of a triangle, raising the buffer's range error for an index past
// the vertices (the geometry operations treat that as a broken mesh).
void CheckedTriangle(const TIndexBuffer& AIndices, const TVertexBuffer& AVertices, std::int32_t ATriangle,
                     std::int32_t& AI0, std::int32_t& AI1, std::int32_t& AI2) {
    AI0 = static_cast<std::int32_t>(AIndices.Indices(ATriangle * 3));
    AI1 = static_cast<std::int32_t>(AIndices.Indices(ATriangle * 3 + 1));
    AI2 = static_cast<std::int32_t>(AIndices.Indices(ATriangle * 3 + 2));
    // Touching each corner raises for an index that is not a vertex.
    (void)AVertices.Vertices(AI0);
    (void)AVertices.Vertices(AI1);
    (void)AVertices.Vertices(AI2);
}

}  // namespace

TMeshData::TMeshData() : TMeshData(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}) {}

// FVertexBuffer points into this very object, which is why the class cannot be copied: a
// member-wise copy would point at the other mesh's buffer.
TMeshData::TMeshData(TVertexFormats AFormat)
    : FOwnVertexBuffer(AFormat), FVertexBuffer(&FOwnVertexBuffer), FIndexBuffer(0, TIndexFormat::UInt32) {}

TMeshData::~TMeshData() = default;

// The vertices go into the current buffer, so a lent buffer is overwritten for everyone who uses
// it. FFaceNormals is not copied and keeps its old content until the next calculation.
void TMeshData::Assign(const TMeshData& AOther) {
    if (&AOther == this) return;
    FVertexBuffer->Assign(*AOther.FVertexBuffer);
    FIndexBuffer.Assign(AOther.FIndexBuffer);
    FPrimitiveKind = AOther.FPrimitiveKind;
    FBoundingBoxNeedsUpdate = true;
}

void TMeshData::Clear() {
    FVertexBuffer->SetLength(0);
    FIndexBuffer.SetLength(0);
    FBoundingBoxNeedsUpdate = true;
}

void TMeshData::SetVertexBuffer(TVertexBuffer* ABuffer) {
    // The own buffer keeps its contents while another is lent. The lent one must outlive its use
    // here, since only the pointer is kept.
    FVertexBuffer = ABuffer ? ABuffer : &FOwnVertexBuffer;
    FBoundingBoxNeedsUpdate = true;
}

TBoundingBox TMeshData::BoundingBox() {
    if (FBoundingBoxNeedsUpdate) {
        const TVertexBuffer& vb = *FVertexBuffer;
        if (vb.Length() == 0 || !vb.HasFormat(TVertexFormat::Vertex)) {
            FBoundingBox = TBoundingBox::Empty();
        } else {
            // Starting from vertex 0 instead of the origin keeps the box tight: (1,2,3) and
            // (4,0,5) give lo (1,0,3) and hi (4,2,5). Vertices that no index refers to count too.
            TPoint3D lo = vb.Vertices(0), hi = lo;
            for (std::int32_t i = 1; i < vb.Length(); ++i) {
                const TPoint3D p = vb.Vertices(i);
                // fmin and fmax return the other operand when one is NaN, so a NaN coordinate does
                // not spread into the box as long as another vertex has a number there.
                lo = {std::fmin(lo.X, p.X), std::fmin(lo.Y, p.Y), std::fmin(lo.Z, p.Z)};
                hi = {std::fmax(hi.X, p.X), std::fmax(hi.Y, p.Y), std::fmax(hi.Z, p.Z)};
            }
            FBoundingBox = {lo.X, lo.Y, lo.Z, hi.X, hi.Y, hi.Z};
        }
        FBoundingBoxNeedsUpdate = false;
    }
    return FBoundingBox;
}

void TMeshData::CalcFaceNormals(bool APropagate) {
    TVertexBuffer& vb = *FVertexBuffer;
    // Cleared before the format check, so a mesh without positions ends with an empty list instead
    // of stale normals.
    FFaceNormals.clear();
    if (!vb.HasFormat(TVertexFormat::Vertex)) return;
    // Integer division ignores an incomplete last triangle: 7 indices give 2 triangles.
    const std::int32_t triangles = FIndexBuffer.Length() / 3;
    FFaceNormals.resize(static_cast<std::size_t>(triangles));
    const bool propagate = APropagate && vb.HasFormat(TVertexFormat::Normal);
    for (std::int32_t t = 0; t < triangles; ++t) {
        std::int32_t i0, i1, i2;
        CheckedTriangle(FIndexBuffer, vb, t, i0, i1, i2);
        const TVec v0 = ToVec(vb.Vertices(i0)), v1 = ToVec(vb.Vertices(i1)), v2 = ToVec(vb.Vertices(i2));
        // The operand order fixes the direction. For (0,0,0), (1,0,0), (0,1,0) it is (1,0,0) x
        // (1,-1,0) = (0,0,-1), the opposite of the usual (v1 - v0) x (v2 - v0). Swapping the
        // operands would flip the normals of every mesh.
        const TVec c = Cross(Sub(v1, v0), Sub(v1, v2));
        const TPoint3D n = TPoint3D{static_cast<float>(c.X), static_cast<float>(c.Y), static_cast<float>(c.Z)}.Normalize();
        FFaceNormals[static_cast<std::size_t>(t)] = n;
        if (propagate) {
            vb.SetNormals(i0, n);
            vb.SetNormals(i2, n);
            vb.SetNormals(i1, n);
        }
    }
}

void TMeshData::CalcSmoothNormals(TCalculateNormalMethod AMethod, float AWeldEpsilon) {
    TVertexBuffer& vb = *FVertexBuffer;
    if (!vb.HasFormat(TVertexFormat::Vertex) || !vb.HasFormat(TVertexFormat::Normal)) return;
    // Passing false keeps the vertex normals unwritten here. The call also raises for an index
    // past the vertices, so the corner reads below work on checked indices.
    CalcFaceNormals(false);
    const std::int32_t triangles = static_cast<std::int32_t>(FFaceNormals.size());
    const std::int32_t count = vb.Length();
    auto corner = [&](std::int32_t t, int k) { return static_cast<std::int32_t>(FIndexBuffer.Indices(t * 3 + k)); };

    switch (AMethod) {
        case TCalculateNormalMethod::Default: {
            const double eps = AWeldEpsilon;
            // Matching by position rather than by index smooths across vertices that were
            // duplicated, for instance at a texture seam. The price is a pass over all triangle
            // corners for each vertex.
            for (std::int32_t l = 0; l < count; ++l) {
                const TVec p = ToVec(vb.Vertices(l));
                TPoint3D s{0, 0, 0};
                for (std::int32_t t = 0; t < triangles; ++t) {
                    for (int k = 0; k < 3; ++k) {
                        const TVec d = Sub(ToVec(vb.Vertices(corner(t, k))), p);
                        // The limit is inclusive, so an epsilon of 0 still joins identical
                        // positions. A triangle with two corners in range adds its normal twice.
                        if (std::sqrt(Dot(d, d)) <= eps) s = s + FFaceNormals[static_cast<std::size_t>(t)];
                    }
                }
                vb.SetNormals(l, s.Normalize());
            }
            break;
        }
        case TCalculateNormalMethod::Fastest: {
            // The normals in the buffer serve as the accumulators, so old values must be zeroed
            // first. Face normals are summed after normalizing, so a triangle's area does not
            // weight its share.
            for (std::int32_t l = 0; l < count; ++l) vb.SetNormals(l, {0, 0, 0});
            for (std::int32_t t = 0; t < triangles; ++t) {
                for (int k = 0; k < 3; ++k) {
                    const std::int32_t v = corner(t, k);
                    vb.SetNormals(v, vb.Normals(v) + FFaceNormals[static_cast<std::size_t>(t)]);
                }
            }
            // Needs its own pass, because a vertex's sum is complete only after the last triangle.
            for (std::int32_t l = 0; l < count; ++l) vb.SetNormals(l, vb.Normals(l).Normalize());
            break;
        }
        case TCalculateNormalMethod::Slowest: {
            for (std::int32_t l = 0; l < count; ++l) vb.SetNormals(l, {0, 0, 0});
            const double scale = AWeldEpsilon > 0 ? 1.0 / AWeldEpsilon : 10000.0;
            // Groups face normals by vertex and rounded direction, so that coplanar triangles
            // meeting at a vertex share one entry.
            std::map<std::tuple<std::int32_t, long long, long long, long long>, TPoint3D> sums;
            for (std::int32_t t = 0; t < triangles; ++t) {
                const TPoint3D f = FFaceNormals[static_cast<std::size_t>(t)];
                const auto key = [&](std::int32_t v) {
                    // With an epsilon of 0.001 the scale is 1000, so components 0.7070 and 0.7072
                    // both round to 707 and fall together, while 0.7060 gives 706 and starts
                    // another group.
                    return std::make_tuple(v, std::llrint(f.X * scale), std::llrint(f.Y * scale),
                                           std::llrint(f.Z * scale));
                };
                for (int k = 0; k < 3; ++k) {
                    // The first triangle of a group stores its normal; later ones are added to it.
                    auto [it, fresh] = sums.try_emplace(key(corner(t, k)), f);
                    if (!fresh) it->second = it->second + f;
                }
            }
            for (const auto& [key, sum] : sums) {
                const std::int32_t v = std::get<0>(key);
                // Normalizing each group first gives it weight one. At a cube corner where one
                // side contributes two triangles and the others one each, the sides count 1:1:1,
                // not 2:1:1 as with Fastest.
                vb.SetNormals(v, vb.Normals(v) + sum.Normalize());
            }
            for (std::int32_t l = 0; l < count; ++l) vb.SetNormals(l, vb.Normals(l).Normalize());
            break;
        }
    }
}

void TMeshData::CalcTangentBinormals() { CalcTangentBinormals(*FVertexBuffer, FIndexBuffer); }

void TMeshData::CalcTangentBinormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices) {
    // A format lacking any of these leaves the buffer unchanged, without an error.
    if (!AVertices.HasFormat(TVertexFormat::Normal) || !AVertices.HasFormat(TVertexFormat::Tangent) ||
        !AVertices.HasFormat(TVertexFormat::BiNormal) || !AVertices.HasFormat(TVertexFormat::Vertex) ||
        !AVertices.HasFormat(TVertexFormat::TexCoord0))
        return;
    const std::int32_t triangles = AIndices.Length() / 3;
    for (std::int32_t k = 0; k < triangles; ++k) {
        std::int32_t i0, i1, i2;
        CheckedTriangle(AIndices, AVertices, k, i0, i1, i2);
        const TPoint3D p0 = AVertices.Vertices(i0), p1 = AVertices.Vertices(i1), p2 = AVertices.Vertices(i2);
        const TPointF t0 = AVertices.TexCoord0(i0), t1 = AVertices.TexCoord0(i1), t2 = AVertices.TexCoord0(i2);
        TPoint3D tangent, binormal;
        TriangleTangents(p0, p1, p2, t0, t1, t2, tangent, binormal);
        // Values are overwritten, not averaged, so a shared vertex keeps those of the last
        // triangle that uses it.
        for (std::int32_t v : {i0, i1, i2}) {
            AVertices.SetTangents(v, tangent);
            AVertices.SetBiNormals(v, binormal);
        }
    }
}

// Tests every triangle and keeps the smallest distance. AIntersection is written only on a hit, so
// callers must check the result before reading it.
bool TMeshData::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
    const TVertexBuffer& vb = *FVertexBuffer;
    if (!vb.HasFormat(TVertexFormat::Vertex) || vb.Length() == 0) return false;
    const TVec o = ToVec(ARayPos), d = ToVec(ARayDir);
    const std::int32_t triangles = FIndexBuffer.Length() / 3;
    bool hit = false;
    double best = 0;
    for (std::int32_t t = 0; t < triangles; ++t) {
        std::int32_t i0, i1, i2;
        if (!TriangleIndices(FIndexBuffer, vb.Length(), t, i0, i1, i2)) continue;
        // Moeller-Trumbore, both faces.
        const TVec v0 = ToVec(vb.Vertices(i0));
        const TVec e1 = Sub(ToVec(vb.Vertices(i1)), v0), e2 = Sub(ToVec(vb.Vertices(i2)), v0);
        const TVec p = Cross(d, e2);
        const double det = Dot(e1, p);
        // A determinant near zero means the ray runs parallel to the triangle or the triangle has
        // no area; dividing by it would be meaningless. Taking the absolute value is what lets
        // both faces count.
        if (std::fabs(det) < 1e-12) continue;
        const double inv = 1.0 / det;
        const TVec s = Sub(o, v0);
        const double u = Dot(s, p) * inv;
        // u and v are the hit's weights along e1 and e2; it lies inside when both are at least 0
        // and their sum is at most 1.
        if (u < 0.0 || u > 1.0) continue;
        const TVec q = Cross(s, e1);
        const double v = Dot(d, q) * inv;
        if (v < 0.0 || u + v > 1.0) continue;
        // Measured in lengths of ARayDir, which need not be normalized: from (0.25,0.25,-10) along
        // (0,0,2) to a triangle in the plane Z = 0, dist is 5.
        const double dist = Dot(e2, q) * inv;
        if (dist < 0.0) continue;
        // best means nothing until hit is set. On equal distances the earlier triangle stays.
        if (!hit || dist < best) {
            hit = true;
            best = dist;
        }
    }
    if (hit) {
        AIntersection = {static_cast<float>(o.X + d.X * best), static_cast<float>(o.Y + d.Y * best),
                         static_cast<float>(o.Z + d.Z * best)};
    }
    return hit;
}

void TMeshData::Render(TContext3D& AContext, TMaterial* AMaterial, float AOpacity) {
    const TVertexBuffer& vb = *FVertexBuffer;
    // Sizes and counts come from the buffers at the moment of the call, so a lent vertex buffer is
    // drawn together with this mesh's own indices.
    AContext.DrawPrimitives(FPrimitiveKind, vb.Buffer(), FIndexBuffer.Buffer(), vb.VertexDeclarations(),
                            static_cast<std::int32_t>(vb.VertexSize()), vb.Length(),
                            static_cast<std::int32_t>(FIndexBuffer.IndexSize()), FIndexBuffer.Length(), AMaterial,
                            AOpacity);
}

}  // namespace Fw
