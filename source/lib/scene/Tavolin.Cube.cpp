/*
 * Builds a box mesh whose six faces are grids of separate quads, centred on the origin and one
 * unit long on each axis. A change of subdivisions goes through SetSubdivisions, which clamps and
 * checks the counts, stores them and has RebuildMesh refill the vertex and index buffers of FData.
 * RebuildMesh sizes the buffers from QuadCount before the quad writer fills them in sequence, so
 * the loops and that formula must agree. When asked for a static mesh it then bakes the result
 * into the definition, which therefore has to be set first.
 */
#include "lib/scene/Tavolin.Cube.h"

#include <algorithm>
#include <array>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/scene/Tavolin.Plane.h"

namespace Tavolin {

namespace {

// Holds references to buffers the caller has already sized, and appends at the position given by
// Quad alone. No vertices are shared between quads, so neighbouring faces keep their own normals,
// colours and texture coordinates along an edge.
struct TQuadWriter {
    Fw::TVertexBuffer& Vertices;
    Fw::TIndexBuffer& Indices;
    std::int64_t Quad = 0;

    // Writes one quad: corners P0..P3 with their texture coordinates, the
    // face normal and colour, indices (P0, P2, P1) and (P0, P3, P2), and the
    // tangent frame of the first triangle on all four corners.
    void Add(const std::array<Fw::TPoint3D, 4>& AP, const std::array<Fw::TPointF, 4>& AUV,
             const Fw::TPoint3D& ANormal, Fw::TAlphaColor AColor) {
        // Four vertices and six indices per quad: the second quad (Quad = 1) starts at vertex 4
        // and index slot 6, and its indices are 4, 6, 5, 4, 7, 6.
        const auto first = static_cast<std::int32_t>(Quad * 4);
        const auto slot = static_cast<std::int32_t>(Quad * 6);
        const Fw::TPoint3D e1 = AP[1] - AP[0];
        const Fw::TPoint3D e2 = AP[2] - AP[0];
        const double du1 = AUV[1].X - AUV[0].X, dv1 = AUV[1].Y - AUV[0].Y;
        const double du2 = AUV[2].X - AUV[0].X, dv2 = AUV[2].Y - AUV[0].Y;
        const double det = du1 * dv2 - dv1 * du2;
        // A zero determinant means the texture coordinates span no area. The factor 0 then gives
        // zero tangent and binormal instead of a division by zero.
        const double r = det != 0.0 ? 1.0 / det : 0.0;
        // For the undivided -Y face, e1 = (1,0,0), e2 = (1,0,1), det = -1 and r = -1, which gives
        // tangent (1,0,0) and binormal (0,0,-1).
        const Fw::TPoint3D tangent{static_cast<float>((e1.X * dv2 - e2.X * dv1) * r),
                                   static_cast<float>((e1.Y * dv2 - e2.Y * dv1) * r),
                                   static_cast<float>((e1.Z * dv2 - e2.Z * dv1) * r)};
        const Fw::TPoint3D binormal{static_cast<float>((e2.X * du1 - e1.X * du2) * r),
                                    static_cast<float>((e2.Y * du1 - e1.Y * du2) * r),
                                    static_cast<float>((e2.Z * du1 - e1.Z * du2) * r)};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertices(first + i, AP[static_cast<std::size_t>(i)]);
            Vertices.SetTexCoord0(first + i, AUV[static_cast<std::size_t>(i)]);
            Vertices.SetNormals(first + i, ANormal);
            Vertices.SetColor0(first + i, AColor);
            Vertices.SetTangents(first + i, tangent);
            Vertices.SetBiNormals(first + i, binormal);
        }
        const std::uint32_t p0 = static_cast<std::uint32_t>(first);
        const std::uint32_t idx[6] = {p0, p0 + 2, p0 + 1, p0, p0 + 3, p0 + 2};
        for (int i = 0; i < 6; ++i) Indices.SetIndices(slot + i, idx[i]);
        ++Quad;
    }
};

// The grid arithmetic stays in double and is narrowed to float only here and in P.
Fw::TPointF UV(double AU, double AV) { return {static_cast<float>(AU), static_cast<float>(AV)}; }
Fw::TPoint3D P(double AX, double AY, double AZ) {
    return {static_cast<float>(AX), static_cast<float>(AY), static_cast<float>(AZ)};
}

}  // namespace

TTavolinCube::TTavolinCube(Fw::TComponent* AOwner) : TTavolinMesh(AOwner) {
    // Without an owner definition the mesh owns it and frees it.
    SetDef(new TMeshDef(nullptr));
    // Needs the definition set just above, because a static rebuild bakes into it.
    RebuildMesh(true);
}

// Each pair of opposite faces has the same grid, hence the factor 2. Counts 1, 1, 1 give 6 quads;
// 2, 3, 4 give 2 * (8 + 12 + 6) = 52.
std::int64_t TTavolinCube::QuadCount(int AWidth, int AHeight, int ADepth) {
    const std::int64_t w = AWidth, h = AHeight, d = ADepth;
    return 2 * (w * d + d * h + w * h);
}

void TTavolinCube::SetSubdivisions(int AWidth, int AHeight, int ADepth) {
    // Zero and negative counts become 1, which also keeps the step divisions in RebuildMesh away
    // from zero.
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    ADepth = std::max(ADepth, 1);
    const std::int64_t vertices = 4 * QuadCount(AWidth, AHeight, ADepth);
    // Checked before the fields are assigned, so a refused size leaves both the counts and the
    // mesh as they were.
    if (vertices > MaxProceduralVertices)
        throw Fw::Exception(Fw::Format("subdivisions too large: %d vertices", vertices));
    FSubdivisionsWidth = AWidth;
    FSubdivisionsHeight = AHeight;
    FSubdivisionsDepth = ADepth;
    RebuildMesh(true);
}

// An unchanged value skips the rebuild; calling SetSubdivisions directly always rebuilds, so
// several counts are changed more cheaply in one call there.
void TTavolinCube::SetSubdivisionsWidth(int AValue) {
    if (AValue == FSubdivisionsWidth) return;
    SetSubdivisions(AValue, FSubdivisionsHeight, FSubdivisionsDepth);
}

void TTavolinCube::SetSubdivisionsHeight(int AValue) {
    if (AValue == FSubdivisionsHeight) return;
    SetSubdivisions(FSubdivisionsWidth, AValue, FSubdivisionsDepth);
}

void TTavolinCube::SetSubdivisionsDepth(int AValue) {
    if (AValue == FSubdivisionsDepth) return;
    SetSubdivisions(FSubdivisionsWidth, FSubdivisionsHeight, AValue);
}

// RebuildMesh reads no control size, so a resize needs no new vertices here.
void TTavolinCube::Resize3D() {
    RecalcAbsolute();
    TTavolinMesh::Resize3D();
}

void TTavolinCube::RebuildMesh(bool AIsStatic) {
    const int w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
    const std::int64_t quads = QuadCount(w, h, d);
    Fw::TVertexBuffer& vb = FData->VertexBuffer();
    Fw::TIndexBuffer& ib = FData->IndexBuffer();
    vb.SetLength(static_cast<std::int32_t>(4 * quads));
    // The highest index is 4 * quads - 1. A 52 x 52 x 52 grid has 64896 vertices and stays at 16
    // bits; 53 x 53 x 53 has 67416 and needs 32.
    ib.SetFormat(4 * quads > 65535 ? Fw::TIndexFormat::UInt32 : Fw::TIndexFormat::UInt16);
    ib.SetLength(static_cast<std::int32_t>(6 * quads));
    const double dx = 1.0 / w, dy = 1.0 / h, dz = 1.0 / d;
    // Coordinates come from integer steps, so every loop runs exactly its
    // subdivision count however many there are.
    TQuadWriter out{vb, ib};
    // The -Y and +Y faces, one row of each per depth step. On every face the corners are ordered
    // so that (P1 - P0) x (P2 - P0) points along the normal passed in; a new or changed face must
    // keep this, since Add derives the winding from the corner order.
    for (int k = 0; k < d; ++k) {
        const double z = -0.5 + k * dz;
        for (int i = 0; i < w; ++i) {
            const double x = -0.5 + i * dx;
            out.Add({P(x, -0.5, z), P(x + dx, -0.5, z), P(x + dx, -0.5, z + dz), P(x, -0.5, z + dz)},
                    {UV(x + 0.5, 0.5 - z), UV(x + dx + 0.5, 0.5 - z), UV(x + dx + 0.5, 0.5 - (z + dz)),
                     UV(x + 0.5, 0.5 - (z + dz))},
                    {0.0f, -1.0f, 0.0f}, 0xFFFF0000u);
        }
        for (int i = 0; i < w; ++i) {
            const double x = -0.5 + i * dx;
            out.Add({P(x + dx, 0.5, z + dz), P(x + dx, 0.5, z), P(x, 0.5, z), P(x, 0.5, z + dz)},
                    {UV(x + dx + 0.5, z + dz + 0.5), UV(x + dx + 0.5, z + 0.5), UV(x + 0.5, z + 0.5),
                     UV(x + 0.5, z + dz + 0.5)},
                    {0.0f, 1.0f, 0.0f}, 0xFF00FF00u);
        }
    }
    // The +Z and -Z faces. U runs against X on +Z and with X on -Z. As on the other faces, the
    // coordinates cover 0 to 1 once over the whole face: with two columns, the first on -Z takes U
    // from 0 to 0.5.
    for (int j = 0; j < h; ++j) {
        const double y = -0.5 + j * dy;
        for (int i = 0; i < w; ++i) {
            const double x = -0.5 + i * dx;
            out.Add({P(x, y, 0.5), P(x + dx, y, 0.5), P(x + dx, y + dy, 0.5), P(x, y + dy, 0.5)},
                    {UV(0.5 - x, y + 0.5), UV(0.5 - (x + dx), y + 0.5), UV(0.5 - (x + dx), y + dy + 0.5),
                     UV(0.5 - x, y + dy + 0.5)},
                    {0.0f, 0.0f, 1.0f}, 0xFF0000FFu);
        }
        for (int i = 0; i < w; ++i) {
            const double x = -0.5 + i * dx;
            out.Add({P(x + dx, y + dy, -0.5), P(x + dx, y, -0.5), P(x, y, -0.5), P(x, y + dy, -0.5)},
                    {UV(x + dx + 0.5, y + dy + 0.5), UV(x + dx + 0.5, y + 0.5), UV(x + 0.5, y + 0.5),
                     UV(x + 0.5, y + dy + 0.5)},
                    {0.0f, 0.0f, -1.0f}, 0xFF00FFFFu);
        }
    }
    // The +X and -X faces, the last 2 * d * h quads, which bring the total to QuadCount.
    for (int j = 0; j < h; ++j) {
        const double y = -0.5 + j * dy;
        for (int k = 0; k < d; ++k) {
            const double z = -0.5 + k * dz;
            out.Add({P(0.5, y, z), P(0.5, y + dy, z), P(0.5, y + dy, z + dz), P(0.5, y, z + dz)},
                    {UV(z + 0.5, y + 0.5), UV(z + 0.5, y + dy + 0.5), UV(z + dz + 0.5, y + dy + 0.5),
                     UV(z + dz + 0.5, y + 0.5)},
                    {1.0f, 0.0f, 0.0f}, 0xFFFF00FFu);
        }
        for (int k = 0; k < d; ++k) {
            const double z = -0.5 + k * dz;
            out.Add({P(-0.5, y, z), P(-0.5, y, z + dz), P(-0.5, y + dy, z + dz), P(-0.5, y + dy, z)},
                    {UV(0.5 - z, y + 0.5), UV(0.5 - (z + dz), y + 0.5), UV(0.5 - (z + dz), y + dy + 0.5),
                     UV(0.5 - z, y + dy + 0.5)},
                    {-1.0f, 0.0f, 0.0f}, 0xFFFFFF00u);
        }
    }
    // Runs once every quad is in the buffers and before the bake, so the definition receives the
    // mesh after this step.
    TMeshDef::CalcTangentBinormals(&vb, &ib);
    if (AIsStatic) BakeMeshDataToDefinition();
}

// The properties go through the setters, with their clamp, limit and rebuild. The field entries
// name the members themselves, so writing through one changes the count without touching the mesh.
void TTavolinCube::RegisterClass() {
    Fw::TClassBuilder<TTavolinCube>("Tavolin.Cube")
        .Property("SubdivisionsWidth", &TTavolinCube::SubdivisionsWidth, &TTavolinCube::SetSubdivisionsWidth)
            .Default(1)
        .Property("SubdivisionsHeight", &TTavolinCube::SubdivisionsHeight, &TTavolinCube::SetSubdivisionsHeight)
            .Default(1)
        .Property("SubdivisionsDepth", &TTavolinCube::SubdivisionsDepth, &TTavolinCube::SetSubdivisionsDepth)
            .Default(1)
        .Field("FSubdivisionsWidth", &TTavolinCube::FSubdivisionsWidth)
        .Field("FSubdivisionsHeight", &TTavolinCube::FSubdivisionsHeight)
        .Field("FSubdivisionsDepth", &TTavolinCube::FSubdivisionsDepth);
}

namespace Cube {

void Initialize() { TTavolinCube::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinCube::ClassInfo()); }

}  // namespace Cube

}  // namespace Tavolin
