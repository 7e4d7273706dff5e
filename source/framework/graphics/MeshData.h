#pragma once
// Mesh data: a vertex buffer and an index buffer with the geometry operations
// the 3D objects need (face and smooth normals, tangents and binormals,
// bounding box, ray cast) and the draw through a 3D context.

#include <memory>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/math/Types3D.h"

namespace Fw {

class TContext3D;
class TMaterial;

// The tangent and binormal of triangle (p0, p1, p2) with texture coordinates
// (t0, t1, t2): the directions in which u and v grow across it (zero when
// its texture coordinates span no area). Every computation of per-vertex
// tangents uses this one.
inline void TriangleTangents(const TPoint3D& p0, const TPoint3D& p1, const TPoint3D& p2, const TPointF& t0,
                             const TPointF& t1, const TPointF& t2, TPoint3D& ATangent, TPoint3D& ABinormal) {
    const TPoint3D e1 = p1 - p0, e2 = p2 - p0;
    const float du1 = t1.X - t0.X, dv1 = t1.Y - t0.Y;
    const float du2 = t2.X - t0.X, dv2 = t2.Y - t0.Y;
    const auto det = static_cast<float>(static_cast<double>(du1) * dv2 - static_cast<double>(dv1) * du2);
    const float r = det != 0.0f ? 1.0f / det : 0.0f;
    ATangent = (e1 * dv2 - e2 * dv1) * r;
    ABinormal = (e2 * du1 - e1 * du2) * r;
}

enum class TCalculateNormalMethod : std::uint8_t { Default, Fastest, Slowest };

class TMeshData {
public:
    // Vertex format Vertex, Normal, TexCoord0; 32-bit indices; triangles.
    TMeshData();
    // The same with another vertex format.
    explicit TMeshData(TVertexFormats AFormat);
    TMeshData(const TMeshData&) = delete;
    TMeshData& operator=(const TMeshData&) = delete;
    virtual ~TMeshData();

    // Copies format, vertices, indices and primitive kind of the other mesh
    // data into this one's current buffers.
    void Assign(const TMeshData& AOther);
    // Both buffers emptied (formats kept).
    void Clear();

    // The current vertex buffer: the own one unless another was lent with
    // SetVertexBuffer.
    TVertexBuffer& VertexBuffer() { return *FVertexBuffer; }
    const TVertexBuffer& VertexBuffer() const { return *FVertexBuffer; }
    TVertexBuffer* VertexBufferPtr() { return FVertexBuffer; }
    // Draws from ABuffer (not owned) instead of the own buffer; nullptr or the
    // own buffer switches back.
    void SetVertexBuffer(TVertexBuffer* ABuffer);
    TIndexBuffer& IndexBuffer() { return FIndexBuffer; }
    const TIndexBuffer& IndexBuffer() const { return FIndexBuffer; }

    TPrimitivesKind PrimitiveKind() const { return FPrimitiveKind; }
    void SetPrimitiveKind(TPrimitivesKind AValue) { FPrimitiveKind = AValue; }

    // The box of the vertex positions, computed on first request after
    // BoundingBoxNeedsUpdate and cached (zero box without vertices).
    TBoundingBox BoundingBox();
    void BoundingBoxNeedsUpdate() { FBoundingBoxNeedsUpdate = true; }

    // Face normal of triangle (i0, i1, i2): Normalize((v1 - v0) x (v1 - v2));
    // with APropagate written as the normal of i0, i2 and i1 (a shared vertex
    // keeps the last triangle's). Needs Vertex (and Normal to propagate).
    void CalcFaceNormals(bool APropagate = true);
    const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }
    // Vertex normals from the face normals:
    //  Default: every corner within AWeldEpsilon of the vertex contributes;
    //  Fastest: each triangle adds to its three corners;
    //  Slowest: one contribution per distinct face direction per vertex
    //           (directions compared at 1/AWeldEpsilon, 10000 when not > 0).
    void CalcSmoothNormals(TCalculateNormalMethod AMethod = TCalculateNormalMethod::Default,
                           float AWeldEpsilon = 0.001f);
    // Tangent and binormal per triangle from positions and TexCoord0, written
    // to its corners. Needs Normal, Tangent and BiNormal in the format.
    void CalcTangentBinormals();
    static void CalcTangentBinormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices);

    // Nearest hit (either face) of the ray ARayPos + t * ARayDir, t >= 0, with
    // the triangles; triangles with an index past the vertices are skipped.
    bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

    // Draws the primitives through the context with the material.
    void Render(TContext3D& AContext, TMaterial* AMaterial, float AOpacity);

private:
    // Held in place: mesh data and its buffer are made and freed together.
    TVertexBuffer FOwnVertexBuffer;
    TVertexBuffer* FVertexBuffer;
    TIndexBuffer FIndexBuffer;
    TPrimitivesKind FPrimitiveKind = TPrimitivesKind::Triangles;
    bool FBoundingBoxNeedsUpdate = true;
    TBoundingBox FBoundingBox{};
    std::vector<TPoint3D> FFaceNormals;
};

}  // namespace Fw
