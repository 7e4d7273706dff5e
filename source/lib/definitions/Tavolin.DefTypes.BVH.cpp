/*
 * Ray picking for a mesh, with an optional per-mesh triangle tree to speed it up. AcquireBVH
 * collects the mesh's vertices and triangle indices into a tree kept in FBVH, and the release
 * methods free it again. RayCastIntersect moves the ray into mesh space and asks the tree when
 * there is one; otherwise it tests the bounding box and then each triangle. FBVH is built once and
 * not compared with the buffers later, so a change of geometry needs UpdateBVH before the next
 * cast.
 */
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/utils/Tavolin.Utils.BVH.h"
#include "lib/utils/Tavolin.Utils.Triangles.h"

namespace Tavolin {

namespace {

// Maps a local point through the mesh matrix and then the absolute matrix.
TPoint3D MapToWorld(const TPoint3D& P, const TMatrix3D& AMeshMatrix, const TMatrix3D& AAbsoluteMatrix) {
    // Points are row vectors here, so the matrix written first is applied first: mesh matrix, then
    // absolute matrix.
    const TPoint3D m = P * AMeshMatrix;
    return (TVector3D::Create(m, 1.0f) * AAbsoluteMatrix).ToPoint3D();
}

}  // namespace

void TMeshDef::AcquireBVH() {
    ForEachChildMesh([](TMeshDef* m) { m->AcquireBVH(); });
    // Tested after the walk over the children, so a mesh that has its tree still lets children
    // without one build theirs.
    if (FBVH != nullptr) return;
    std::vector<TPoint3D> positions;
    std::vector<std::uint32_t> indices;
    const TVertexBuffer* v = GetVertexSource();
    const TIndexBuffer* ib = GetIndexSource();
    if (v != nullptr && ib != nullptr && v->HasFormat(TVertexFormat::Vertex)) {
        positions.reserve(static_cast<std::size_t>(v->Length()));
        for (std::int32_t i = 0; i < v->Length(); ++i) positions.push_back(v->Vertices(i));
        indices.reserve(static_cast<std::size_t>(ib->Length()));
        for (std::int32_t i = 0; i < ib->Length(); ++i) indices.push_back(ib->Indices(i));
    }
    // The identity matrix leaves the tree in mesh space, the space into which RayCastIntersect
    // brings its ray.
    auto geometry = std::make_unique<TBVHGeometry>(positions, indices, TMatrix3D::Identity());
    if (!geometry->Triangles.empty()) BuildBVH(geometry.get());
    // Stored even without triangles, so that a non-null FBVH means "already acquired". The raw
    // pointer owns the geometry until ReleaseOwnBVH deletes it.
    FBVH = geometry.release();
}

void TMeshDef::ReleaseOwnBVH() {
    if (FBVH == nullptr) return;
    // The accelerator is reached through FBVH, so it has to go before the geometry is deleted.
    FreeBVH(FBVH->Accelerator);
    delete FBVH;
    FBVH = nullptr;
}

void TMeshDef::ReleaseBVH() {
    ForEachChildMesh([](TMeshDef* m) { m->ReleaseBVH(); });
    ReleaseOwnBVH();
}

void TMeshDef::UpdateBVH() {
    // Drops only this mesh's tree; children that hold one keep it, because their AcquireBVH
    // returns early.
    ReleaseOwnBVH();
    AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) {
    AIntersection = TPoint3D{};
    ANormal = TPoint3D{};
    // Only the mesh matrix is undone, so the ray must be given in the space that AAbsoluteMatrix
    // maps from, while the answers come out mapped through both matrices.
    const TMatrix3D inverse = AMeshMatrix.Inverse();
    const TPoint3D origin = (TVector3D::Create(ARayPos, 1.0f) * inverse).ToPoint3D();
    // A w of 0 keeps the matrix's translation out of the direction.
    const TPoint3D direction = (TVector3D::Create(ARayDir, 0.0f) * inverse).ToPoint3D().Normalize();
    TRaycastData ray;
    ray._Set(origin, direction, 1000.0f);

    const TVertexBuffer* v = GetVertexSource();
    const TIndexBuffer* ib = GetIndexSource();
    if (v == nullptr || ib == nullptr || v->Size() == 0 || ib->Size() == 0 || !v->HasFormat(TVertexFormat::Vertex))
        return false;

    auto answer = [&](const TRaycastResult& ARes) {
        AIntersection = MapToWorld(ARes.Point, AMeshMatrix, AAbsoluteMatrix);
        ANormal = MapToWorld(ARes.Normal, AMeshMatrix, AAbsoluteMatrix).Normalize();
    };

    if (FBVH != nullptr) {
        TRaycastResult res;
        const bool hit = FBVH->Raycast(ray, res);
        // Runs on a miss too, so the outputs mean something only when the result is true.
        answer(res);
        return hit;
    }

    // A cheap way out: a negative answer from the box means that the ray misses it, and no
    // triangle needs testing.
    if (TAABB::FromBoundingBox(GetBoundingBox()).Raycast(ray) < 0.0f) return false;

    bool result = false;
    float best = 100000.0f;
    const std::int32_t count = v->Length();
    // Integer division ignores an incomplete last triangle: 8 indices give 2 triangles.
    const int tris = ib->Length() / 3;
    for (int t = 0; t < tris; ++t) {
        const std::uint32_t i0 = ib->Indices(3 * t), i1 = ib->Indices(3 * t + 1), i2 = ib->Indices(3 * t + 2);
        // An index beyond the vertex buffer drops its triangle instead of reading out of range.
        if (i0 >= static_cast<std::uint32_t>(count) || i1 >= static_cast<std::uint32_t>(count) ||
            i2 >= static_cast<std::uint32_t>(count))
            continue;
        const TTriangle triangle = TTriangle::Create(v->Vertices(static_cast<std::int32_t>(i2)),
                                                     v->Vertices(static_cast<std::int32_t>(i1)),
                                                     v->Vertices(static_cast<std::int32_t>(i0)));
        TRaycastResult res;
        if (!triangle.Raycast(ray, &res)) continue;
        // Keeps the nearest hit in front of the origin: with hits at 7, 3 and 5, the 7 is taken, 3
        // replaces it and 5 is passed over.
        if (res.T >= 0.0f && res.T < best) {
            best = res.T;
            result = true;
            answer(res);
        }
    }
    return result;
}

}  // namespace Tavolin
