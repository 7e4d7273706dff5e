// The parts of the geometry records that build or read the framework's mesh
// data and buffers. They sit in their own translation unit so that programs
// using only the value geometry do not link the framework's graphics layer.

#include <vector>

#include "framework/graphics/MeshData.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.BVH.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"
#include "lib/utils/Tavolin.Utils.Geometry.h"

namespace Tavolin {

namespace {

// A new mesh data holding APoints as vertices and the indices 0 .. n - 1.
Fw::TMeshData* PointsMeshData(const std::vector<TPoint3D>& APoints) {
    // A raw pointer that passes to the caller on success. Until then the catch block below is the
    // only thing that frees it if a buffer call throws.
    auto* M = new Fw::TMeshData();
    try {
        const auto n = static_cast<std::int32_t>(APoints.size());
        M->VertexBuffer().SetLength(n);
        // 32-bit indices are needed because n may exceed the 65536 vertices a 16-bit index can
        // address; 30000 triangles already bring 90000 corners.
        M->IndexBuffer().SetFormat(Fw::TIndexFormat::UInt32);
        M->IndexBuffer().SetLength(n);
        for (std::int32_t k = 0; k < n; ++k) {
            M->VertexBuffer().SetVertices(k, APoints[static_cast<std::size_t>(k)]);
            M->IndexBuffer().SetIndices(k, static_cast<std::uint32_t>(k));
        }
        // Called after the last vertex is written, so that bounds are taken from the final
        // positions.
        M->BoundingBoxNeedsUpdate();
    } catch (...) {
        delete M;
        throw;
    }
    return M;
}

}  // namespace

Fw::TMeshData* TOBB::ToMeshData() const {
    std::vector<TPoint3D> Corners;
    GetCorners(Corners);
    return PointsMeshData(Corners);
}

TBVHGeometry::TBVHGeometry(const Fw::TVertexBuffer* AVertexSource, const Fw::TIndexBuffer* AIndexSource,
                           const TMatrix3D& ALocal) {
    // With a null source or fewer than three indices nothing is read, and the members keep their
    // initial values.
    if (!AVertexSource || !AIndexSource || AIndexSource->Length() <= 2) return;
    // Both buffers are copied in their original order, so each index still refers to the same
    // position when the constructor taking vectors builds the result that is assigned to this
    // object.
    std::vector<TPoint3D> Positions(static_cast<std::size_t>(AVertexSource->Length()));
    for (std::int32_t k = 0; k < AVertexSource->Length(); ++k)
        Positions[static_cast<std::size_t>(k)] = AVertexSource->Vertices(k);
    std::vector<std::uint32_t> Indices(static_cast<std::size_t>(AIndexSource->Length()));
    for (std::int32_t k = 0; k < AIndexSource->Length(); ++k) Indices[static_cast<std::size_t>(k)] = AIndexSource->Indices(k);
    *this = TBVHGeometry(Positions, Indices, ALocal);
}

Fw::TMeshData* TBVHGeometry::ToMeshData() const {
    std::vector<TPoint3D> Corners;
    // Shared corners are repeated: two triangles with a common edge give six vertices, numbered 0
    // to 5.
    Corners.reserve(Triangles.size() * 3);
    for (std::int32_t i = 0; i < NumTriangles; ++i) {
        const TTriangle& T = Triangles[static_cast<std::size_t>(i)];
        Corners.insert(Corners.end(), {T.A, T.B, T.C});
    }
    return PointsMeshData(Corners);
}

void TTavolinFrustum::ToGeometry(Fw::TVertexBuffer*& AVertexBuffer, Fw::TIndexBuffer*& AIndexBuffer) const {
    // The last two entries of each group of four are swapped so that vertices 0, 1, 2, 3 and 4, 5,
    // 6, 7 can be walked as closed loops by the table below.
    static constexpr int CornerOrder[8] = {4, 5, 7, 6, 0, 1, 3, 2};
    // Index pairs for line segments: six faces of four edges each, so 24 segments, with each of
    // the 12 edges present twice.
    static constexpr std::uint16_t Lines[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4,
                                                1, 2, 2, 6, 6, 5, 5, 1, 0, 3, 3, 7, 7, 4, 4, 0,
                                                0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
    // Both size checks come before any allocation or write, so a buffer that is too small leaves
    // both arguments as they were.
    if (AVertexBuffer && AVertexBuffer->Length() < 8)
        throw Fw::EArgumentOutOfRangeException(
            Fw::Format("TTavolinFrustum.ToGeometry: vertex buffer holds %d vertices, 8 needed", AVertexBuffer->Length()));
    if (AIndexBuffer && AIndexBuffer->Length() < 48)
        throw Fw::EArgumentOutOfRangeException(
            Fw::Format("TTavolinFrustum.ToGeometry: index buffer holds %d indices, 48 needed", AIndexBuffer->Length()));
    // A null argument is replaced through the reference, which hands the new buffer to the caller.
    // A supplied buffer is reused, and entries past the first 8 or 48 are not written.
    if (!AVertexBuffer) AVertexBuffer = new Fw::TVertexBuffer(Fw::TVertexFormats{Fw::TVertexFormat::Vertex}, 8);
    if (!AIndexBuffer) AIndexBuffer = new Fw::TIndexBuffer(48, Fw::TIndexFormat::UInt16);
    for (int k = 0; k < 8; ++k) AVertexBuffer->SetVertices(k, FCorners[static_cast<std::size_t>(CornerOrder[k])]);
    for (int k = 0; k < 48; ++k) AIndexBuffer->SetIndices(k, Lines[k]);
}

}  // namespace Tavolin
