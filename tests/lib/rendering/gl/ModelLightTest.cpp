// Engine lights in a viewport: a lit default-material cube is bright only
// while a light of the scene is enabled; a model's deep copy still draws
// once its source is gone; a model's wireframe switch.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ModelLightTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

// With both sides at 64, Centre reads index 32 * 64 + 32 = 2080, the pixel at column 32 of row 32.
constexpr int W = 64;
constexpr int H = 64;
// Opaque black has a Brightness of 0, so a cube that failed to draw would pass the dark checks
// too; only the lit check shows that it is there.
constexpr Fw::TAlphaColor Background = 0xFF000000;

// Adds the three colour bytes and leaves out the top alpha byte, so the result runs from 0 to 765:
// 0xFF000000 gives 0 and 0xFF00FF00 gives 255.
int Brightness(Fw::TAlphaColor AColor) {
    return static_cast<int>((AColor >> 16) & 0xFF) + static_cast<int>((AColor >> 8) & 0xFF) +
           static_cast<int>(AColor & 0xFF);
}

class ModelLight : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(TRendererType::LegacyRenderer);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(Background);
        FCamera = Create<TTavolinCamera>(FForm);
        FCamera->SetParent(FViewport);
        // The camera stands on the negative z side, which is why the tests build round z = 0 and
        // the slab's normals point to -z.
        FCamera->Position()->SetPoint({0, 0, -10});
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FForm->Show();
        // From here on a test must call RenderManual after a change before it reads pixels.
        FViewport->SetManualRendering(true);
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        // The form has no owner and is freed by hand; the viewport and camera were created with it
        // as owner and get no Free of their own. The check covers a SetUp that failed before the
        // form existed, since TearDown still runs then.
        if (FForm) FForm->Free();
    }

    // Reads the last rendered frame row by row and does not check it for null, so a render must
    // come first.
    Fw::TAlphaColor Centre() const {
        const Fw::TBitmap* frame = FViewport->FrameBitmap();
        return frame->Bits()[static_cast<std::size_t>(H / 2) * static_cast<std::size_t>(W) + W / 2];
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    TTavolinCamera* FCamera = nullptr;
};

}  // namespace

TEST_F(ModelLight, SceneLightLightsTheCubeOnlyWhileEnabled) {
    auto* material = Create<TTavolinDefaultMaterialSource>(FForm);
    TTavolinDefaultMaterial& m = *material->DefaultMaterial();
    m.SetUseLighting(true);
    // With emissive, ambient and specular all black, only the diffuse term can brighten the cube,
    // and that needs a light.
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse({1, 1, 1, 1});
    auto* cube = Create<TTavolinCube>(FForm);
    cube->SetSize(4, 4, 4);
    cube->SetMaterialSource(material);
    cube->SetParent(FViewport);

    auto* light = Create<TTavolinLight>(FForm);
    light->SetLightType(Fw::TLightType::Point);
    // Between the camera at z = -10 and the cube's near face at z = -2, so the face that the
    // camera sees is the one lit.
    light->Position()->SetPoint({0, 0, -6});
    light->SetParent(FViewport);

    FViewport->RenderManual();
    const Fw::TAlphaColor lit = Centre();
    light->SetEnabled(false);
    FViewport->RenderManual();
    const Fw::TAlphaColor dark = Centre();
    light->SetEnabled(true);
    FViewport->RenderManual();
    const Fw::TAlphaColor again = Centre();

    // 300 of 765 means an average above 100 per channel, while the dark limit of 60 means below
    // 20; the wide gap leaves room for shading differences.
    EXPECT_GT(Brightness(lit), 3 * 100) << std::hex << lit;
    EXPECT_LT(Brightness(dark), 3 * 20) << std::hex << dark;
    EXPECT_EQ(again, lit);
    // The context draws with the engine light's own record: its intensity
    // counts, which a framework light does not carry.
    light->SetIntensity(0);
    // The light is still enabled here, so a dark cube can only come from the zero intensity.
    FViewport->RenderManual();
    EXPECT_LT(Brightness(Centre()), 3 * 20) << std::hex << Centre();
}

TEST_F(ModelLight, DuplicatedModelDrawsAfterItsSourceIsFreed) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Slab");
    auto* mesh = new TMeshDef(def);
    mesh->SetId("slab");
    std::vector<TVertexData> verts(4);
    // A 4 by 4 square round the origin, so the centre pixel falls well inside it.
    const Fw::TPoint3D corners[] = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    for (int i = 0; i < 4; ++i) {
        verts[i].Position = corners[i];
        verts[i].Normal = {0, 0, -1};
    }
    mesh->AddVertices(verts, 0, 4);
    // Two triangles that share the diagonal from corner 0 to corner 2.
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    def->AddMesh(mesh);
    auto* model = Create<TTavolinModel>(FForm);
    model->LoadFromDefinition(def);
    // Owned by the model, not the form, so that freeing the model takes this material along; keep
    // belongs to the form and outlives it.
    auto* material = Create<Fw::TColorMaterialSource>(model);
    material->SetColor(0xFF00FF00u);
    model->Meshes()[0]->SetMaterialSource(material);
    auto* keep = Create<Fw::TColorMaterialSource>(FForm);
    keep->SetColor(0xFF00FF00u);

    auto* copy = dynamic_cast<TTavolinModel*>(model->Duplicate(FForm, false));
    ASSERT_NE(copy, nullptr);
    // The source model never gets a parent, so green in the frame can only come from the copy.
    copy->SetParent(FViewport);
    // The shared material goes with the source; the copy gets its own.
    model->Free();
    // An assertion that stops the test, because the next lines index the first mesh.
    ASSERT_EQ(copy->Meshes().size(), 1u);
    EXPECT_EQ(copy->Meshes()[0]->MaterialSource(), nullptr);
    copy->Meshes()[0]->SetMaterialSource(keep);
    FViewport->RenderManual();
    EXPECT_EQ(Centre(), 0xFF00FF00u);
    copy->Free();
    FViewport->RenderManual();
    // Background again shows that the green was drawn by the copy and not left over from an
    // earlier frame.
    EXPECT_EQ(Centre(), Background);
}

TEST_F(ModelLight, WireframeOfAModelDrawsOnlyWhileSwitchedOn) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Frame");
    auto* mesh = new TMeshDef(def);
    mesh->SetId("frame");
    std::vector<TVertexData> verts(3);
    const Fw::TPoint3D corners[] = {{-3, -3, 0}, {3, -3, 0}, {0, 3, 0}};
    for (int i = 0; i < 3; ++i) verts[i].Position = corners[i];
    mesh->AddVertices(verts, 0, 3);
    // Index pairs for the edges 0-1, 1-2 and 2-0. Read as triangles they would be (0, 1, 1) and
    // (2, 2, 0), which have no area and fill nothing.
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 1, 2, 2, 0}, 0, 6, 0);
    def->AddMesh(mesh);
    // Set before LoadFromDefinition, since the test never calls SetWireframe(true): the outline
    // must be switched on by the definition alone.
    def->Properties().AddOrSetValue("Wireframe", TValue::FromBoolean(true));
    def->Properties().AddOrSetValue("WireframeMaterial", TValue::FromString("Color"));
    def->Properties().AddOrSetValue("WireframeColor", TValue::From(Fw::TAlphaColorF{1, 0, 0, 1}));
    auto* model = Create<TTavolinModel>(FForm);
    model->LoadFromDefinition(def);
    // The mesh has no material source: red comes from the outline only.
    model->SetParent(FViewport);

    // Fetches the frame anew on each call and counts exact opaque red, so a blended edge pixel
    // does not count.
    const auto redPixels = [&] {
        const Fw::TBitmap* frame = FViewport->FrameBitmap();
        int n = 0;
        for (int i = 0; i < W * H; ++i)
            if (frame->Bits()[i] == 0xFFFF0000u) ++n;
        return n;
    };
    FViewport->RenderManual();
    // Kept in a variable because the next render replaces the frame.
    const int on = redPixels();
    model->SetWireframe(false);
    FViewport->RenderManual();
    EXPECT_GT(on, 20);
    EXPECT_EQ(redPixels(), 0);
}

}  // namespace ModelLightTestFile
