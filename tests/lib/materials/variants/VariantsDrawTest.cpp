// The variants and the layered material on the driver: every variant's
// stages pass the independent front end and link under each shadow method,
// a refused shadow switch leaves a material that still draws, and layers
// blend over the base pass as the context runs them.

#include <gtest/gtest.h>

#include <functional>

#include "lib/materials/MaterialSupport.h"
#include "lib/materials/MaterialsSupport.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace VariantsDrawTestFile {

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// Width and height of the square target in pixels; the tests also pass it to Pixel as the row
// width.
constexpr int Size = 64;

struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

class VariantsDrawTest : public ContextTest {
protected:
    // A quad over the whole target with every attribute the stages read.
    std::vector<std::uint8_t> DrawQuad(Fw::TMaterial* AMaterial, std::uint32_t AClear = 0xFF000000u) {
        // Made on the first draw and kept for the later ones of the same test. Each test runs on
        // its own fixture object, so no context state passes from one test to the next through
        // this member.
        if (!FContext) FContext = MakeContext(Size, Size);
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::Color0,
                              Fw::TVertexFormat::TexCoord0, Fw::TVertexFormat::BiNormal, Fw::TVertexFormat::Tangent},
                             4);
        // With the three matrices set to identity below, these corners are not moved, and the
        // range from -1 to 1 in x and y covers the whole target.
        const Fw::TPoint3D corners[] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
        const Fw::TPointF uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, {0, 0, -1});
            vb.SetColor0(i, 0xFFFFFFFFu);
            vb.SetTexCoord0(i, uvs[i]);
            vb.SetTangents(i, {1, 0, 0});
            vb.SetBiNormals(i, {0, 1, 0});
        }
        // Two triangles that share the diagonal from corner 0 to corner 2 and together fill the
        // quad.
        const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns the pixels.
        EXPECT_TRUE(FContext->BeginSceneRendering());
        FContext->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, AClear, 1.0f, 0);
        FContext->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        FContext->SetCameraMatrix(Fw::TMatrix3D::Identity());
        FContext->SetMatrix(Fw::TMatrix3D::Identity());
        FContext->SetContextState(Fw::TContextState::csZTestOff);
        // Unblended, as into a composite renderer's targets: the layered
        // base pass replaces what was there.
        FContext->SetContextState(Fw::TContextState::csAlphaBlendOff);
        FContext->DrawTriangles(vb, ib, AMaterial, 1.0f);
        FContext->UnsetInstances();
        FContext->EndSceneRendering();
        return ReadPixels(*FContext);
    }

    // Copies the stage's code into a string, the form in which the texts are handed to RunGlslang.
    static std::string Text(const Fw::TContextShaderSource& ASource) {
        return std::string(ASource.Code.begin(), ASource.Code.end());
    }

    TContextPtr FContext;
};

struct TVariant {
    const char* Name;
    std::function<TTavolinDefaultMaterialSource*()> Make;
};

// Runs eight variants through three shadow modes. PBR is skipped in the two modes with shadows,
// which leaves 8 * 3 - 2 = 22 combinations, each with a new source so that no setting carries
// over.
TEST_F(VariantsDrawTest, EveryVariantPassesTheFrontEndAndLinksUnderEachShadowMethod) {
    const TVariant variants[] = {
        {"VertexColor", [] { return Fw::Create<TTavolinVertexColorMaterialSource>(nullptr); }},
        {"Lambert", [] { return Fw::Create<TTavolinLambertMaterialSource>(nullptr); }},
        {"Phong", [] { return Fw::Create<TTavolinPhongMaterialSource>(nullptr); }},
        {"Blinn", [] { return Fw::Create<TTavolinBlinnMaterialSource>(nullptr); }},
        {"NormalMap", [] { return Fw::Create<TTavolinNormalMapMaterialSource>(nullptr); }},
        {"BumpMap", [] { return Fw::Create<TTavolinBumpMapMaterialSource>(nullptr); }},
        {"POM", [] { return Fw::Create<TTavolinPOMMaterialSource>(nullptr); }},
        {"PBR", [] { return Fw::Create<TTavolinPBRMaterialSource>(nullptr); }},
    };
    enum class TMode { Off, ShadowMapping, Variance };
    for (const TVariant& v : variants) {
        for (TMode mode : {TMode::Off, TMode::ShadowMapping, TMode::Variance}) {
            const bool pbr = std::string(v.Name) == "PBR";
            if (pbr && mode != TMode::Off) continue;  // refused, below
            SCOPED_TRACE(std::string(v.Name) + " mode " + std::to_string(static_cast<int>(mode)));
            TOwned<TTavolinDefaultMaterialSource> source(v.Make());
            // The method is chosen before shadows are switched on, so the switch already meets the
            // wanted method. The ShadowMapping mode leaves the method at its default.
            if (mode == TMode::Variance) source->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
            if (mode != TMode::Off) source->SetShadows(true);
            TTavolinDefaultMaterial& m = *source->DefaultMaterial();
            // The texts the next draw registers (a rebuild settles the
            // vertex-colour material's defines).
            m.UpdateShaderProgram();
            // The -l option makes glslang link the two stages, so outputs and inputs that do not
            // fit together are found as well as errors within one stage. The tool's output is
            // shown on failure.
            const TToolResult r = RunGlslang("-l", Text(m.VertexShaderSource()), Text(m.FragmentShaderSource()));
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            // Only the absence of an exception is checked; the pixels are dropped. This puts the
            // same material through the driver after the separate tool has accepted its texts.
            EXPECT_NO_THROW(DrawQuad(source->Material()));
        }
    }
}

// Draws before and after a refused switch and expects the same bytes. In between it checks that
// the refusal left nothing half done: the flag is off, the define is absent from the fragment
// stage, and the pool has no shadow map entry.
TEST_F(VariantsDrawTest, RefusedShadowsLeaveThePhysicallyBasedMaterialDrawing) {
    TOwned<TTavolinPBRMaterialSource> pbr(Fw::Create<TTavolinPBRMaterialSource>(nullptr));
    pbr->SetUseLighting(false);
    pbr->SetUsePBRAlbedoTexture(false);
    const std::vector<std::uint8_t> before = DrawQuad(pbr->Material());
    EXPECT_THROW(pbr->SetShadows(true), Fw::Exception);
    // The method alone changes no entries while shadows are off.
    EXPECT_NO_THROW(pbr->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping));
    EXPECT_FALSE(pbr->Shadows());
    EXPECT_FALSE(pbr->DefaultMaterial()->FragmentShaderNode()->Defined("SHADOW"));
    EXPECT_EQ(pbr->FindBitmapEntryByName("ShadowMapTexture0"), nullptr);
    std::vector<std::uint8_t> after;
    EXPECT_NO_THROW(after = DrawQuad(pbr->Material()));
    EXPECT_EQ(after, before);
}

class LayeredDrawTest : public VariantsDrawTest {
protected:
    // The base fixture is set up before the layered source is created, and TearDown goes the other
    // way round, so the source is gone before the base fixture closes down.
    void SetUp() override {
        VariantsDrawTest::SetUp();
        FLayered.reset(Fw::Create<TTavolinLayeredMaterialSource>(nullptr));
    }
    void TearDown() override {
        FLayered.reset();
        VariantsDrawTest::TearDown();
    }
    // The layer's source is owned by the layered source, so the tests hold it as a plain pointer.
    // They may free it early, and then the pointer must not be used again.
    Fw::TColorMaterialSource* ColorLayer(Fw::TAlphaColor AColor) {
        auto* source = Fw::Create<Fw::TColorMaterialSource>(FLayered.get());
        source->SetColor(AColor);
        return source;
    }
    // Splits the pixel into red, green and blue from the high bits down and ignores alpha. Each
    // channel may be off by 2, which leaves room for rounding in the blend and in the 8-bit
    // target.
    static void ExpectColor(std::uint32_t APixel, int AR, int AG, int AB, const char* AWhat) {
        EXPECT_NEAR(static_cast<int>((APixel >> 16) & 0xFF), AR, 2) << AWhat;
        EXPECT_NEAR(static_cast<int>((APixel >> 8) & 0xFF), AG, 2) << AWhat;
        EXPECT_NEAR(static_cast<int>(APixel & 0xFF), AB, 2) << AWhat;
    }
    TOwned<TTavolinLayeredMaterialSource> FLayered;
};

TEST_F(LayeredDrawTest, TwoLayersBlendOverTheBasePassAndAFreedLayerIsSkipped) {
    const int c1[] = {200, 100, 40};
    const int c2[] = {60, 120, 180};
    Fw::TColorMaterialSource* first = ColorLayer(0xFF000000u | 200u << 16 | 100u << 8 | 40u);
    Fw::TColorMaterialSource* second = ColorLayer(0xFF000000u | 60u << 16 | 120u << 8 | 180u);
    FLayered->AddLayer("first", first);
    FLayered->AddLayer("second", second);
    std::vector<std::uint8_t> pixels = DrawQuad(FLayered->Material(), 0xFF20A040u);
    int expected[3];
    // The upper layer is added in full, and the lower one is weakened by the upper one's own
    // channel. Red: 60 + 200 * 195 / 255 = 212.9, which the added 0.5 and the cast round to 213;
    // green gives 173 and blue 192. The result cannot pass 255. The clear colour has no part in
    // it, because the base pass has already replaced it with black.
    for (int i = 0; i < 3; ++i) expected[i] = static_cast<int>(c2[i] + c1[i] * (255.0 - c2[i]) / 255.0 + 0.5);
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{32, 32}, std::pair{62, 40}})
        ExpectColor(Pixel(pixels, Size, x, y), expected[0], expected[1], expected[2], "two layers");
    // Freeing the second layer's source clears that layer: the first alone.
    second->Free();
    // The layer keeps its place in the list and just loses its source. The next draw has to step
    // over it and show the first layer's plain colour over the black base.
    EXPECT_EQ(FLayered->Materials()->Item(1)->Material(), nullptr);
    pixels = DrawQuad(FLayered->Material(), 0xFF20A040u);
    ExpectColor(Pixel(pixels, Size, 32, 32), c1[0], c1[1], c1[2], "first layer");
}

TEST_F(LayeredDrawTest, WithoutLayersOnlyTheBasePassDraws) {
    // The clear colour is not black, so a black pixel proves that the base pass wrote there. Alpha
    // is masked out of the comparison.
    const std::vector<std::uint8_t> pixels = DrawQuad(FLayered->Material(), 0xFF20A040u);
    // The base pass writes zero albedo over the cleared colour.
    EXPECT_EQ(Pixel(pixels, Size, 32, 32) & 0x00FFFFFFu, 0u);
    EXPECT_EQ(FLayered->LayeredMaterial()->GetMaterialItem(nullptr, 0), nullptr);
}

TEST_F(LayeredDrawTest, NamesItemsAndTheBaseStages) {
    TOwned<TTavolinLayeredMaterialSource> other(Fw::Create<TTavolinLayeredMaterialSource>(nullptr));
    TTavolinLayeredMaterial& a = *FLayered->LayeredMaterial();
    TTavolinLayeredMaterial& b = *other->LayeredMaterial();
    // Two live sources need different shader names, because the shader manager finds stages by
    // name and freeing one source removes its own names.
    EXPECT_NE(a.VertexShaderName(), b.VertexShaderName());
    // rfind with start 0 can match only at the very beginning, so this tests for a prefix; the
    // next check compares the last four characters.
    EXPECT_EQ(a.VertexShaderName().rfind("Layered-", 0), 0u);
    EXPECT_EQ(a.PixelShaderName().substr(a.PixelShaderName().size() - 4), ".fps");
    EXPECT_EQ(a.GetMaterialProperty(Fw::TMaterialProperty::ModelViewProjection), "MVPMatrix");
    const TToolResult r =
        RunGlslang("-l", TTavolinLayeredMaterial::VertexShaderText(), TTavolinLayeredMaterial::PixelShaderText());
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // Freeing the source unregisters both names.
    const std::string vs = b.VertexShaderName();
    const std::string ps = b.PixelShaderName();
    ASSERT_NE(Fw::TShaderManager::GetShader(vs), nullptr);
    other.reset();
    EXPECT_EQ(Fw::TShaderManager::GetShader(vs), nullptr);
    EXPECT_EQ(Fw::TShaderManager::GetShader(ps), nullptr);
    // Items: assignment shares the source; the index past the end is nil.
    Fw::TColorMaterialSource* colour = ColorLayer(0xFFFFFFFFu);
    TTavolinLayeredMaterialItem* item = FLayered->AddLayer("one", colour);
    auto* copy = FLayered->Materials()->AddItem<TTavolinLayeredMaterialItem>();
    copy->Assign(item);
    EXPECT_EQ(copy->DisplayName(), "one");
    EXPECT_EQ(copy->Material(), colour);
    EXPECT_EQ(a.GetMaterialsCount(), 2);
    // With two items the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(a.GetMaterialItem(nullptr, 2), nullptr);
    // Both items refer to this one source, so freeing it has to clear the original and the
    // assigned copy alike.
    colour->Free();
    EXPECT_EQ(item->Material(), nullptr);
    EXPECT_EQ(copy->Material(), nullptr);
}

}  // namespace

}  // namespace VariantsDrawTestFile
