/*
 * Checks the conversions between geometric shapes and vertex and index buffers, in both
 * directions. An oriented box and a triangle list are turned into mesh data, a triangle list is
 * built from buffers, and a frustum fills buffers with its edges. The tests pin down the exact
 * order of corners and indices. Results that come back as raw pointers go straight into
 * unique_ptr, since the caller has to free them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/graphics/MeshData.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.BVH.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshDataTestFile {

using namespace Tavolin;

namespace {
TPoint3D P(float x, float y, float z) { return TPoint3D{x, y, z}; }
}  // namespace

TEST(MeshData, OrientedBoxCorners) {
    const TOBB B = TOBB::Create(P(1, 2, 3), P(10, 0, 0), TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
    std::unique_ptr<Fw::TMeshData> M(B.ToMeshData());
    std::vector<TPoint3D> C;
    B.GetCorners(C);
    ASSERT_EQ(M->VertexBuffer().Length(), 8);
    // The index buffer just counts 0 to 7, so vertex k is corner k in the order of GetCorners.
    ASSERT_EQ(M->IndexBuffer().Length(), 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(M->VertexBuffer().Vertices(k), C[k]);
        EXPECT_EQ(M->IndexBuffer().Indices(k), static_cast<std::uint32_t>(k));
    }
}

TEST(MeshData, GeometryFromBuffersAndBack) {
    Fw::TVertexBuffer V(Fw::TVertexFormats{Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal}, 4);
    V.SetVertices(0, P(0, 0, 0));
    V.SetVertices(1, P(1, 0, 0));
    V.SetVertices(2, P(0, 1, 0));
    V.SetVertices(3, P(1, 1, 0));
    // Eight indices make two triangles; the last two, 0 and 1, do not fill a third and are
    // dropped.
    Fw::TIndexBuffer I(8, Fw::TIndexFormat::UInt16);
    const std::uint32_t Idx[8] = {0, 1, 2, 2, 1, 3, 0, 1};
    for (int k = 0; k < 8; ++k) I.SetIndices(k, Idx[k]);
    TBVHGeometry G(&V, &I, TMatrix3D::CreateTranslation(P(0, 0, 1)));
    ASSERT_EQ(G.NumTriangles, 2);
    // Each triangle takes its indices in reverse: 0, 1, 2 gives A from vertex 2, (0, 1, 0), which
    // the matrix moves to (0, 1, 1).
    EXPECT_EQ(G.Triangles[0].A, P(0, 1, 1));
    EXPECT_EQ(G.Triangles[1].A, P(1, 1, 1));
    EXPECT_EQ(G.Triangles[1].C, P(0, 1, 1));
    EXPECT_EQ(TBVHGeometry(nullptr, &I, TMatrix3D::Identity()).NumTriangles, 0);
    EXPECT_EQ(TBVHGeometry(&V, nullptr, TMatrix3D::Identity()).NumTriangles, 0);
    // Index 4 belongs to the second triangle, and 9 is past the four vertices. G was built earlier
    // and keeps its triangles.
    I.SetIndices(4, 9);
    EXPECT_THROW(TBVHGeometry(&V, &I, TMatrix3D::Identity()), Fw::EArgumentOutOfRangeException);

    std::unique_ptr<Fw::TMeshData> M(G.ToMeshData());
    // Vertices are not shared on the way back: two triangles give six, in the order A, B, C, so
    // vertex 4 is B of the second.
    ASSERT_EQ(M->VertexBuffer().Length(), 6);
    ASSERT_EQ(M->IndexBuffer().Length(), 6);
    EXPECT_EQ(M->VertexBuffer().Vertices(0), G.Triangles[0].A);
    EXPECT_EQ(M->VertexBuffer().Vertices(4), G.Triangles[1].B);
    EXPECT_EQ(M->IndexBuffer().Indices(5), 5u);
}

TEST(MeshData, FrustumWireFrame) {
    const TTavolinFrustum F =
        TTavolinFrustum::Create(90, 1, 1, 10, P(0, 0, 0), P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0));
    Fw::TVertexBuffer* V = nullptr;
    Fw::TIndexBuffer* I = nullptr;
    F.ToGeometry(V, I);
    // Ownership is taken before the assertions, because a failing ASSERT returns from the test at
    // once.
    std::unique_ptr<Fw::TVertexBuffer> OwnV(V);
    std::unique_ptr<Fw::TIndexBuffer> OwnI(I);
    ASSERT_NE(V, nullptr);
    ASSERT_NE(I, nullptr);
    ASSERT_EQ(V->Length(), 8);
    ASSERT_EQ(I->Length(), 48);
    EXPECT_EQ(I->Format(), Fw::TIndexFormat::UInt16);
    EXPECT_EQ(V->Vertices(0), F.FCorners[4]);
    EXPECT_EQ(V->Vertices(2), F.FCorners[7]);
    EXPECT_EQ(V->Vertices(7), F.FCorners[2]);
    // Pairs of indices are lines: six faces of four edges make 48 indices, and each of the 12
    // edges appears twice.
    const std::uint32_t Want[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                    0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
    for (int k = 0; k < 48; ++k) EXPECT_EQ(I->Indices(k), Want[k]) << k;

    // A second call refills the same buffers.
    const TTavolinFrustum G =
        TTavolinFrustum::Create(60, 2, 1, 5, P(1, 2, 3), P(0, 0, -1), P(0, -1, 0), P(-1, 0, 0));
    Fw::TVertexBuffer* V2 = V;
    Fw::TIndexBuffer* I2 = I;
    G.ToGeometry(V2, I2);
    EXPECT_EQ(V2, V);
    EXPECT_EQ(I2, I);
    EXPECT_EQ(V->Vertices(0), G.FCorners[4]);

    // Buffers too small for the wire-frame are refused, not overrun.
    Fw::TVertexBuffer Small(Fw::TVertexFormats{Fw::TVertexFormat::Vertex}, 4);
    Fw::TVertexBuffer* SmallPtr = &Small;
    Fw::TIndexBuffer* NoIndices = nullptr;
    EXPECT_THROW(F.ToGeometry(SmallPtr, NoIndices), Fw::EArgumentOutOfRangeException);
    // The refusal comes before an index buffer is handed out, so the caller has nothing to free.
    EXPECT_EQ(NoIndices, nullptr);
}

}  // namespace MeshDataTestFile
