/*
 * Does the geometry work for a tree of meshes: filling and copying vertex and index buffers,
 * deriving normals, tangents and texture coordinates, splitting polygons into triangles and baking
 * transforms into vertices. A mesh works on its own buffers and reaches nested meshes by recursing
 * through its children. Smooth normals are summed from the per-triangle normals kept in
 * FFaceNormals, so those are computed first. Tangents are derived from positions and texture
 * coordinates, so both must be filled before them. A vertex group is a child mesh with its own
 * indices that takes its vertices from the mesh owning it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.WorkParts.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

constexpr double Pi = 3.141592653589793;

// Both edges are taken from v1, so for the same three points this vector is the opposite of what
// GetNormalVectorFromPoints gives. For (0,0,0), (1,0,0), (0,1,0) it is (1,0,0) x (1,-1,0) =
// (0,0,-1), where the other method gives (0,0,1). Swapping one for the other flips the normals.
TPoint3D FaceNormal(const TPoint3D& v0, const TPoint3D& v1, const TPoint3D& v2) {
    return (v1 - v0).CrossProduct(v1 - v2).Normalize();
}

}  // namespace

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxUpdateNeeded = true; }

// Each child mesh frees its own when it is destroyed.
TMeshDef::~TMeshDef() { ReleaseOwnBVH(); }

TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C) {
    return (B - A).CrossProduct(C - A).Normalize();
}

// Recounts from the children instead of tracking changes, so the flag is right after additions and
// removals alike. One vertex group among the direct children is enough; deeper levels are not
// searched.
void TMeshDef::UpdateRenderByVertexGroups() {
    bool any = false;
    if (TTransformDefList* children = Children())
        for (TTransformDef* c : *children)
            if (dynamic_cast<TVertexGroupDef*>(c) != nullptr) any = true;
    FRenderByVertexGroups = any;
}

void TMeshDef::AddMesh(TMeshDef* AMesh) {
    AddChild(AMesh);
    UpdateRenderByVertexGroups();
}

void TMeshDef::AppendNewMesh(TMeshDef* AMesh) {
    AppendNewChild(AMesh);
    // A new child can only turn the flag on, so no recount is needed here. RemoveMesh does need
    // one, since another vertex group may remain.
    if (dynamic_cast<TVertexGroupDef*>(AMesh) != nullptr) FRenderByVertexGroups = true;
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh) {
    ExtractChild(AMesh);
    UpdateRenderByVertexGroups();
}

// Without AThrowException, both an unknown id and an id belonging to a transform that is not a
// mesh give null. With it, the second case raises its own message, so a caller can tell the two
// apart.
TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException) {
    TTransformDef* found = FindChildById(AName, AThrowException);
    if (found == nullptr) return nullptr;
    if (auto* mesh = dynamic_cast<TMeshDef*>(found)) return mesh;
    if (AThrowException)
        throw Fw::Exception(Fw::Format("transform with id \"%s\" found, but not a mesh node", AName));
    return nullptr;
}

// ------------------------------------------------------------ mesh data

void TMeshDef::ApplyToMeshData(TMeshData* AData) {
    if (AData == nullptr || OwnVertexSource() == nullptr) return;
    // The buffers must be in AData before the checks below, which look at what has arrived there
    // and fill in what is blank.
    DirtyHackApplyMeshDataBuffers(AData, OwnVertexSource(), OwnIndexSource());
    TVertexBuffer& vb = AData->VertexBuffer();
    if (OwnIndexSource() == nullptr || vb.Buffer() == nullptr || vb.Length() < 1) return;
    // Only vertex 0 is sampled: a zero normal there is taken to mean that the normals were not
    // supplied. If vertex 0 has a normal, the whole buffer is left as it is, even if later ones
    // are zero.
    if (vb.HasFormat(TVertexFormat::Normal) && vb.HasFormat(TVertexFormat::Vertex) &&
        PointIsZero(vb.Normals(0), 1e-7f))
        AData->CalcFaceNormals(true);
    // The same test on the first tangent. It runs after the normals step and writes to AData's
    // buffers, not to this mesh's own source.
    if (vb.HasFormat(TVertexFormat::Tangent) && PointIsZero(vb.Tangents(0), 1e-7f))
        CalcTangentBinormals(&vb, &AData->IndexBuffer());
}

void TMeshDef::ApplyFromMeshData(TMeshData* AData) {
    if (AData == nullptr) return;
    SetVertices(&AData->VertexBuffer());
    SetIndices(&AData->IndexBuffer());
    // Comes after the new vertices are in place, because bounds worked out from the former ones no
    // longer apply.
    BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) {
    if (ADef == nullptr) return;
    // The BVH and the index map of ADef belong to its former geometry, so both are dropped before
    // the buffers are replaced.
    ADef->ReleaseBVH();
    if (ADef->VertexIndexMap()) ADef->VertexIndexMap()->Clear();
    // GetVertexSource rather than the own source lets a vertex group hand over its owner's
    // vertices together with its own indices.
    ADef->SetVertices(GetVertexSource());
    ADef->SetIndices(GetIndexSource());
    // The exchanges shape the copy handed to ADef; this mesh keeps its data.
    TVertexBuffer* v = ADef->OwnVertexSource();
    if (v != nullptr && v->HasFormat(TVertexFormat::Vertex) && !AOptions.Empty()) {
        for (std::int32_t i = 0; i < v->Length(); ++i) {
            TPoint3D p = v->Vertices(i);
            // The swaps run one after another on the same point, so their order matters when
            // several options are set. With all three, (1,2,3) becomes (1,3,2), then (3,1,2), then
            // (2,1,3).
            if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
            if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
            if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
            v->SetVertices(i, p);
        }
    }
    // Last, so that the mesh buffer is updated from the exchanged positions.
    ADef->UpdateMeshBuffer();
}

// ------------------------------------------------------------ texture coordinates

void TMeshDef::CalcTextureCoordinates() {
    TVertexBuffer* v = OwnVertexSource();
    if (v == nullptr) return;
    // The stop index is inclusive, hence the minus one. An empty buffer gives the range 0 to -1,
    // and the loop does not run.
    CalcTextureCoordinates(v, GetBoundingBox(), 0, v->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(int AStartIdx, int AStopIdx) {
    CalcTextureCoordinates(OwnVertexSource(), GetBoundingBox(), AStartIdx, AStopIdx);
}

// Projects each vertex onto a sphere around the centre of the box and turns the X and Y of that
// direction into U and V. The arcsine lies between -Pi/2 and Pi/2, so dividing by Pi and adding
// 0.5 gives 0 to 1. A direction with X = 0 gets U = 0.5, X = 0.5 gets 1/6 + 0.5 = 0.667 and X = 1
// gets 1. Z has no say, so points mirrored in Z about the centre share coordinates.
void TMeshDef::CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                      int AStartIdx, int AStopIdx) {
    if (AVertexBuffer == nullptr || !AVertexBuffer->HasFormat(TVertexFormat::TexCoord0) ||
        !AVertexBuffer->HasFormat(TVertexFormat::Vertex))
        return;
    const TPoint3D c = ABoundingBox.CenterPoint();
    for (int i = AStartIdx; i <= AStopIdx; ++i) {
        const TPoint3D d = (AVertexBuffer->Vertices(i) - c).Normalize();
        // Rounding in Normalize can leave a component slightly above 1, for which asin would
        // return NaN.
        const double dx = std::clamp(static_cast<double>(d.X), -1.0, 1.0);
        const double dy = std::clamp(static_cast<double>(d.Y), -1.0, 1.0);
        AVertexBuffer->SetTexCoord0(
            i, TPointF{static_cast<float>(std::asin(dx) / Pi + 0.5), static_cast<float>(std::asin(dy) / Pi + 0.5)});
    }
}

// ------------------------------------------------------------ normals

void TMeshDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes) {
    // Children are handled before the checks on this mesh's own buffers, so a mesh that only
    // groups others still passes the call on.
    if (ASubMeshes)
        ForEachChildMesh([&](TMeshDef* m) { m->CalcFaceNormals(PropagateFaceNormalsToVertices, ASubMeshes); });
    TVertexBuffer* v = OwnVertexSource();
    TIndexBuffer* ib = OwnIndexSource();
    if (v == nullptr || ib == nullptr || !v->HasFormat(TVertexFormat::Vertex)) return;
    const bool propagate = PropagateFaceNormalsToVertices && v->HasFormat(TVertexFormat::Normal);
    // Integer division drops one or two leftover indices that do not form a whole triangle.
    const int count = ib->Length() / 3;
    // Entry t belongs to the triangle at indices 3t to 3t+2. The list is rebuilt on each run,
    // because CalcSmoothNormals takes its triangle count from its size.
    FFaceNormals.assign(static_cast<std::size_t>(count), TPoint3D{});
    for (int t = 0; t < count; ++t) {
        const auto i0 = static_cast<std::int32_t>(ib->Indices(3 * t));
        const auto i1 = static_cast<std::int32_t>(ib->Indices(3 * t + 1));
        const auto i2 = static_cast<std::int32_t>(ib->Indices(3 * t + 2));
        const TPoint3D n = FaceNormal(v->Vertices(i0), v->Vertices(i1), v->Vertices(i2));
        FFaceNormals[static_cast<std::size_t>(t)] = n;
        // A vertex shared by several triangles keeps the normal of the last one, as nothing is
        // averaged here. Flat shading therefore needs separate vertices for each triangle.
        if (propagate) {
            v->SetNormals(i0, n);
            v->SetNormals(i2, n);
            v->SetNormals(i1, n);
        }
    }
}

// Averages face normals into vertex normals in one of three ways, which differ in which faces
// count for a vertex and how often. Faces are not weighted by area or angle, because the normals
// being summed all come from FaceNormal already normalized.
void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes) {
    if (ASubMeshes) ForEachChildMesh([&](TMeshDef* m) { m->CalcSmoothNormals(Method, WeldEpsilon, ASubMeshes); });
    TVertexBuffer* v = OwnVertexSource();
    TIndexBuffer* ib = OwnIndexSource();
    if (v == nullptr || ib == nullptr) return;
    // False keeps the existing vertex normals from being overwritten with face normals. True also
    // refreshes the face normals of the nested meshes, whatever ASubMeshes says.
    CalcFaceNormals(false, true);
    if (!v->HasFormat(TVertexFormat::Normal) || !v->HasFormat(TVertexFormat::Vertex)) return;
    const int tris = static_cast<int>(FFaceNormals.size());
    const std::int32_t nv = v->Length();
    auto corner = [&](int t, int c) { return static_cast<std::int32_t>(ib->Indices(3 * t + c)); };
    switch (Method) {
        // Compares positions, so separate vertices lying within WeldEpsilon of each other get a
        // shared smooth normal even though their indices differ. Each vertex is tested against
        // each triangle corner, so the cost grows with vertices times triangles. Faces with
        // normals (0,0,1) and (1,0,0) meeting at a point give (1,0,1), normalized to about
        // (0.707,0,0.707).
        case TMeshDefCalculateNormalMethod::cnmDefault: {
            for (std::int32_t l = 0; l < nv; ++l) {
                const TPoint3D p = v->Vertices(l);
                double sx = 0, sy = 0, sz = 0;
                for (int t = 0; t < tris; ++t)
                    for (int c = 0; c < 3; ++c) {
                        const TPoint3D q = v->Vertices(corner(t, c));
                        if ((q - p).Length() <= WeldEpsilon) {
                            const TPoint3D& f = FFaceNormals[static_cast<std::size_t>(t)];
                            sx += f.X;
                            sy += f.Y;
                            sz += f.Z;
                        }
                    }
                v->SetNormals(l, TPoint3D{static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)}.Normalize());
            }
            break;
        }
        // Sums by index alone in a single pass over the triangles. WeldEpsilon plays no part, so
        // duplicated vertices at one position stay separate and a seam between them remains
        // visible.
        case TMeshDefCalculateNormalMethod::cnmFastest: {
            // The normals serve as the accumulators, so old values must be cleared first or they
            // would leak into the sums.
            for (std::int32_t l = 0; l < nv; ++l) v->SetNormals(l, TPoint3D{});
            for (int t = 0; t < tris; ++t)
                for (int c = 0; c < 3; ++c) {
                    const std::int32_t i = corner(t, c);
                    v->SetNormals(i, v->Normals(i) + FFaceNormals[static_cast<std::size_t>(t)]);
                }
            for (std::int32_t l = 0; l < nv; ++l) v->SetNormals(l, v->Normals(l).Normalize());
            break;
        }
        // Groups the faces at each vertex by nearly equal normal and counts each group once, so
        // the way a flat side is cut into triangles does not tilt the result. With faces (0,0,1),
        // (0,0,1) and (1,0,0), cnmFastest sums to (1,0,2), while here the first two merge and the
        // sum is (1,0,1). Vertices are matched by index, not by position.
        case TMeshDefCalculateNormalMethod::cnmSlowest: {
            for (std::int32_t l = 0; l < nv; ++l) v->SetNormals(l, TPoint3D{});
            // Here WeldEpsilon is the step to which normal components are rounded, not a distance
            // between points. With 0.01 the scale is 100, and a component of 0.707 becomes 71.
            // Zero or less falls back to 10000 and avoids the division by zero.
            const double scale = WeldEpsilon > 0 ? 1.0 / WeldEpsilon : 10000.0;
            auto rounded = [&](float f) {
                const double r = std::nearbyint(static_cast<double>(f) * scale);
                // Converting a double outside the 32-bit range to an integer is undefined, which a
                // very small WeldEpsilon could cause; the clamp keeps the value in range.
                return static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
            };
            struct THash {
                std::size_t operator()(const TMeshDefVertexSmoothNormalInfo& k) const {
                    // The casts to unsigned keep negative components from being sign-extended into
                    // the upper half of a 64-bit hash.
                    std::size_t h = static_cast<std::uint32_t>(k.VertexId);
                    h = h * 1000003u ^ static_cast<std::uint32_t>(k.ScaledRoundedX);
                    h = h * 1000003u ^ static_cast<std::uint32_t>(k.ScaledRoundedY);
                    h = h * 1000003u ^ static_cast<std::uint32_t>(k.ScaledRoundedZ);
                    return h;
                }
            };
            // The sums sit in a vector in order of first appearance, and the map only holds
            // positions in it. Adding them up later thus follows a fixed order, which keeps float
            // rounding the same from run to run.
            std::vector<std::pair<TMeshDefVertexSmoothNormalInfo, TPoint3D>> sums;
            std::unordered_map<TMeshDefVertexSmoothNormalInfo, std::size_t, THash> index;
            for (int t = 0; t < tris; ++t) {
                const TPoint3D& f = FFaceNormals[static_cast<std::size_t>(t)];
                for (int c = 0; c < 3; ++c) {
                    TMeshDefVertexSmoothNormalInfo key{corner(t, c), rounded(f.X), rounded(f.Y), rounded(f.Z)};
                    auto it = index.find(key);
                    if (it == index.end()) {
                        // The size is read before the append, so it is the position the new entry
                        // is about to take.
                        index.emplace(key, sums.size());
                        sums.emplace_back(key, f);
                    } else {
                        sums[it->second].second += f;
                    }
                }
            }
            // Normalizing each group's sum gives it a weight of one, however many triangles it
            // holds.
            for (const auto& [key, sum] : sums) v->SetNormals(key.VertexId, v->Normals(key.VertexId) + sum.Normalize());
            for (std::int32_t l = 0; l < nv; ++l) v->SetNormals(l, v->Normals(l).Normalize());
            break;
        }
    }
}

// Gives each vertex the tangent and binormal of the last triangle that names it, without
// averaging. The forward, threaded and backward passes below are different routes to that same
// result, and a change to one must keep the others in step.
void TMeshDef::CalcTangentBinormals(TVertexBuffer* AVertexBuffer, const TIndexBuffer* AIndexBuffer) {
    if (AVertexBuffer == nullptr || AIndexBuffer == nullptr) return;
    TVertexBuffer& v = *AVertexBuffer;
    if (!v.HasFormat(TVertexFormat::Normal) || !v.HasFormat(TVertexFormat::Tangent) ||
        !v.HasFormat(TVertexFormat::BiNormal) || !v.HasFormat(TVertexFormat::Vertex) ||
        !v.HasFormat(TVertexFormat::TexCoord0))
        return;
    const int tris = AIndexBuffer->Length() / 3;
    // The components straight from the buffer's memory; an index outside
    // the vertices raises through the checked accessor.
    const std::int32_t length = v.Length();
    // Tangents and binormals are written into the same rows that positions and texture coordinates
    // are read from. The fields do not overlap, so writing one vertex does not disturb the input
    // of a later triangle.
    auto* const base = static_cast<std::uint8_t*>(v.Buffer());
    const std::size_t stride = v.VertexSize();
    const auto offset = [&](TVertexFormat AFormat) { return static_cast<std::size_t>(v.Offset(AFormat)); };
    const std::size_t position = offset(TVertexFormat::Vertex), uv = offset(TVertexFormat::TexCoord0),
                      tangents = offset(TVertexFormat::Tangent), binormals = offset(TVertexFormat::BiNormal);
    const auto point = [&](std::int32_t AIndex) {
        TPoint3D r;
        // The copy avoids assuming that the row is aligned for the type. It also requires the
        // field in the row to be laid out exactly like TPoint3D.
        std::memcpy(&r, base + stride * static_cast<std::size_t>(AIndex) + position, sizeof r);
        return r;
    };
    const auto texCoord = [&](std::int32_t AIndex) {
        TPointF r;
        std::memcpy(&r, base + stride * static_cast<std::size_t>(AIndex) + uv, sizeof r);
        return r;
    };
    // The indices straight from the buffer's memory as well.
    const auto* const indices = static_cast<const std::uint8_t*>(AIndexBuffer->Buffer());
    // The width decides the byte step: entry 5 lies at byte 20 in a 32-bit buffer and at byte 10
    // in a 16-bit one.
    const bool wide = AIndexBuffer->Format() == TIndexFormat::UInt32;
    const auto index = [&](std::size_t AAt) -> std::int32_t {
        if (wide) {
            std::uint32_t i;
            std::memcpy(&i, indices + 4 * AAt, 4);
            return static_cast<std::int32_t>(i);
        }
        std::uint16_t i;
        std::memcpy(&i, indices + 2 * AAt, 2);
        return i;
    };
    // A triangle's tangent and binormal.
    const auto frame = [&](std::int32_t i0, std::int32_t i1, std::int32_t i2, TPoint3D& ATangent,
                           TPoint3D& ABinormal) {
        const TPoint3D p0 = point(i0), p1 = point(i1), p2 = point(i2);
        Fw::TriangleTangents(p0, p1, p2, texCoord(i0), texCoord(i1), texCoord(i2), ATangent, ABinormal);
    };
    const auto store = [&](std::int32_t AIndex, const TPoint3D& ATangent, const TPoint3D& ABinormal) {
        std::uint8_t* row = base + stride * static_cast<std::size_t>(AIndex);
        std::memcpy(row + tangents, &ATangent, sizeof ATangent);
        std::memcpy(row + binormals, &ABinormal, sizeof ABinormal);
    };
    // Each triangle's tangent and binormal go to its three corners, a later
    // triangle's replacing an earlier one's. With ALast, a corner is written
    // only by the last triangle naming it.
    const auto work = [&](std::size_t AFrom, std::size_t ATo, const std::int32_t* ALast) {
        for (std::size_t k = AFrom; k < ATo; ++k) {
            const std::size_t at = 3 * k;
            const std::int32_t i0 = index(at), i1 = index(at + 1), i2 = index(at + 2);
            for (std::int32_t i : {i0, i1, i2})
                if (i < 0 || i >= length) v.Vertices(i);
            TPoint3D tangent, binormal;
            frame(i0, i1, i2, tangent, binormal);
            for (std::int32_t i : {i0, i1, i2})
                if (ALast == nullptr || ALast[i] == static_cast<std::int32_t>(k)) store(i, tangent, binormal);
        }
    };
    // Every index within the vertices (else the forward pass raises where
    // it meets the first that is not).
    const std::size_t count = 3 * static_cast<std::size_t>(tris);
    bool within = true;
    for (std::size_t at = 0; at < count; ++at)
        within &= static_cast<std::uint32_t>(index(at)) < static_cast<std::uint32_t>(length);
    if (!within) {
        // Running in order stores the frames of all triangles before the bad one, and then the
        // accessor raises.
        work(0, static_cast<std::size_t>(tris), nullptr);
        return;
    }
    // Large meshes are worked on threads: first the last triangle naming each
    // vertex (each thread scanning every index for the vertices of its own
    // range), then the triangles in parts.
    const unsigned parts = tris >= 65536 && length >= 65536 ? WorkThreads() : 1;
    if (parts > 1) {
        // A vertex left at -1 is named by no triangle and keeps its stored values.
        std::vector<std::int32_t> last(static_cast<std::size_t>(length), -1);
        InParts(static_cast<std::size_t>(length), parts, [&](std::size_t AFrom, std::size_t ATo) {
            for (std::size_t at = 0; at < count; ++at) {
                const auto i = static_cast<std::size_t>(index(at));
                // Triangles are scanned in ascending order, so the highest one stays: a vertex
                // named by triangles 2 and 9 ends with 9. Each entry is written only by the part
                // whose range contains it, so no lock is needed.
                if (i >= AFrom && i < ATo) last[i] = static_cast<std::int32_t>(at / 3);
            }
        });
        // Needs the finished list from the pass above. Since a vertex is stored only by its last
        // triangle, two parts do not write the same row.
        InParts(static_cast<std::size_t>(tris), parts,
                [&](std::size_t AFrom, std::size_t ATo) { work(AFrom, ATo, last.data()); });
        return;
    }
    // Else the triangles last to first, each corner taking the first frame
    // it is given (its last triangle's); a triangle whose corners all have
    // theirs is not worked out.
    std::vector<std::uint64_t> done((static_cast<std::size_t>(length) + 63) / 64, 0);
    const auto take = [&](std::int32_t AIndex) {
        const auto i = static_cast<std::size_t>(AIndex);
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        const bool fresh = (done[i >> 6] & bit) == 0;
        done[i >> 6] |= bit;
        return fresh;
    };
    const auto has = [&](std::int32_t AIndex) {
        const auto i = static_cast<std::size_t>(AIndex);
        return (done[i >> 6] >> (i & 63)) & 1;
    };
    // The decrement sits in the test because k is unsigned: the body sees tris - 1 down to 0, and
    // the loop ends before k could wrap round inside it.
    for (std::size_t k = static_cast<std::size_t>(tris); k-- > 0;) {
        const std::size_t at = 3 * k;
        const std::int32_t i0 = index(at), i1 = index(at + 1), i2 = index(at + 2);
        if (has(i0) && has(i1) && has(i2)) continue;
        TPoint3D tangent, binormal;
        frame(i0, i1, i2, tangent, binormal);
        for (std::int32_t i : {i0, i1, i2})
            if (take(i)) store(i, tangent, binormal);
    }
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes) {
    if (ASubMeshes) ForEachChildMesh([&](TMeshDef* m) { m->CalcTangentBinormals(ASubMeshes); });
    // A mesh without its own vertices or indices passes null here, which the called overload
    // accepts and ignores.
    CalcTangentBinormals(OwnVertexSource(), OwnIndexSource());
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData) {
    if (AData == nullptr) return;
    CalcTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

// ------------------------------------------------------------ bounds

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
    TBoundingBox box = GetBoundingBox();
    ForEachChildMesh([&](TMeshDef* m) {
        const TBoundingBox child = m->GetCombinedBoundingBox();
        // An empty box must not take part in the union, as it would stretch the result to wherever
        // it lies. So an empty box so far is replaced by the child's, and an empty child is
        // skipped.
        if (box.IsEmpty(1e-4f)) box = child;
        else if (!child.IsEmpty(1e-4f)) box = TBoundingBox::Union(box, child);
    });
    return box;
}

// ------------------------------------------------------------ polygons

void TMeshDef::AddPolygon(const TPolygon& APoly) { AddPolygon(APoly, TPolygon{}, T3DPolygon{}); }

// Empty lists tell the full overload to work out texture coordinates and flat normals itself.
void TMeshDef::AddPolygon(const T3DPolygon& APoly) { AddPolygon(APoly, TPolygon{}, T3DPolygon{}); }

// Lifts the outline into the plane Z = 0. A counter-clockwise outline then gets computed normals
// along +Z.
void TMeshDef::AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
    T3DPolygon p;
    p.reserve(APoly.size());
    for (const TPointF& q : APoly) p.push_back({q.X, q.Y, 0.0f});
    AddPolygon(p, ATexCoords, ANormals);
}

// Cuts the polygon into a fan around its first point, which suits convex outlines. Each triangle
// gets three vertices of its own, so n points add 3(n-2) vertices and as many indices. A quad adds
// 6 of each, for the corners 0,1,2 and 0,2,3. The list lengths are checked before anything is
// created or resized.
void TMeshDef::AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
    const std::size_t n = APoly.size();
    if (n < 3) throw Fw::Exception("invalid polygon length - at least 3 vertices needed");
    if (!ATexCoords.empty() && ATexCoords.size() != n)
        throw Fw::Exception(
            "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices");
    if (!ANormals.empty() && ANormals.size() != n)
        throw Fw::Exception("invalid polygon normals length - number of normals not equal to number of vertices");
    if (OwnVertexSource() == nullptr) CreateVertexSource(VertexFormat());
    if (OwnIndexSource() == nullptr) CreateIndexSource(IndexFormat());
    TVertexBuffer& v = *OwnVertexSource();
    TIndexBuffer& ib = *OwnIndexSource();
    // Computed in 64 bits so that the limit test below cannot itself overflow. It relies on n
    // being at least 3, as n - 2 is unsigned.
    const std::int64_t add = 3 * static_cast<std::int64_t>(n - 2);
    if (v.Length() + add > std::numeric_limits<std::int32_t>::max() ||
        ib.Length() + add > std::numeric_limits<std::int32_t>::max())
        throw Fw::Exception("invalid polygon length - too many vertices");
    // The lengths before growing mark where the new data starts; existing vertices and indices
    // stay untouched.
    const std::int32_t L = v.Length(), K = ib.Length();
    v.SetLength(L + static_cast<std::int32_t>(add));
    ib.SetLength(K + static_cast<std::int32_t>(add));
    const bool hasNormal = v.HasFormat(TVertexFormat::Normal), hasTex = v.HasFormat(TVertexFormat::TexCoord0);
    const bool hasPos = v.HasFormat(TVertexFormat::Vertex);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const std::size_t pts[3] = {0, k, k + 1};
        // Triangle k starts at L + 3(k-1), so in a quad the second triangle (k = 2) fills vertices
        // L+3 to L+5.
        const std::int32_t base = L + 3 * static_cast<std::int32_t>(k - 1);
        const TPoint3D flat = GetNormalVectorFromPoints(APoly[0], APoly[k], APoly[k + 1]);
        for (int c = 0; c < 3; ++c) {
            const std::int32_t vi = base + c;
            if (hasPos) v.SetVertices(vi, APoly[pts[c]]);
            if (hasTex && !ATexCoords.empty()) v.SetTexCoord0(vi, ATexCoords[pts[c]]);
            if (hasNormal) v.SetNormals(vi, ANormals.empty() ? flat : ANormals[pts[c]]);
            ib.SetIndices(K + 3 * static_cast<std::int32_t>(k - 1) + c, static_cast<std::uint32_t>(vi));
        }
    }
    // Covers just the new vertices, and must follow the loop because it reads their positions.
    if (ATexCoords.empty()) CalcTextureCoordinates(L, v.Length() - 1);
}

// ------------------------------------------------------------ transformations

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) {
    // A zero matrix counts as "not set". Multiplying by it would collapse all points, so identity
    // takes its place.
    if (MatrixIsZero(Transform())) SetTransform(TMatrix3D::Identity());
    // Points are multiplied from the left, so the mesh's own transform acts first and ATransform
    // second. With moves along X of 2 and then 3, a vertex at X = 1 ends at 6.
    const TMatrix3D m = Transform() * ATransform;
    if (!AModfiyVertices) {
        SetTransform(m);
        return;
    }
    // The children receive the combined matrix, since this mesh's transform is about to be reset
    // and would no longer reach them. Each child puts its own transform in front of it.
    ForEachChildMesh([&](TMeshDef* c) { c->ApplyTransformationMatrixToVertices(m, true); });
    if (TVertexBuffer* v = OwnVertexSource()) {
        const bool pos = v->HasFormat(TVertexFormat::Vertex), nor = v->HasFormat(TVertexFormat::Normal),
                   tan = v->HasFormat(TVertexFormat::Tangent), bin = v->HasFormat(TVertexFormat::BiNormal);
        for (std::int32_t i = 0; i < v->Length(); ++i) {
            if (pos) v->SetVertices(i, v->Vertices(i) * m);
            // Directions are mapped like points, translation row included.
            if (nor) v->SetNormals(i, (v->Normals(i) * m).Normalize());
            if (tan) v->SetTangents(i, (v->Tangents(i) * m).Normalize());
            if (bin) v->SetBiNormals(i, (v->BiNormals(i) * m).Normalize());
        }
    }
    // The transform is now part of the vertices; leaving it set would apply it twice.
    SetTransform(TMatrix3D::Identity());
}

// Shifts the mesh and its nested meshes so that the centre of the combined box lands on the
// origin. With an identity transform, a box from X = 2 to 6 has its centre at 4 and ends up from
// -2 to 2.
void TMeshDef::MoveVerticesToPivot() {
    const TPoint3D c = GetCombinedBoundingBox().CenterPoint();
    ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-c), true);
}

// ------------------------------------------------------------ flags, size, JSON

void TMeshDef::SetIsStatic(bool AValue) {
    TCustomMeshDef::SetIsStatic(AValue);
    ForEachChildMesh([&](TMeshDef* m) { m->SetIsStatic(AValue); });
}

std::int64_t TMeshDef::GetSize() const {
    std::int64_t r = TCustomMeshDef::GetSize();
    if (TTransformDefList* children = Children())
        for (TTransformDef* c : *children) r += static_cast<std::int64_t>(sizeof(TTransformDefList)) + c->GetSize();
    return r;
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomMeshDef::FromJSON(AModel, AValue);
    if (const TJSONValue* meshes = AValue.GetValue("Meshes")) {
        meshes->As<TJSONArray>();  // anything but an array is an invalid cast
        ReadChildNodes(AModel, AValue, "Meshes");
    }
    // Runs even without a "Meshes" entry, so the flag matches the children actually present after
    // reading.
    UpdateRenderByVertexGroups();
}

// ------------------------------------------------------------ vertex groups

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner) {
    auto* owner = dynamic_cast<TMeshDef*>(AOwner);
    // The indices refer to the owner's vertices, so the group adopts the owner's index width.
    // Without a mesh as owner it takes 32 bits, which can address any vertex.
    CreateIndexSource(owner ? owner->IndexFormat() : TIndexFormat::UInt32);
}

// No owner gives null, which callers must expect, while an owner that is not a mesh raises. If the
// owner is itself a vertex group, the call goes on up to that group's owner.
TVertexBuffer* TVertexGroupDef::GetVertexSource() const {
    TCustomDef* owner = GetOwnerRef();
    if (owner == nullptr) return nullptr;
    auto* mesh = dynamic_cast<TMeshDef*>(owner);
    if (mesh == nullptr) throw Fw::EInvalidCast();
    return mesh->GetVertexSource();
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData) {
    if (AData == nullptr) return;
    // Only the indices are handed over; null stands in for the vertices, which belong to the
    // owner. The base method would return early for a group without its own vertex source.
    DirtyHackApplyMeshDataBuffers(AData, nullptr, OwnIndexSource());
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TMeshDef::FromJSON(AModel, AValue);
    ReadIndices(AValue);
}

}  // namespace Tavolin
