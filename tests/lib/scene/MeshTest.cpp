/*
 * Drives mesh controls, the procedural plane and cube, and the definitions behind them, then reads
 * back matrices, ray hits, buffers, streamed text and drawn boxes. Geometry gets in either through
 * FillMeshData, which writes the control's own buffers, or through a definition that is loaded or
 * attached. The ownership tests build small trees and compare each parent's sub-mesh list with the
 * actual parenting, because materials and visibility travel down through that list. Top objects
 * sit in owning pointers, while the raw pointers below them refer to objects that go with their
 * owner, parent or definition unless a test frees them itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/FormStreaming.h"
#include "framework/graphics/Material.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/utils/Tavolin.Utils.Geometry.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshTestFile {

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

template <typename T>
using Owned = Fw::TObjectPtr<T>;

// Turns an expected failure into a string, so that the exact text can be compared. The marker at
// the end makes a missing exception show up as a mismatch.
std::string Message(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

void ExpectPointNear(const TPoint3D& A, const TPoint3D& B) {
    EXPECT_NEAR(A.X, B.X, 1e-5f);
    EXPECT_NEAR(A.Y, B.Y, 1e-5f);
    EXPECT_NEAR(A.Z, B.Z, 1e-5f);
}

// Copies the indices into a vector, whatever their storage format, so that a whole table can be
// compared in one expectation.
std::vector<std::uint32_t> IndicesOf(const Fw::TIndexBuffer& AIndices) {
    std::vector<std::uint32_t> r;
    for (int i = 0; i < AIndices.Length(); ++i) r.push_back(AIndices.Indices(i));
    return r;
}

// Triangles in the mesh data: APoints, indices 0, 1, 2 ... in groups of three.
void FillMeshData(TTavolinMesh* AMesh, const std::vector<TPoint3D>& APoints) {
    Fw::TVertexBuffer& vb = AMesh->MeshData()->VertexBuffer();
    vb.SetLength(static_cast<int>(APoints.size()));
    for (int i = 0; i < vb.Length(); ++i) vb.SetVertices(i, APoints[static_cast<std::size_t>(i)]);
    Fw::TIndexBuffer& ib = AMesh->MeshData()->IndexBuffer();
    // Rounds down to whole triangles: 7 points would give 6 indices and leave the last point
    // unused.
    ib.SetLength(static_cast<int>(APoints.size() / 3 * 3));
    for (int i = 0; i < ib.Length(); ++i) ib.SetIndices(i, static_cast<std::uint32_t>(i));
    // The points went straight into the buffer, so the box has to be marked for recalculation
    // before a test asks for a matrix that depends on it.
    AMesh->MeshData()->BoundingBoxNeedsUpdate();
}

// A square of side 2 about (0, 0, AZ), facing the z axis.
std::vector<TPoint3D> Square(float AZ) {
    // Two triangles that share the diagonal from (-1, -1) to (1, 1), with corners repeated instead
    // of shared. Tests rely on this order: vertex 1 is (1, -1), vertex 2 is (1, 1) and vertex 5 is
    // (-1, 1).
    return {{-1, -1, AZ}, {1, -1, AZ}, {1, 1, AZ}, {-1, -1, AZ}, {1, 1, AZ}, {-1, 1, AZ}};
}

}  // namespace

TEST(Mesh, NewMeshHasSixAttributeFormatAndDefaults) {
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    const Fw::TVertexBuffer& vb = mesh->MeshData()->VertexBuffer();
    // The vertex format is fixed when the mesh is made, before any vertex exists, so filling the
    // buffer later needs no format setup.
    EXPECT_EQ(vb.Length(), 0);
    for (Fw::TVertexFormat f : {Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::ColorF0,
                                Fw::TVertexFormat::TexCoord0, Fw::TVertexFormat::BiNormal, Fw::TVertexFormat::Tangent})
        EXPECT_TRUE(vb.HasFormat(f));
    EXPECT_EQ(mesh->WrapMode(), TMeshWrapMode::Original);
    EXPECT_EQ(static_cast<std::uint32_t>(mesh->NormalsColor()), 0xFFFF0000u);
    EXPECT_FALSE(mesh->IsStatic());
}

TEST(Mesh, MeshMatrixByWrapMode) {
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    // The box runs from (0, 0, 0) to (2, 4, 8) with its centre at (1, 2, 4). The third point lies
    // inside and does not affect it.
    FillMeshData(mesh.get(), {{0, 0, 0}, {2, 4, 8}, {1, 1, 1}});

    // Original with unit size: nothing moves.
    const TMatrix3D original = mesh->GetMeshMatrix();
    ExpectPointNear(TPoint3D{2, 4, 8} * original, {2, 4, 8});

    // Stretch puts the box onto the unit box about the origin.
    mesh->SetWrapMode(TMeshWrapMode::Stretch);
    // Each axis gets its own scale, here 1/2, 1/4 and 1/8 about the box centre: (0 - 1) / 2, (0 -
    // 2) / 4 and (0 - 4) / 8 all give -0.5.
    ExpectPointNear(TPoint3D{0, 0, 0} * mesh->GetMeshMatrix(), {-0.5f, -0.5f, -0.5f});
    ExpectPointNear(TPoint3D{2, 4, 8} * mesh->GetMeshMatrix(), {0.5f, 0.5f, 0.5f});

    // Fit keeps the proportions: the longest axis (z, 8) fills the unit box.
    mesh->SetWrapMode(TMeshWrapMode::Fit);
    // One scale of 1/8 serves all axes. The box centre goes to the origin, and the far corner, (1,
    // 2, 4) away from it, becomes (0.125, 0.25, 0.5).
    ExpectPointNear(TPoint3D{1, 2, 4} * mesh->GetMeshMatrix(), {0, 0, 0});
    ExpectPointNear(TPoint3D{2, 4, 8} * mesh->GetMeshMatrix(), {0.125f, 0.25f, 0.5f});

    mesh->SetWrapMode(TMeshWrapMode::Resize);
    // At unit size Resize leaves the point where it was; unlike Stretch and Fit it does not move
    // the box to the origin.
    ExpectPointNear(TPoint3D{2, 4, 8} * mesh->GetMeshMatrix(), {2, 4, 8});

    // An axis without extent keeps scale 1 under Stretch.
    Owned<TTavolinMesh> flat(Fw::Create<TTavolinMesh>(nullptr));
    // All points have y = 3, so the extent in y is zero and cannot be divided by.
    FillMeshData(flat.get(), {{0, 3, 0}, {2, 3, 8}, {1, 3, 1}});
    flat->SetWrapMode(TMeshWrapMode::Stretch);
    // The lower edge of the box is what lands on -0.5. On the flat axis with scale 1 that takes y
    // = 3 to -0.5 and y = 4 to 0.5, so the flat mesh lies on the bottom of the unit box and not at
    // its middle.
    ExpectPointNear(TPoint3D{2, 3, 8} * flat->GetMeshMatrix(), {0.5f, -0.5f, 0.5f});
    ExpectPointNear(TPoint3D{2, 4, 8} * flat->GetMeshMatrix(), {0.5f, 0.5f, 0.5f});
}

namespace {
// A static definition whose box is inverted.
class TInvertedBoxDef : public TMeshDef {
public:
    TInvertedBoxDef() : TMeshDef(nullptr) {}
    // The first corner is greater than the second on all three axes, which makes each extent -2.
    TBoundingBox GetBoundingBox() override { return Fw::TBoundingBox::Create(1, 1, 1, -1, -1, -1); }
};
}  // namespace

TEST(Mesh, InvertedSourceBoxGivesIdentity) {
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    FillMeshData(mesh.get(), Square(0));
    auto* def = new TInvertedBoxDef();
    // The definition is filled from the square before it is attached, so it has geometry when the
    // mesh is switched to static below.
    def->ApplyFromMeshData(mesh->MeshData());
    mesh->SetDef(def);
    mesh->SetIsStatic(true);
    // The inverted box belongs to the definition, so the test means something only if the switch
    // to static was accepted.
    ASSERT_TRUE(mesh->IsStatic());
    mesh->SetWidth(3);
    // Stretch together with a width of 3 asks for a mapping that would move the point. Getting (1,
    // 2, 3) back unchanged therefore shows that the identity was used.
    mesh->SetWrapMode(TMeshWrapMode::Stretch);
    ExpectPointNear(TPoint3D{1, 2, 3} * mesh->GetMeshMatrix(), {1, 2, 3});
}

TEST(Mesh, RayCastsTakeTheNearerHitAndSkipHitTestOff) {
    Owned<TTavolinMesh> root(Fw::Create<TTavolinMesh>(nullptr));
    // Values that no result here produces, so that a miss which left the outputs untouched would
    // be noticed.
    TPoint3D hit{5, 5, 5}, normal{5, 5, 5};
    EXPECT_FALSE(root->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit, normal));
    // A miss still writes both outputs: the point becomes the origin and the normal (0, -1, 0).
    // Callers have to go by the return value, since these look like a real hit.
    ExpectPointNear(hit, {0, 0, 0});
    ExpectPointNear(normal, {0, -1, 0});

    // The root has no geometry of its own, so hits can come only from its sub-meshes. The farther
    // square is added first, so taking the first hit found would give z = 2.
    auto* far = Fw::Create<TTavolinMesh>(root.get());
    far->SetParent(root.get());
    far->RegisterInParentMesh();
    FillMeshData(far, Square(2));
    auto* near = Fw::Create<TTavolinMesh>(root.get());
    near->SetParent(root.get());
    near->RegisterInParentMesh();
    FillMeshData(near, Square(1));
    // Both parenting and the explicit registration enter a mesh in the list; the size of 2 shows
    // that doing both does not enter it twice.
    ASSERT_EQ(root->Meshes().size(), 2u);
    // Hit testing is switched on for both squares here, because one that has it off is passed over
    // by the ray cast.
    far->SetHitTest(true);
    near->SetHitTest(true);

    ASSERT_TRUE(root->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit, normal));
    ExpectPointNear(hit, {0, 0, 1});
    // The normal points back towards the start of the ray at z = -5.
    ExpectPointNear(normal, {0, 0, -1});

    near->SetHitTest(false);
    // With the nearer square passed over, the same ray goes on to the one behind it instead of
    // being blocked.
    ASSERT_TRUE(root->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit, normal));
    ExpectPointNear(hit, {0, 0, 2});

    // A sub-mesh that leaves the parent leaves its list.
    far->SetParent(nullptr);
    EXPECT_EQ(root->Meshes().size(), 1u);
    delete far;
}

TEST(Mesh, OpacityVerticesAndCoordinates) {
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    // Full opacity alone does not make the mesh opaque. Only a value above 1 sets the opaque flag
    // here, and the stored opacity is then limited to 1.
    mesh->SetOpacityValue(1.0f);
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 1.0f);
    mesh->SetOpacityValue(1.5f);
    EXPECT_TRUE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 1.0f);

    FillMeshData(mesh.get(), Square(0));
    // Index 6 is one past the six vertices of the square, the smallest index that has to be
    // refused.
    EXPECT_EQ(Message([&] { mesh->SetVertices({{6, {9, 9, 9}}}); }), "failed to set vertices in mesh - invalid index");
    mesh->SetVertices({{5, {7, 7, 7}}});
    ExpectPointNear(mesh->GetCoordinates()[5], {7, 7, 7});

    // Coordinates go through the vertex-index map; entries past the vertex
    // buffer (longer arrays, map targets beyond it) have nowhere to go.
    auto* def = new TMeshDef(nullptr);
    // The map leads from a coordinate index to the vertices it drives, and one index may drive
    // several: 0 goes to vertices 0 and 3, while 1 and 3 go only to 99, which the buffer does not
    // have. Index 2 is left without an entry.
    def->VertexIndexMap()->AddIndex(0, 0);
    def->VertexIndexMap()->AddIndex(0, 3);
    def->VertexIndexMap()->AddIndex(1, 99);
    def->VertexIndexMap()->AddIndex(3, 99);
    mesh->SetDef(def);
    // Ten coordinates for six vertices. The surplus must be ignored and must not make the buffer
    // grow.
    std::vector<TPoint3D> coords(10, TPoint3D{4, 4, 4});
    coords[0] = {1, 2, 3};
    mesh->SetCoordinates(coords);
    const std::vector<TPoint3D> after = mesh->GetCoordinates();
    ASSERT_EQ(after.size(), 6u);
    ExpectPointNear(after[0], {1, 2, 3});
    // Vertex 3 takes its value from coordinate 0. Coordinate 3 is mapped to 99, so it does not
    // overwrite vertex 3 with (4, 4, 4).
    ExpectPointNear(after[3], {1, 2, 3});
    ExpectPointNear(after[1], {1, -1, 0});  // mapped only past the buffer
    // An index without a map entry writes the vertex of the same number.
    ExpectPointNear(after[2], {4, 4, 4});
}

TEST(Mesh, MaterialDefinitionSetsFacesAndOpacity) {
    auto* def = new TMeshDef(nullptr);
    def->SetId("box");
    // The definition refers to this material by address. It is declared before the mesh, so it is
    // destroyed after the mesh and the definition the mesh holds.
    TMaterialDef material(nullptr, "glass");
    material.UseOpacity = true;
    material.Opacity = 0.5f;
    material.DoubleSided = true;
    auto* ref = new TMaterialRefDef();
    ref->SetReference(&material);
    def->SetMaterial(ref);
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    mesh->LoadFromDefinition(def);
    // Loading also writes to the definition: the material's double-sided flag is carried over to
    // its face orientation, and the mesh takes its two-sided setting along with it.
    EXPECT_EQ(def->FaceOrientation(), TFaceOrientation::TwoFace);
    EXPECT_TRUE(mesh->TwoSide());
    // The material's opacity of 0.5 is used because UseOpacity is set, and being below 1 it leaves
    // the mesh not opaque.
    EXPECT_FALSE(mesh->Opaque());
    EXPECT_FLOAT_EQ(mesh->Opacity(), 0.5f);
    EXPECT_EQ(mesh->QualifiedName(), "box");
}

TEST(Plane, GeometryTables) {
    Owned<TTavolinPlane> plane(Fw::Create<TTavolinPlane>(nullptr));
    auto* def = dynamic_cast<TMeshDef*>(plane->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(plane->IsStatic());
    // A static shape keeps its geometry in the definition. The control's own buffers stay empty,
    // so code that needs the vertices has to go through Def().
    EXPECT_EQ(plane->MeshData()->VertexBuffer().Length(), 0);
    EXPECT_EQ(plane->MeshData()->IndexBuffer().Length(), 0);
    // Two faces of four vertices each: 0 to 3 face -z and 4 to 7 face +z. They cannot share
    // vertices because their normals differ.
    EXPECT_EQ(def->VertexSource()->Length(), 8);
    // The second face is wound the other way round, 4, 6, 5 against 0, 1, 2, so that its front
    // looks to the opposite side.
    EXPECT_EQ(IndicesOf(*def->IndexSource()), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 4, 6, 5, 6, 7, 5}));
    ExpectPointNear(def->VertexSource()->Normals(0), {0, 0, -1});
    ExpectPointNear(def->VertexSource()->Normals(4), {0, 0, 1});

    plane->SetSubdivisionsWidth(4);
    plane->SetSubdivisionsHeight(2);
    def = dynamic_cast<TMeshDef*>(plane->Def());
    // Vertices are shared between the cells of a face: 2 faces x (4 + 1) x (2 + 1) = 30. The
    // indices are 2 faces x 8 cells x 6 = 96.
    EXPECT_EQ(def->VertexSource()->Length(), 30);
    EXPECT_EQ(def->IndexSource()->Length(), 96);
    // A row holds 5 vertices, so 4 + 2 * 5 = 14 is the last column of the last row, the closing
    // corner of the first face.
    ExpectPointNear(def->VertexSource()->Vertices(4 + 2 * 5), {0.5f, 0.5f, 0});
    EXPECT_FLOAT_EQ(def->VertexSource()->TexCoord0(4 + 2 * 5).X, 1.0f);
    EXPECT_FLOAT_EQ(def->VertexSource()->TexCoord0(4 + 2 * 5).Y, 1.0f);
    // The highest index is 29, which fits easily into 16 bits.
    EXPECT_EQ(def->IndexSource()->Format(), Fw::TIndexFormat::UInt16);

    // Zero and negative counts are raised to 1 and raise no error, so the plane keeps at least one
    // cell.
    for (int v : {0, -5}) {
        plane->SetSubdivisionsWidth(v);
        EXPECT_EQ(plane->SubdivisionsWidth(), 1);
    }
}

TEST(Plane, LargeGridsUse32BitIndicesAndTheCapKeepsTheOldGrid) {
    Owned<TTavolinPlane> plane(Fw::Create<TTavolinPlane>(nullptr));
    plane->SetSubdivisionsWidth(200);
    plane->SetSubdivisionsHeight(200);  // 2 x 201 x 201 = 80802 vertices
    auto* def = dynamic_cast<TMeshDef*>(plane->Def());
    ASSERT_EQ(def->VertexSource()->Length(), 80802);
    // 16-bit indices reach no further than 65535, which is too low for 80802 vertices.
    EXPECT_EQ(def->IndexSource()->Format(), Fw::TIndexFormat::UInt32);
    std::uint32_t highest = 0;
    for (int i = 0; i < def->IndexSource()->Length(); ++i) highest = std::max(highest, def->IndexSource()->Indices(i));
    // The last vertex is actually referred to, so no index was cut to 16 bits on its way into the
    // buffer.
    EXPECT_EQ(highest, 80801u);

    // 2 x 201 x 2000000001 = 804000000402, which is beyond 32 bits. The count has to be made in 64
    // bits and before anything is allocated, or it would wrap round to a harmless-looking size.
    EXPECT_EQ(Message([&] { plane->SetSubdivisionsHeight(2000000000); }),
              "subdivisions too large: 804000000402 vertices");
    // A refused value changes nothing: the property, the vertices in the same definition and the
    // static state are those from before the call.
    EXPECT_EQ(plane->SubdivisionsHeight(), 200);
    EXPECT_EQ(def->VertexSource()->Length(), 80802);
    EXPECT_TRUE(plane->IsStatic());
}

TEST(Cube, GeometryTables) {
    Owned<TTavolinCube> cube(Fw::Create<TTavolinCube>(nullptr));
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(cube->IsStatic());
    EXPECT_EQ(cube->MeshData()->VertexBuffer().Length(), 0);
    // Six faces of one quad each, with 4 vertices and 6 indices to a quad.
    EXPECT_EQ(def->VertexSource()->Length(), 24);
    EXPECT_EQ(def->IndexSource()->Length(), 36);

    cube->SetSubdivisionsWidth(2);
    cube->SetSubdivisionsHeight(3);
    cube->SetSubdivisionsDepth(4);
    const Fw::TVertexBuffer& vb = *def->VertexSource();
    // The faces have 2 x 4, 2 x 3 and 3 x 4 quads, each size twice, which makes 52. Quads do not
    // share vertices here, unlike the cells of the plane, so there are 52 x 4 = 208 vertices and
    // 52 x 6 = 312 indices.
    ASSERT_EQ(vb.Length(), 208);
    ASSERT_EQ(def->IndexSource()->Length(), 312);

    struct TFace {
        TPoint3D Normal;
        std::uint32_t Color;
    };
    // One row per side of the cube. The normal serves as the key that finds a side's vertices, so
    // the test does not depend on the order in which the sides are built.
    const TFace faces[] = {{{0, -1, 0}, 0xFFFF0000u}, {{0, 1, 0}, 0xFF00FF00u}, {{0, 0, 1}, 0xFF0000FFu},
                           {{0, 0, -1}, 0xFF00FFFFu}, {{1, 0, 0}, 0xFFFF00FFu}, {{-1, 0, 0}, 0xFFFFFF00u}};
    for (const TFace& face : faces) {
        // Starting values outside the range 0 to 1, so the first texture coordinate found replaces
        // them.
        float minU = 2, maxU = -2, minV = 2, maxV = -2;
        int count = 0;
        for (int i = 0; i < vb.Length(); ++i) {
            const TPoint3D n = vb.Normals(i);
            // Exact comparison works because the normals are unit vectors along an axis, made of
            // 0, 1 and -1.
            if (n.X != face.Normal.X || n.Y != face.Normal.Y || n.Z != face.Normal.Z) continue;
            ++count;
            EXPECT_EQ(static_cast<std::uint32_t>(vb.Color0(i)), face.Color);
            // On the face's plane.
            const TPoint3D p = vb.Vertices(i);
            // The product of position and normal is the distance of the face from the centre. For
            // the bottom, (x, -0.5, z) with (0, -1, 0) gives 0.5. A vertex with the wrong normal
            // would give another value.
            EXPECT_FLOAT_EQ(p.X * n.X + p.Y * n.Y + p.Z * n.Z, 0.5f);
            minU = std::min(minU, vb.TexCoord0(i).X);
            maxU = std::max(maxU, vb.TexCoord0(i).X);
            minV = std::min(minV, vb.TexCoord0(i).Y);
            maxV = std::max(maxV, vb.TexCoord0(i).Y);
        }
        // Without this a side with no vertices at all would skip the checks in the loop unnoticed.
        EXPECT_GT(count, 0);
        // The texture runs from 0 to 1 over the side as a whole, however many quads the side is
        // divided into.
        EXPECT_FLOAT_EQ(minU, 0.0f);
        EXPECT_FLOAT_EQ(maxU, 1.0f);
        EXPECT_FLOAT_EQ(minV, 0.0f);
        EXPECT_FLOAT_EQ(maxV, 1.0f);
    }

    cube->SetSubdivisionsWidth(-3);
    EXPECT_EQ(cube->SubdivisionsWidth(), 1);
}

TEST(Cube, ManySubdivisionsFillTheBuffersExactly) {
    // Summed single-precision steps would run one loop too many here.
    Owned<TTavolinCube> cube(Fw::Create<TTavolinCube>(nullptr));
    cube->SetSubdivisionsWidth(8193);
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    // 2 x (8193 x 1 + 8193 x 1 + 1 x 1) = 32774 quads, hence 131096 vertices. The buffers are
    // sized from this count, so the loops that fill them have to run exactly as often.
    const std::int64_t quads = TTavolinCube::QuadCount(8193, 1, 1);
    ASSERT_EQ(def->VertexSource()->Length(), 4 * quads);
    ASSERT_EQ(def->IndexSource()->Length(), 6 * quads);
    EXPECT_EQ(def->IndexSource()->Format(), Fw::TIndexFormat::UInt32);
    // The last quad (face x = -0.5) ends at the top far corner.
    ExpectPointNear(def->VertexSource()->Vertices(static_cast<int>(4 * quads - 2)), {-0.5f, 0.5f, 0.5f});
    EXPECT_EQ(def->IndexSource()->Indices(static_cast<int>(6 * quads - 1)), static_cast<std::uint32_t>(4 * quads - 2));

    // 2 x (8193 x 1000 + 8193 x 1 + 1000 x 1) x 4 = 65617544. The height is refused as a whole,
    // and the old height and vertices remain.
    EXPECT_EQ(Message([&] { cube->SetSubdivisionsHeight(1000); }), "subdivisions too large: 65617544 vertices");
    EXPECT_EQ(cube->SubdivisionsHeight(), 1);
    EXPECT_EQ(def->VertexSource()->Length(), 4 * quads);
}

// A failure deep in a tree comes out of the root's load with the load's
// prefix once, however many meshes it passed on its way up.
TEST(Mesh, AFailureInASubMeshIsPrefixedOnce) {
    // Depth 0 puts the failing child directly under the root, and 1 and 2 put it under that many
    // nested sub-meshes.
    for (int depth = 0; depth <= 2; ++depth) {
        SCOPED_TRACE(depth);
        auto* root = new TMeshDef(nullptr);
        root->SetId("root");
        TMeshDef* holder = root;
        for (int i = 0; i < depth; ++i) {
            auto* sub = new TMeshDef(holder);
            sub->SetId("sub" + std::to_string(i));
            holder->AddMesh(sub);
            holder = sub;
        }
        // Loading rejects a transform definition as a child, which makes it a simple way to fail
        // at a chosen depth.
        holder->AddChild(new TTransformDef(holder));
        Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
        // The whole message is compared, so a prefix added again by a mesh further up would fail
        // the test.
        EXPECT_EQ(Message([&] { mesh->LoadFromDefinition(root); }),
                  "TTavolinMesh.LoadFromDefinition(): todo: TTransformDef type not supported yet in hierarchy");
    }
}

TEST(MeshOwnership, GroupsSubMeshesAndProceduralDefinitions) {
    // A vertex group borrows the parent's vertices and gives them back.
    Owned<TTavolinMesh> parent(Fw::Create<TTavolinMesh>(nullptr));
    FillMeshData(parent.get(), Square(0));
    auto* group = Fw::Create<TTavolinVertexGroup>(parent.get());
    group->SetParent(parent.get());
    group->RegisterInParentMesh();
    // A group needs no definition of its own, so null is passed. The call makes its mesh data
    // point at the parent's vertex buffer.
    group->ApplyDefinitionToMeshData(nullptr, group->MeshData());
    // Comparing the pointers shows that the buffer is shared and not copied, so a change to the
    // parent's vertices is seen by the group too.
    EXPECT_EQ(group->MeshData()->VertexBufferPtr(), parent->MeshData()->VertexBufferPtr());
    delete group;
    ExpectPointNear(parent->MeshData()->VertexBuffer().Vertices(2), {1, 1, 0});

    // A group still lent the vertices of a mesh that went first is freed
    // without reading them.
    auto* lender = Fw::Create<TTavolinMesh>(nullptr);
    FillMeshData(lender, Square(0));
    auto* orphan = Fw::Create<TTavolinVertexGroup>(nullptr);
    // Sets up the loan by hand, because this group has no parent from which it could borrow.
    orphan->MeshData()->SetVertexBuffer(lender->MeshData()->VertexBufferPtr());
    lender->Free();
    orphan->Free();

    // A standalone tree: the sub-mesh's definition belongs to the root's.
    auto* root = new TMeshDef(nullptr);
    root->SetId("root");
    auto* child = new TMeshDef(root);
    child->SetId("child");
    root->AddMesh(child);
    Owned<TTavolinMesh> tree(Fw::Create<TTavolinMesh>(nullptr));
    tree->LoadFromDefinition(root);
    ASSERT_EQ(tree->Meshes().size(), 1u);
    TTavolinMesh* sub = tree->Meshes()[0];
    // The sub-mesh works on the child definition itself, not on a copy, so the definition must
    // outlive the control.
    EXPECT_EQ(sub->Def(), child);
    delete sub;  // frees the control only
    EXPECT_TRUE(tree->Meshes().empty());
    // The definition tree is untouched by the loss of a control that used part of it.
    EXPECT_EQ(root->ChildCount(), 1);
    tree.reset();  // frees the root definition with its child

    // A plane frees the definition it made (LeakSanitizer watches).
    delete Fw::Create<TTavolinPlane>(nullptr);
}

TEST(MeshOwnership, DeletedChildrenLeaveTheSubMeshList) {
    auto* root = new TMeshDef(nullptr);
    root->SetId("root");
    // Two sub-meshes, so that the list shrinks while there are still children left to delete.
    for (const char* id : {"a", "b"}) {
        auto* child = new TMeshDef(root);
        child->SetId(id);
        root->AddMesh(child);
    }
    Owned<TTavolinMesh> tree(Fw::Create<TTavolinMesh>(nullptr));
    tree->LoadFromDefinition(root);
    ASSERT_EQ(tree->Meshes().size(), 2u);
    // Taken before the deletion, and used only to make a failure message more telling.
    const int named = tree->Controls().Count();
    tree->DeleteChildren();
    EXPECT_TRUE(tree->Meshes().empty());
    // Deleted children have to leave three lists, the sub-meshes, the named controls and the
    // rendering order. A pointer left in one of them would be followed by the next walk over it.
    EXPECT_EQ(tree->Controls().Count(), 0) << "of " << named;
    EXPECT_TRUE(tree->RenderingList().empty());
    tree->SetTwoSide(true);  // walks the sub-meshes: none is left to reach
    EXPECT_TRUE(tree->TwoSide());
}

// A sub-mesh keeps its place in its parent's list, and so what the parent
// passes on to its sub-meshes, whatever child leaves it, and however.
TEST(MeshOwnership, ASubMeshKeepsItsPlaceWhateverChildLeavesIt) {
    // Root holds Mid, and Mid holds a mesh, a dummy and a material source. The raw pointers refer
    // into the tree below Root, so they are good only until a case frees the object or the tree
    // goes.
    struct TTree {
        Owned<TTavolinMesh> Root{Fw::Create<TTavolinMesh>(nullptr)};
        TTavolinMesh* Mid = nullptr;
        TTavolinMesh* Leaf = nullptr;
        Fw::TDummy* Dummy = nullptr;
        Fw::TColorMaterialSource* Source = nullptr;

        TTree() {
            Mid = Fw::Create<TTavolinMesh>(Root.get());
            Mid->SetParent(Root.get());
            Mid->RegisterInParentMesh();
            Leaf = Fw::Create<TTavolinMesh>(Mid);
            Leaf->SetParent(Mid);
            Leaf->RegisterInParentMesh();
            Dummy = Fw::Create<Fw::TDummy>(Mid);
            Dummy->SetParent(Mid);
            // A material source made for the mesh sits under it.
            Source = Fw::Create<Fw::TColorMaterialSource>(Mid);
            Source->SetParent(Mid);
            Mid->SetMaterialSource(Source);
        }
    };
    struct TCase {
        const char* Name;
        std::function<void(TTree&)> Leave;
        // Whether the leaf is gone from Mid's list afterwards, be it freed, unparented or moved.
        bool LeafLeft;
        bool LeafInRoot = false;  // the leaf is then the root's sub-mesh
    };
    // The first four cases take away the leaf, the next three a child that is no mesh, and the
    // last everything under Mid. Mid itself stays under the root throughout.
    const TCase cases[] = {
        {"the sub-mesh's own sub-mesh freed", [](TTree& T) { T.Leaf->Free(); }, true},
        {"... deleted outright", [](TTree& T) { delete T.Leaf; }, true},
        {"... unparented", [](TTree& T) { T.Leaf->SetParent(nullptr); }, true},
        {"... moved up to the root", [](TTree& T) { T.Leaf->SetParent(T.Root.get()); }, true, true},
        {"a child that is no mesh freed", [](TTree& T) { T.Dummy->Free(); }, false},
        {"... unparented", [](TTree& T) { T.Dummy->SetParent(nullptr); }, false},
        {"its material source freed", [](TTree& T) { T.Source->Free(); }, false},
        {"all its children freed", [](TTree& T) { T.Mid->DeleteChildren(); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh tree for each case, because the actions destroy or move parts of it.
        TTree tree;
        ASSERT_EQ(tree.Root->Meshes().size(), 1u);
        ASSERT_EQ(tree.Mid->Meshes().size(), 1u);
        TTavolinMesh* leaf = tree.Leaf;
        c.Leave(tree);
        ASSERT_EQ(tree.Root->Meshes().size(), c.LeafInRoot ? 2u : 1u);
        // Mid stays first in the list even when the leaf has moved up beside it, so its position
        // is kept as well as its membership.
        EXPECT_EQ(tree.Root->Meshes()[0], tree.Mid);
        EXPECT_EQ(tree.Mid->Meshes().size(), c.LeafLeft ? 0u : 1u);
        // What the root passes on reaches the sub-mesh.
        Owned<Fw::TColorMaterialSource> other(Fw::Create<Fw::TColorMaterialSource>(nullptr));
        tree.Root->ApplyMaterialToAll(other.get());
        EXPECT_EQ(tree.Mid->MaterialSource(), other.get());
        // In some cases the leaf has been freed by now, so its pointer may be followed only where
        // the leaf is known to be still in the tree.
        if (!c.LeafLeft || c.LeafInRoot) {
            EXPECT_EQ(leaf->MaterialSource(), other.get());
        }
        // Visibility is a second thing the root passes on through the same list.
        tree.Root->SetVisibility(false);
        EXPECT_FALSE(tree.Mid->Visible());
    }
}

// A mesh is in its parent mesh's list from the moment it is parented,
// however it got there, and leaves it when it leaves: what the parent passes
// on to its sub-meshes reaches it exactly while it is there.
TEST(MeshOwnership, AMeshIsInItsParentsListFromTheMomentItIsParented) {
    // A top mesh with a mesh under it, and a mesh beside that one, all made
    // and parented in code.
    struct TWorld {
        // Owner of the meshes that Make creates. Ownership and parenting are separate here: a mesh
        // without a parent still goes with this root.
        Owned<Fw::TComponent> Root{Fw::Create<Fw::TComponent>(nullptr)};
        TTavolinMesh* Top = nullptr;
        TTavolinMesh* Parent = nullptr;
        TTavolinMesh* Beside = nullptr;
        // Gives the mesh its name, by which the form test finds it again, and a parent only if one
        // is passed. A null parent leaves the mesh loose, for the ways in that attach it by
        // another call.
        TTavolinMesh* Make(const char* AName, TTavolinMesh* AParent) {
            auto* mesh = Fw::Create<TTavolinMesh>(Root.get());
            mesh->SetName(AName);
            if (AParent != nullptr) mesh->SetParent(AParent);
            return mesh;
        }
        TWorld() {
            Top = Make("Top", nullptr);
            Parent = Make("Parent", Top);
            Beside = Make("Beside", Top);
        }
    };
    // Where the mesh ended up: its parent, and the top mesh above that.
    struct TPlace {
        TTavolinMesh* Top;
        TTavolinMesh* Parent;
        TTavolinMesh* Child;
    };
    // Searches the children and not Meshes(), since that list is what the test is checking.
    // Returns null if there is no mesh, which the assertions further down catch.
    const auto firstSubMesh = [](TTavolinMesh* AMesh) -> TTavolinMesh* {
        for (int i = 0; i < AMesh->ChildrenCount(); ++i)
            if (auto* mesh = dynamic_cast<TTavolinMesh*>(AMesh->Children(i))) return mesh;
        return nullptr;
    };
    struct TWayIn {
        const char* Name;
        std::function<TPlace(TWorld&)> Enter;
    };
    const TWayIn waysIn[] = {
        {"given its parent in code", [](TWorld& W) { return TPlace{W.Top, W.Parent, W.Make("Child", W.Parent)}; }},
        {"added to the parent's children",
         [](TWorld& W) {
             TTavolinMesh* child = W.Make("Child", nullptr);
             W.Parent->AddObject(child);
             return TPlace{W.Top, W.Parent, child};
         }},
        {"inserted among the parent's children",
         [](TWorld& W) {
             // Another child is there first, so inserting at 0 really places the new mesh ahead of
             // an existing one.
             W.Make("Other", W.Parent);
             TTavolinMesh* child = W.Make("Child", nullptr);
             W.Parent->InsertObject(0, child);
             return TPlace{W.Top, W.Parent, child};
         }},
        {"moved from another mesh",
         [](TWorld& W) {
             // The mesh starts in the list of Beside, so the change of parent has to take it out
             // of one list and put it into another.
             TTavolinMesh* child = W.Make("Child", W.Beside);
             child->SetParent(W.Parent);
             return TPlace{W.Top, W.Parent, child};
         }},
        {"built from a definition",
         [&](TWorld& W) {
             auto* def = new TMeshDef(nullptr);
             def->SetId("parent");
             auto* sub = new TMeshDef(def);
             sub->SetId("child");
             def->AddMesh(sub);
             W.Parent->LoadFromDefinition(def);
             return TPlace{W.Top, W.Parent, firstSubMesh(W.Parent)};
         }},
        {"duplicated with its parent",
         [&](TWorld& W) {
             // The copy takes what the parent owns.
             auto* owned = Fw::Create<TTavolinMesh>(W.Parent);
             owned->SetParent(W.Parent);
             auto* copy = dynamic_cast<TTavolinMesh*>(W.Parent->Duplicate(W.Root.get(), false));
             // The copy has to be placed under the top mesh, so that what the top passes on can
             // get to it and to its child.
             copy->SetParent(W.Top);
             return TPlace{W.Top, copy, firstSubMesh(copy)};
         }},
        {"read from a form",
         [](TWorld& W) {
             W.Make("Child", W.Parent);
             const std::string text = Fw::WriteComponentToText(W.Root.get());
             // The copy read from the text belongs to the same root, so it is freed with the
             // world.
             auto* read = Fw::Create<Fw::TComponent>(W.Root.get());
             Fw::ReadComponentFromText(read, text);
             // The names occur both in the original and in what was read. Searching from the new
             // component finds the new meshes.
             return TPlace{dynamic_cast<TTavolinMesh*>(read->FindComponent("Top")),
                           dynamic_cast<TTavolinMesh*>(read->FindComponent("Parent")),
                           dynamic_cast<TTavolinMesh*>(read->FindComponent("Child"))};
         }},
    };
    struct TWayOut {
        const char* Name;
        // Takes the mesh out; answers the mesh that holds it now, if any.
        std::function<TTavolinMesh*(TWorld&, const TPlace&)> Leave;
        // Set when the parent is freed and takes the child with it, after which neither may be
        // looked at.
        bool ParentGoes;
    };
    const TWayOut waysOut[] = {
        {"unparented", [](TWorld&, const TPlace& P) { P.Child->SetParent(nullptr); return nullptr; }, false},
        {"moved under a dummy",
         [](TWorld& W, const TPlace& P) {
             // The dummy hangs under the top mesh, so the child stays in the same tree, but its
             // parent is no longer a mesh and what the top passes on does not reach it.
             auto* dummy = Fw::Create<Fw::TDummy>(W.Root.get());
             dummy->SetParent(P.Top);
             P.Child->SetParent(dummy);
             return nullptr;
         },
         false},
        {"moved to another mesh",
         [](TWorld& W, const TPlace& P) -> TTavolinMesh* {
             TTavolinMesh* other = W.Make("Another", nullptr);
             // The new holder is under the top mesh as well, so the child leaves one list but is
             // still reached by way of the other.
             other->SetParent(P.Top);
             P.Child->SetParent(other);
             return other;
         },
         false},
        {"freed", [](TWorld&, const TPlace& P) { P.Child->Free(); return nullptr; }, false},
        {"its parent freed", [](TWorld&, const TPlace& P) { P.Parent->Free(); return nullptr; }, true},
    };
    // Counts entries instead of just finding one, so a mesh that was entered twice is noticed. It
    // compares addresses and does not touch the mesh, which lets it be used for one that has been
    // freed.
    const auto count = [](const TTavolinMesh* AList, const TTavolinMesh* AMesh) {
        return std::count(AList->Meshes().begin(), AList->Meshes().end(), AMesh);
    };
    for (const TWayIn& in : waysIn) {
        // Seven ways in and five ways out make 35 combinations, each in a world of its own.
        for (const TWayOut& out : waysOut) {
            SCOPED_TRACE(std::string(in.Name) + ", then " + out.Name);
            TWorld world;
            const TPlace place = in.Enter(world);
            ASSERT_NE(place.Top, nullptr);
            ASSERT_NE(place.Parent, nullptr);
            ASSERT_NE(place.Child, nullptr);
            EXPECT_EQ(place.Child->Parent(), place.Parent);
            // The link from the top to the parent matters too: both steps have to be in place for
            // something to travel from the top to the child.
            EXPECT_EQ(count(place.Top, place.Parent), 1);
            EXPECT_EQ(count(place.Parent, place.Child), 1);
            // What the top passes on reaches the mesh, and stops reaching it
            // when it has left.
            Owned<Fw::TColorMaterialSource> first(Fw::Create<Fw::TColorMaterialSource>(nullptr));
            place.Top->ApplyMaterialToAll(first.get());
            EXPECT_EQ(place.Child->MaterialSource(), first.get());
            place.Top->SetVisibility(false);
            EXPECT_FALSE(place.Child->Visible());

            TTavolinMesh* holder = out.Leave(world, place);
            Owned<Fw::TColorMaterialSource> second(Fw::Create<Fw::TColorMaterialSource>(nullptr));
            // A second material and the opposite visibility tell the two rounds apart: a mesh that
            // was reached again has the second material and is visible, and one that left still
            // shows what the first round gave it.
            place.Top->ApplyMaterialToAll(second.get());
            place.Top->SetVisibility(true);
            if (out.ParentGoes) {
                // Only the address of the freed parent is compared, and the loop moves on before
                // anything reads the parent or the child.
                EXPECT_EQ(count(place.Top, place.Parent), 0);
                continue;
            }
            EXPECT_EQ(count(place.Parent, place.Child), 0);
            EXPECT_EQ(place.Parent->MaterialSource(), second.get());
            if (holder != nullptr) {
                EXPECT_EQ(count(holder, place.Child), 1);
                EXPECT_EQ(place.Child->MaterialSource(), second.get());
                EXPECT_TRUE(place.Child->Visible());
            } else if (std::string_view(out.Name) != "freed") {
                // Left out for the freed mesh, which can no longer be asked. The unparented one
                // and the one under the dummy still exist and have kept their old state.
                EXPECT_EQ(place.Child->MaterialSource(), first.get());
                EXPECT_FALSE(place.Child->Visible());
            }
        }
    }
}

TEST(Mesh, PublishedPropertiesReachFormsAndPaths) {
    Owned<Fw::TComponent> root(Fw::Create<Fw::TComponent>(nullptr));
    auto* mesh = Fw::Create<TTavolinMesh>(root.get());
    mesh->SetName("Rock");
    mesh->SetWrapMode(TMeshWrapMode::Stretch);
    mesh->SetFrustumCullingCheck(false);
    TTavolinMeshInstance* item = mesh->AddInstanceItem("left", TMatrix3D::CreateTranslation({-2, 0, 0}));
    ASSERT_NE(item, nullptr);
    FillMeshData(mesh, Square(0));
    mesh->SetDef(new TMeshDef(nullptr));  // positions are written only with one

    // Positions through the class record, as paths and animations reach them.
    const Fw::TPropInfo* coords = mesh->ClassType()->FindProperty("Coordinates");
    ASSERT_NE(coords, nullptr);
    // The getter hands out a copy, so changing an element has no effect until the whole array is
    // written back through the setter.
    auto points = coords->Getter(mesh).AsType<std::vector<TPoint3D>>();
    ASSERT_EQ(points.size(), 6u);
    points[0] = {5, 6, 7};
    coords->Setter(mesh, TValue::From(points));
    ExpectPointNear(mesh->GetCoordinates()[0], {5, 6, 7});
    EXPECT_TRUE(mesh->ClassType()->FindProperty("IsStatic") != nullptr);

    const std::string text = Fw::WriteComponentToText(root.get());
    // The enumeration is written by name and not by number.
    EXPECT_NE(text.find("\"WrapMode\": \"Stretch\""), std::string::npos) << text;
    // Coordinates can be reached as a property but is left out of the written form.
    EXPECT_EQ(text.find("Coordinates"), std::string::npos);
    Owned<Fw::TComponent> back(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(back.get(), text);
    auto* read = dynamic_cast<TTavolinMesh*>(back->FindComponent("Rock"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->WrapMode(), TMeshWrapMode::Stretch);
    EXPECT_FALSE(read->FrustumCullingCheck());
    ASSERT_EQ(read->Instances()->Count(), 1);
    EXPECT_EQ(read->Instances()->Items(0)->GetDisplayName(), "left");
    // Item 0 sits at element 1 of the cache, behind the mesh's own entry. m41 holds the x part of
    // the translation.
    EXPECT_FLOAT_EQ(read->GetInstance(1).m41, -2.0f);
}

// The boxes of what a mesh draws: its own at its place and its data at each
// instance's (which place it in the scene themselves), as a light's map is
// fitted to them and as the culling tests them; a proxy's are its source's
// drawn with the proxy's transform and size, which the source gets back.
TEST(Mesh, DrawnBoxesHoldTheInstancesAndAProxysSourceAtItsPlace) {
    Owned<Fw::TComponent> root(Fw::Create<Fw::TComponent>(nullptr));
    auto* cube = Fw::Create<TTavolinCube>(root.get());
    cube->SetSize(0.2f, 0.2f, 0.2f);
    cube->Position()->SetPoint({-10, 0, 10});
    // A placed box is a local box with a matrix, so it has to be transformed before it can be
    // compared in scene coordinates.
    const auto world = [](const Fw::TPlacedBox& APlaced) { return TransformBoundingBox(APlaced.Box, APlaced.Matrix); };
    const auto expectBox = [](const Fw::TBoundingBox& A, const Fw::TBoundingBox& B) {
        ExpectPointNear(A.TopLeftNear(), B.TopLeftNear());
        ExpectPointNear(A.BottomRightFar(), B.BottomRightFar());
    };
    // The position plus and minus half the size of 0.2: -10 and 10 become -10.1 to -9.9 and 9.9 to
    // 10.1.
    const Fw::TBoundingBox own = Fw::TBoundingBox::Create(-10.1f, -0.1f, 9.9f, -9.9f, 0.1f, 10.1f);
    std::vector<Fw::TPlacedBox> boxes;
    cube->AddDrawnBoxes(boxes);
    ASSERT_EQ(boxes.size(), 1u);
    expectBox(world(boxes[0]), own);
    expectBox(cube->GetAbsoluteBoundingBox(), own);

    // The unit box of the cube's data, twice as large, at (6, 0, 0).
    cube->AddInstanceItem("beside", TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({6, 0, 0}));
    // The unit box reaches 0.5 each way, 1 after doubling, so it spans 5 to 7 about x = 6. The
    // cube's own size of 0.2 and its position play no part in this.
    const Fw::TBoundingBox instance = Fw::TBoundingBox::Create(5, -1, -1, 7, 1, 1);
    boxes.clear();
    cube->AddDrawnBoxes(boxes);
    ASSERT_EQ(boxes.size(), 2u);
    expectBox(world(boxes[0]), own);
    expectBox(world(boxes[1]), instance);
    expectBox(cube->GetAbsoluteBoundingBox(), Fw::TBoundingBox::Union(own, instance));

    // With true, Duplicate makes a proxy that draws the source instead of a full copy.
    auto* proxy = dynamic_cast<Fw::TProxyObject*>(cube->Duplicate(root.get(), true));
    ASSERT_NE(proxy, nullptr);
    proxy->SetSize(2, 2, 2);
    proxy->Position()->SetPoint({3, 0, 0});
    boxes.clear();
    proxy->AddDrawnBoxes(boxes);
    ASSERT_EQ(boxes.size(), 2u);
    // The source's first box now has the proxy's size and place: 3 plus and minus 1 in x.
    expectBox(world(boxes[0]), Fw::TBoundingBox::Create(2, -1, -1, 4, 1, 1));
    // The instance stays at 5 to 7, because instances are placed in the scene directly and do not
    // follow the proxy.
    expectBox(world(boxes[1]), instance);
    // The cube lent its transform and size state for the call, so its own box is measured again to
    // show that it has both back.
    expectBox(cube->GetAbsoluteBoundingBox(), Fw::TBoundingBox::Union(own, instance));
    // A proxy without a source draws nothing and so adds no box.
    proxy->SetSourceObject(nullptr);
    boxes.clear();
    proxy->AddDrawnBoxes(boxes);
    EXPECT_TRUE(boxes.empty());

    auto* dummy = Fw::Create<Fw::TDummy>(root.get());
    // A control that draws nothing itself adds no box either, so it cannot widen what is fitted to
    // the boxes.
    dummy->AddDrawnBoxes(boxes);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace MeshTestFile
