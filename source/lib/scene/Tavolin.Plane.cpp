/*
 * Builds a flat grid around the origin, once for each side, and keeps it in step with the two
 * subdivision counts. Either setter leads through SetSubdivisions, which clamps and checks both
 * counts before storing them, to RebuildPlaneMesh, which refills the buffers in FData. The rebuild
 * ends by baking those buffers into the definition, so one has to be set before the first rebuild.
 */
#include "lib/scene/Tavolin.Plane.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"

namespace Tavolin {

TTavolinPlane::TTavolinPlane(Fw::TComponent* AOwner) : TTavolinMesh(AOwner) {
    // Without an owner definition the mesh owns it and frees it.
    SetDef(new TMeshDef(nullptr));
    // The field initialisers make this first mesh a single cell: 8 vertices and 12 indices.
    RebuildPlaneMesh();
}

// Each factor is widened before the addition, so a side of INT_MAX does not overflow an int before
// the limit is tested.
std::int64_t TTavolinPlane::VertexCount(int AWidth, int AHeight) {
    return 2 * (static_cast<std::int64_t>(AWidth) + 1) * (static_cast<std::int64_t>(AHeight) + 1);
}

std::int64_t TTavolinPlane::IndexCount(int AWidth, int AHeight) {
    return 12 * static_cast<std::int64_t>(AWidth) * static_cast<std::int64_t>(AHeight);
}

// The limit is tested before either field changes, so a raise leaves counts and mesh as they were.
// 1447 x 1447 cells give 4193408 vertices and pass; 1448 x 1448 give 4199202 and raise.
void TTavolinPlane::SetSubdivisions(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    const std::int64_t vertices = VertexCount(AWidth, AHeight);
    if (vertices > MaxProceduralVertices)
        throw Fw::Exception(Fw::Format("subdivisions too large: %d vertices", vertices));
    FSubdivisionsWidth = AWidth;
    FSubdivisionsHeight = AHeight;
    RebuildPlaneMesh();
}

void TTavolinPlane::SetSubdivisionsWidth(int AValue) {
    if (AValue == FSubdivisionsWidth) return;
    SetSubdivisions(AValue, FSubdivisionsHeight);
}

void TTavolinPlane::SetSubdivisionsHeight(int AValue) {
    if (AValue == FSubdivisionsHeight) return;
    SetSubdivisions(FSubdivisionsWidth, AValue);
}

void TTavolinPlane::Resize3D() {
    RecalcAbsolute();
    TTavolinMesh::Resize3D();
}

void TTavolinPlane::RebuildPlaneMesh() {
    const int w = FSubdivisionsWidth;
    const int h = FSubdivisionsHeight;
    // Vertices of one side. The sides cannot share vertices because their normals differ, so the
    // back copy of front vertex i is vertex n + i.
    const std::int64_t n = (static_cast<std::int64_t>(w) + 1) * (static_cast<std::int64_t>(h) + 1);
    const std::int64_t vertexCount = 2 * n;
    const std::int64_t indexCount = IndexCount(w, h);
    Fw::TVertexBuffer& vb = FData->VertexBuffer();
    Fw::TIndexBuffer& ib = FData->IndexBuffer();
    vb.SetLength(static_cast<std::int32_t>(vertexCount));
    // The choice depends on the vertex count, as indices address vertices: 180 x 180 cells have
    // 65522 vertices and stay at 16 bits, 181 x 181 have 66248 and need 32.
    ib.SetFormat(vertexCount > 65535 ? Fw::TIndexFormat::UInt32 : Fw::TIndexFormat::UInt16);
    ib.SetLength(static_cast<std::int32_t>(indexCount));
    for (int r = 0; r <= h; ++r) {
        for (int c = 0; c <= w; ++c) {
            const auto front = static_cast<std::int32_t>(c + static_cast<std::int64_t>(r) * (w + 1));
            const auto back = static_cast<std::int32_t>(n + front);
            // The clamp in SetSubdivisions keeps both divisors at 1 or more; the last column and
            // row give exactly 1, so the edges lie at 0.5.
            const double u = static_cast<double>(c) / w;
            const double v = static_cast<double>(r) / h;
            const Fw::TPoint3D position{static_cast<float>(u - 0.5), static_cast<float>(v - 0.5), 0.0f};
            const Fw::TPointF uv{static_cast<float>(u), static_cast<float>(v)};
            vb.SetVertices(front, position);
            vb.SetVertices(back, position);
            vb.SetTexCoord0(front, uv);
            vb.SetTexCoord0(back, uv);
            vb.SetNormals(front, {0.0f, 0.0f, -1.0f});
            vb.SetNormals(back, {0.0f, 0.0f, 1.0f});
        }
    }
    const std::int64_t backOffset = 6 * static_cast<std::int64_t>(w) * h;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const std::int64_t a = c + static_cast<std::int64_t>(r) * (w + 1);
            const std::int64_t b = a + 1;
            const std::int64_t d = c + static_cast<std::int64_t>(r + 1) * (w + 1);
            const std::int64_t e = d + 1;
            const std::int64_t k = (c + static_cast<std::int64_t>(r) * w) * 6;
            const std::int64_t frontIdx[6] = {a, b, d, d, b, e};
            // The back triangles run in the opposite order, so that they face the other way. In a
            // 2 x 1 grid (n = 6) the cell c = 1, r = 0 has front indices 1, 2, 4, 4, 2, 5 from
            // slot 6 and back indices 7, 10, 8, 10, 11, 8 from slot 18.
            const std::int64_t backIdx[6] = {n + a, n + d, n + b, n + d, n + e, n + b};
            for (int i = 0; i < 6; ++i) {
                ib.SetIndices(static_cast<std::int32_t>(k + i), static_cast<std::uint32_t>(frontIdx[i]));
                ib.SetIndices(static_cast<std::int32_t>(backOffset + k + i), static_cast<std::uint32_t>(backIdx[i]));
            }
        }
    }
    // Needs the positions, texture coordinates, normals and indices filled above, and must precede
    // the bake so that the definition receives the tangents too.
    ComputeTangentsAndBinormals();
    BakeMeshDataToDefinition();
}

void TTavolinPlane::RegisterClass() {
    Fw::TClassBuilder<TTavolinPlane>("Tavolin.Plane")
        .Property("SubdivisionsWidth", &TTavolinPlane::SubdivisionsWidth, &TTavolinPlane::SetSubdivisionsWidth)
            .Default(1)
        .Property("SubdivisionsHeight", &TTavolinPlane::SubdivisionsHeight, &TTavolinPlane::SetSubdivisionsHeight)
            .Default(1)
        .Field("FSubdivisionsWidth", &TTavolinPlane::FSubdivisionsWidth)
        .Field("FSubdivisionsHeight", &TTavolinPlane::FSubdivisionsHeight);
}

namespace Plane {

void Initialize() { TTavolinPlane::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinPlane::ClassInfo()); }

}  // namespace Plane

}  // namespace Tavolin
