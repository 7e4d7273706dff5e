// Instancing on the driver: a material whose vertex stage places each
// instance by its a_ModelMatrix draws a mesh and its three instance items in
// one draw call, each where the test predicts it.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "lib/context/ContextFixture.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Mesh.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshInstancingTestFile {

using namespace Tavolin;
using TavolinTest::ContextTest;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

// The target is square, and the same number scales both axes when world points are turned into
// pixels.
constexpr int Size = 64;
constexpr std::uint32_t Background = 0xFF202020u;
// Alpha is the top byte, then red, green and blue. The three colour bytes differ from one another,
// so swapped channels would fail the comparison.
constexpr std::uint32_t Paint = 0xFFE08020u;

// The world position is dotted with four vectors, each giving one clip component, so
// _ViewProjection[i] has to hold column i of the row-vector matrix. That makes the result equal to
// the vector times viewProjection the tests compute themselves.
constexpr std::string_view VertexGLSL =
    "#version 430\r\n"
    "in vec3 a_Position;\r\n"
    "in mat4 a_ModelMatrix;\r\n"
    "uniform vec4 _ViewProjection[4];\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec4 l_World = a_ModelMatrix * vec4(a_Position, 1.0);\r\n"
    "  gl_Position = vec4(dot(l_World, _ViewProjection[0]), dot(l_World, _ViewProjection[1]),\r\n"
    "    dot(l_World, _ViewProjection[2]), dot(l_World, _ViewProjection[3]));\r\n"
    "}\r\n";

// One flat colour without lighting, so that pixels can be compared for equality.
constexpr std::string_view PixelGLSL =
    "#version 430\r\n"
    "uniform vec4 _Paint;\r\n"
    "out vec4 o_FragColor;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  o_FragColor = _Paint;\r\n"
    "}\r\n";

// Registers one GLSL stage with the shader manager, together with the list of uniforms the
// material sets by name.
Fw::TContextShader* Stage(std::string_view AName, Fw::TContextShaderKind AKind, std::string_view AText,
                          Fw::TContextShaderVariables AVariables) {
    std::vector<std::uint8_t> code(AText.begin(), AText.end());
    // A string_view leaves out the terminating zero, so it is put back for a reader that takes the
    // code as a C string.
    code.push_back(0);
    return Fw::TShaderManager::RegisterShaderFromData(
        AName, AKind, AText,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

// Places every vertex by the instance's model matrix, then the camera's view
// and projection.
class TInstanceMaterial : public Fw::TCustomMaterial {
public:
    explicit TInstanceMaterial(std::uint32_t APaint = Paint) : FPaint(APaint) {}

protected:
    void DoInitialize() override {
        // The variables are declared without the underscore that the GLSL names carry. The matrix
        // takes four vectors, matching the array of four vec4, and the paint takes one.
        FVertexShader = Stage("instancetest.fvs", Fw::TContextShaderKind::VertexShader, VertexGLSL,
                              {Fw::TContextShaderVariable::Create("ViewProjection",
                                                                  Fw::TContextShaderVariableKind::Matrix, 0, 4)});
        FPixelShader = Stage("instancetest.fps", Fw::TContextShaderKind::PixelShader, PixelGLSL,
                             {Fw::TContextShaderVariable::Create("Paint", Fw::TContextShaderVariableKind::Vector, 0, 1)});
    }
    void DoApply(Fw::TContext3D& AContext) override {
        Fw::TCustomMaterial::DoApply(AContext);
        // View first, then projection, since row vectors meet the leftmost matrix first. The model
        // matrix is left out because each instance brings its own.
        AContext.SetShaderVariable("ViewProjection", AContext.CurrentCameraMatrix() * AContext.CurrentProjectionMatrix());
        const Fw::TAlphaColorF c = Fw::TAlphaColorF::Create(FPaint);
        // The packed colour becomes four floats, passed as a span of one vector to match the
        // single vec4 in the pixel stage.
        const Fw::TVector3D paint{c.R, c.G, c.B, c.A};
        AContext.SetShaderVariable("Paint", std::span<const Fw::TVector3D>(&paint, 1));
    }
    std::uint32_t FPaint;
};

// The mesh is given a source, not a material; the source creates the material on request and
// passes its colour on. Separate sources can thus paint in different colours with the same
// shaders.
class TInstanceMaterialSource : public Fw::TMaterialSource {
public:
    explicit TInstanceMaterialSource(Fw::TComponent* AOwner, std::uint32_t APaint = Paint)
        : Fw::TMaterialSource(AOwner), FPaint(APaint) {}

protected:
    Fw::TMaterial* CreateMaterial() override { return new TInstanceMaterial(FPaint); }

private:
    std::uint32_t FPaint;
};

// Paints its base colour, then names itself the draw's layered material: the
// context draws the same geometry again for each layer.
class TLayeredInstanceMaterial : public TInstanceMaterial, public ILayeredMaterial {
public:
    struct TItem : ILayeredMaterialItem {
        // Borrowed: the test that fills in the layers keeps the sources alive.
        Fw::TMaterialSource* Source = nullptr;
        Fw::TMaterialSource* MaterialSource() const override { return Source; }
    };
    // The layers are kept as a pointer to the caller's vector, which has to outlive the material
    // and must not grow while items are in use, since GetMaterialItem returns addresses inside it.
    TLayeredInstanceMaterial(std::uint32_t ABase, std::vector<TItem>* ALayers)
        : TInstanceMaterial(ABase), FLayers(ALayers) {}
    std::int32_t GetMaterialsCount() const override { return static_cast<std::int32_t>(FLayers->size()); }
    ILayeredMaterialItem* GetMaterialItem(std::int32_t AIndex) const override {
        // An index outside the list, negative ones included, gives null.
        return AIndex >= 0 && AIndex < GetMaterialsCount() ? &(*FLayers)[static_cast<std::size_t>(AIndex)] : nullptr;
    }

protected:
    void DoApply(Fw::TContext3D& AContext) override {
        // The base step comes first, because it sets the matrix and the colour for the pass that
        // draws the geometry itself.
        TInstanceMaterial::DoApply(AContext);
        // The cast is unchecked, so this material can be applied to a TTavolinContext and to no
        // other kind of context.
        static_cast<TTavolinContext&>(AContext).SetCurrentLayeredMaterial(this);
    }

private:
    std::vector<TItem>* FLayers;
};

class TLayeredInstanceMaterialSource : public Fw::TMaterialSource {
public:
    TLayeredInstanceMaterialSource(std::uint32_t ABase, std::vector<TLayeredInstanceMaterial::TItem>* ALayers)
        : Fw::TMaterialSource(nullptr), FBase(ABase), FLayers(ALayers) {}

protected:
    Fw::TMaterial* CreateMaterial() override { return new TLayeredInstanceMaterial(FBase, FLayers); }

private:
    std::uint32_t FBase;
    std::vector<TLayeredInstanceMaterial::TItem>* FLayers;
};

// Six units in front of the origin with Y up, so the plane z = 0, where all the squares lie, is
// seen straight on: X runs to the right and Y upwards.
TMatrix3D Camera() { return TMatrix3D::CreateLookAtRH({0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}); }

// A square of side 0.6 about the origin, facing the camera, from a definition
// of its own (a mesh without one draws nothing), at (0, 1.2).
Fw::TObjectPtr<TTavolinMesh> SquareMesh() {
    auto* def = new TMeshDef(nullptr);
    def->SetId("square");
    std::vector<TVertexData> verts(4);
    // Counter-clockwise as seen from +Z, the camera's side, in agreement with the normals.
    const TPoint3D corners[] = {{-0.3f, -0.3f, 0}, {0.3f, -0.3f, 0}, {0.3f, 0.3f, 0}, {-0.3f, 0.3f, 0}};
    for (int i = 0; i < 4; ++i) {
        verts[i].Position = corners[i];
        verts[i].Normal = {0, 0, 1};
    }
    def->AddVertices(verts, 0, 4);
    // Two triangles that share the diagonal from corner 0 to corner 2.
    def->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    def->SetFaceOrientation(TFaceOrientation::TwoFace);
    Fw::TObjectPtr<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    mesh->LoadFromDefinition(def);
    // Fails early if the geometry did not reach the mesh; otherwise the tests would report wrong
    // pixels with no hint of the cause.
    EXPECT_EQ(mesh->MeshData()->VertexBuffer().Length(), 4);
    mesh->SetTwoSide(true);
    mesh->Position()->SetPoint({0.0f, 1.2f, 0.0f});
    return mesh;
}

}  // namespace

// Adds nothing to the context fixture but a suite name of its own.
class MeshInstancing : public ContextTest {};

TEST_F(MeshInstancing, MeshAndItsItemsDrawInOneCallWhereTheirMatricesPlaceThem) {
    Fw::TObjectPtr<TTavolinMesh> mesh = SquareMesh();
    Fw::TObjectPtr<TInstanceMaterialSource> material(new TInstanceMaterialSource(nullptr));
    mesh->SetMaterialSource(material.get());
    // The items stand 1.5 apart and reach 0.3 to each side, which leaves 0.9 of background between
    // neighbours. The mesh itself is above them at y = 1.2.
    const std::vector<TPoint3D> places{{-1.5f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {1.5f, -1.0f, 0.0f}};
    for (const TPoint3D& p : places) mesh->AddInstanceItem("item", TMatrix3D::CreateTranslation(p));
    // The mesh counts as an instance beside its three items.
    ASSERT_EQ(mesh->Instances()->CachedInstancesCount(), 4);

    auto ctx = MakeContext(Size, Size);
    // The counters belong to the class and not to one context, so earlier drawing has to be
    // cleared out of them.
    TTavolinContext::ResetDrawCallDiagnostics();
    ASSERT_TRUE(ctx->BeginScene());
    ctx->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Background, 1.0f, 0);
    ctx->SetCameraMatrix(Camera());
    // RenderInternal draws into the context set here; it is taken away again afterwards so that
    // the mesh does not keep a pointer to a context that ends with the test.
    mesh->SetTempContext(ctx.get());
    mesh->RenderInternal();
    mesh->SetTempContext(nullptr);
    // Read before the scene ends, while the camera and projection are still those of the draw.
    const TMatrix3D viewProjection = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
    ctx->EndScene();
    const TDrawCallDiagnostics counts = TTavolinContext::DrawCallDiagnostics();
    EXPECT_EQ(counts.DrawCalls, 1);
    EXPECT_EQ(counts.DrawInstances, 4);
    const std::vector<std::uint8_t> pixels = ReadPixels(*ctx);

    // The centre of every square is painted, the midpoints between them are
    // not.
    const auto screen = [&](const TPoint3D& AWorld) {
        // Dividing by W gives -1 to 1, which is moved to 0 to 1 and scaled by Size. Y is turned
        // round because pixel rows count downwards. The origin, at the centre of the view, gives
        // (0 + 1) * 0.5 * 64 = 32 on both axes.
        const Fw::TVector3D clip = Fw::TVector3D{AWorld.X, AWorld.Y, AWorld.Z, 1.0f} * viewProjection;
        return std::pair<int, int>{static_cast<int>((clip.X / clip.W + 1.0f) * 0.5f * Size),
                                   static_cast<int>((1.0f - clip.Y / clip.W) * 0.5f * Size)};
    };
    std::vector<TPoint3D> centres = places;
    centres.push_back({0.0f, 1.2f, 0.0f});
    for (const TPoint3D& c : centres) {
        const auto [x, y] = screen(c);
        EXPECT_EQ(Pixel(pixels, Size, x, y), Paint) << c.X << "," << c.Y;
    }
    // The last point takes its X from one square and its Y from another, so a placement that mixed
    // up the instances' coordinates would show there.
    for (const TPoint3D& gap : {TPoint3D{-0.75f, -1.0f, 0.0f}, TPoint3D{0.75f, -1.0f, 0.0f}, TPoint3D{0.0f, 0.1f, 0.0f},
                                TPoint3D{1.5f, 1.2f, 0.0f}}) {
        const auto [x, y] = screen(gap);
        EXPECT_EQ(Pixel(pixels, Size, x, y), Background) << gap.X << "," << gap.Y;
    }
}

TEST_F(MeshInstancing, EveryInstanceShowsEveryLayerOfALayeredMaterial) {
    Fw::TObjectPtr<TTavolinMesh> mesh = SquareMesh();
    // The base and the two layers fill one channel each with 0x40, so the sum is 0x404040 and a
    // missing pass can be told by the channel it leaves at zero.
    Fw::TObjectPtr<TInstanceMaterialSource> green(new TInstanceMaterialSource(nullptr, 0xFF004000u));
    Fw::TObjectPtr<TInstanceMaterialSource> blue(new TInstanceMaterialSource(nullptr, 0xFF000040u));
    // The vector gets its full size before the material sees it, so the addresses of the items
    // stay valid.
    std::vector<TLayeredInstanceMaterial::TItem> layers(2);
    layers[0].Source = green.get();
    layers[1].Source = blue.get();
    Fw::TObjectPtr<TLayeredInstanceMaterialSource> material(new TLayeredInstanceMaterialSource(0xFF400000u, &layers));
    mesh->SetMaterialSource(material.get());
    const std::vector<TPoint3D> places{{-1.5f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {1.5f, -1.0f, 0.0f}};
    for (const TPoint3D& p : places) mesh->AddInstanceItem("item", TMatrix3D::CreateTranslation(p));

    auto ctx = MakeContext(Size, Size);
    TTavolinContext::ResetDrawCallDiagnostics();
    ASSERT_TRUE(ctx->BeginScene());
    ctx->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Background, 1.0f, 0);
    ctx->SetCameraMatrix(Camera());
    mesh->SetTempContext(ctx.get());
    mesh->RenderInternal();
    mesh->SetTempContext(nullptr);
    const TMatrix3D viewProjection = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
    // The instances set for the draw must be gone again, or a later mesh in the same scene would
    // be drawn with them.
    EXPECT_EQ(ctx->InstanceCount(), 0);
    ctx->EndScene();
    // Three passes, the base and two layers, times four instances. Layers drawn for the mesh alone
    // would give 4 + 1 + 1 = 6.
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawInstances, 12);
    const std::vector<std::uint8_t> pixels = ReadPixels(*ctx);

    // Dark red, then green and blue added over it, at the mesh and at each
    // of its items.
    std::vector<TPoint3D> centres = places;
    centres.push_back({0.0f, 1.2f, 0.0f});
    for (const TPoint3D& c : centres) {
        const Fw::TVector3D clip = Fw::TVector3D{c.X, c.Y, c.Z, 1.0f} * viewProjection;
        const int x = static_cast<int>((clip.X / clip.W + 1.0f) * 0.5f * Size);
        const int y = static_cast<int>((1.0f - clip.Y / clip.W) * 0.5f * Size);
        const std::uint32_t p = Pixel(pixels, Size, x, y);
        // A tolerance of 2 allows for rounding in the blending, yet still tells 0x40 from the
        // background's 0x20 and from a channel that no pass has filled.
        EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x40, 2) << c.X << "," << c.Y;
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x40, 2) << c.X << "," << c.Y;
        EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x40, 2) << c.X << "," << c.Y;
    }
}

}  // namespace MeshInstancingTestFile
