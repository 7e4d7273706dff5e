#pragma once
// Mesh data: a vertex buffer and an index buffer with the geometry operations
// the 3D objects need (face and smooth normals, tangents and binormals,
// bounding box, ray cast) and the draw through a 3D context.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/math/Types3D.h"

namespace Fw {

class TContext3D;
class TMaterial;

// Four floats handled as one value (each operation is the same single
// float operation on every lane), and two.
using TFloatLanes = float __attribute__((vector_size(16)));
using TFloatPair = float __attribute__((vector_size(8)));

// The tangent and binormal of a triangle in lanes 0 .. 2 of ATangent and
// ABinormal, from its corners' positions (lanes 0 .. 2 of p0, p1, p2) and
// texture coordinates (t0, t1, t2): the directions in which u and v grow
// across it (zero when its texture coordinates span no area). Every
// computation of per-vertex tangents uses this one.
inline void TriangleTangentLanes(TFloatLanes p0, TFloatLanes p1, TFloatLanes p2, TFloatPair t0, TFloatPair t1,
                                 TFloatPair t2, TFloatLanes& ATangent, TFloatLanes& ABinormal) {
    const TFloatLanes e1 = p1 - p0, e2 = p2 - p0;
    const TFloatPair d1 = t1 - t0, d2 = t2 - t0;
    const float du1 = d1[0], dv1 = d1[1];
    const float du2 = d2[0], dv2 = d2[1];
    const auto det = static_cast<float>(static_cast<double>(du1) * dv2 - static_cast<double>(dv1) * du2);
    const float r = det != 0.0f ? 1.0f / det : 0.0f;
    ATangent = (e1 * dv2 - e2 * dv1) * r;
    ABinormal = (e2 * du1 - e1 * du2) * r;
}

// Three floats at AAt in lanes 0 .. 2 (lane 3 zero), and two.
inline TFloatLanes LoadFloatLanes3(const void* AAt) {
    TFloatPair low;
    float z;
    std::memcpy(&low, AAt, sizeof low);
    std::memcpy(&z, static_cast<const std::uint8_t*>(AAt) + sizeof low, sizeof z);
    const TFloatPair high = {z, 0.0f};
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}
inline TFloatPair LoadFloatPair(const void* AAt) {
    TFloatPair r;
    std::memcpy(&r, AAt, sizeof r);
    return r;
}
// Lanes 0 .. 2 of AValue written as three floats at ATo.
inline void StoreFloatLanes3(void* ATo, TFloatLanes AValue) {
    const TFloatPair low = __builtin_shufflevector(AValue, AValue, 0, 1);
    const float z = AValue[2];
    std::memcpy(ATo, &low, sizeof low);
    std::memcpy(static_cast<std::uint8_t*>(ATo) + sizeof low, &z, sizeof z);
}

// The same for points (see TriangleTangentLanes).
inline void TriangleTangents(const TPoint3D& p0, const TPoint3D& p1, const TPoint3D& p2, const TPointF& t0,
                             const TPointF& t1, const TPointF& t2, TPoint3D& ATangent, TPoint3D& ABinormal) {
    TFloatLanes tangent, binormal;
    TriangleTangentLanes(LoadFloatLanes3(&p0), LoadFloatLanes3(&p1), LoadFloatLanes3(&p2), LoadFloatPair(&t0),
                         LoadFloatPair(&t1), LoadFloatPair(&t2), tangent, binormal);
    StoreFloatLanes3(&ATangent, tangent);
    StoreFloatLanes3(&ABinormal, binormal);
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
