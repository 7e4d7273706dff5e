// The default material drawing on the driver: a textured unlit quad, the
// render-pass results it binds, a tinting behaviour's block, freeing passes
// and behaviour items between draws, and a draw placed by its own matrix
// after one of no vertices.

#include <gtest/gtest.h>

#include <cmath>

#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"
#include "lib/materials/MaterialSupport.h"

using namespace Tavolin;
using namespace TavolinTest;

namespace {

constexpr int Size = 16;

class DefaultMaterialDraw : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        FSource = NewSource();
        TTavolinDefaultMaterial& m = *FSource->DefaultMaterial();
        m.SetUseLighting(false);
        m.SetEmissive({0, 0, 0, 0});
        m.SetAmbient({0, 0, 0, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({1, 1, 1, 1});
        m.SetBrightness(1);
    }
    void TearDown() override {
        if (FSource != nullptr) FSource->Free();
        ContextTest::TearDown();
    }

    // Draws a quad over the whole target (texture coordinates (0, 0) at the
    // top left) and answers the picture.
    std::vector<std::uint8_t> DrawQuad(Fw::TMaterial* AMaterial) {
        if (!FContext) FContext = MakeContext(Size, Size);
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::TexCoord0}, 4);
        const Fw::TPoint3D corners[] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
        const Fw::TPointF uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, Normal);
            vb.SetTexCoord0(i, uvs[i]);
        }
        const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
        EXPECT_TRUE(FContext->BeginSceneRendering());
        FContext->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        FContext->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        FContext->SetCameraMatrix(Fw::TMatrix3D::Identity());
        FContext->SetMatrix(Fw::TMatrix3D::Identity());
        FContext->SetContextState(Fw::TContextState::csZTestOff);
        FContext->DrawTriangles(vb, ib, AMaterial, 1.0f);
        FContext->UnsetInstances();
        FContext->EndSceneRendering();
        return ReadPixels(*FContext);
    }

    // A 4 x 4 picture of distinct colours.
    static Fw::TAlphaColor Texel(int AX, int AY) {
        return 0xFF000000u | static_cast<std::uint32_t>(40 + AX * 60) << 16 |
               static_cast<std::uint32_t>(30 + AY * 70) << 8 | static_cast<std::uint32_t>(200 - AX * 20 - AY * 25);
    }

    static void ExpectNear(std::uint32_t APixel, std::uint32_t AExpected, int ATolerance, const std::string& AWhat) {
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((APixel >> shift) & 0xFF), static_cast<int>((AExpected >> shift) & 0xFF),
                        ATolerance)
                << AWhat << " channel " << shift;
    }

    Fw::TPoint3D Normal{0, 0, -1};
    TTavolinDefaultMaterialSource* FSource = nullptr;
    TContextPtr FContext;
};

TEST_F(DefaultMaterialDraw, NearestTextureOnAnUnlitQuadShowsEachTexel) {
    FSource->SetUseTexture0(true);
    Fw::TBitmap picture(4, 4);
    Fw::TBitmapData data;
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) data.SetPixel(x, y, Texel(x, y));
    picture.Unmap(data);
    TTavolinBitmapPoolEntry* entry = FSource->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    entry->SetMinFilter(Fw::TTextureFilter::Nearest);
    entry->SetMagFilter(Fw::TTextureFilter::Nearest);
    FSource->SetTexture(&picture);
    const std::vector<std::uint8_t> pixels = DrawQuad(FSource->Material());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ExpectNear(Pixel(pixels, Size, x * 4 + 2, y * 4 + 2), Texel(x, y), 1,
                       "texel " + std::to_string(x) + "," + std::to_string(y));
}

TEST_F(DefaultMaterialDraw, ShadowMapLinkBindsThePassTextureAndMatrixAndFreedPassesAreSafe) {
    // Shadow maps are sampled by the lit path.
    FSource->SetUseLighting(true);
    FSource->SetShadows(true);
    auto texture = std::make_unique<Fw::TTexture>();
    texture->SetSize(4, 4);
    texture->SetStyle({Fw::TTextureStyle::RenderTarget});
    auto* pass = new TPassDouble(nullptr);
    pass->Texture = texture.get();
    pass->Matrix = Fw::TMatrix3D::CreateTranslation({1, 2, 3});
    // The generated stage samples the first shadow map only; the others are
    // declared, bound when active, and their matrices written.
    FSource->SetShadowMapPass(3, pass);
    FSource->SetMainShadowMapPass(pass);
    DrawQuad(FSource->Material());
    const TTavolinShaderData& data = FSource->DefaultMaterial()->ShaderData();
    EXPECT_EQ(data.PassData[0].ShadowMapMatrix[3].M[3].X, 1.0f);
    EXPECT_EQ(data.PassData[0].ShadowMapMatrix[3].M[3].Z, 3.0f);
    // The unit of the sampler holds the pass's texture.
    TShaderProgram* program = TTavolinContext::GetProgram(FSource->DefaultMaterial()->VertexShader(),
                                                          FSource->DefaultMaterial()->PixelShader());
    ASSERT_NE(program, nullptr);
    const Fw::TContextShaderVariable& variable = program->Variables().at("ShadowMapTexture0");
    ASSERT_GT(variable.TextureUnit, 0);
    ASSERT_TRUE(FContext->BeginSceneRendering());
    FContext->ApplyMaterial(FSource->Material());
    GLint bound = 0;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(variable.TextureUnit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    FContext->EndSceneRendering();
    EXPECT_EQ(static_cast<std::uintptr_t>(bound), texture->Handle());
    // Freed under each link name in turn, then applied: nothing reaches the
    // freed pass.
    for (int i = 0; i < 8; ++i) {
        auto* linked = new TPassDouble(nullptr);
        linked->Texture = texture.get();
        FSource->SetShadowMapPass(i, linked);
        linked->Free();
        EXPECT_EQ(FSource->GetShadowMapPass(i), nullptr);
        DrawQuad(FSource->Material());
    }
    pass->Free();
    DrawQuad(FSource->Material());
}

TEST_F(DefaultMaterialDraw, FreedMaterialLeavesTheOtherDrawing) {
    auto* other = NewSource();
    other->DefaultMaterial()->SetUseLighting(false);
    other->DefaultMaterial()->SetDiffuse({0, 1, 0, 1});
    other->DefaultMaterial()->SetAmbient({0, 0, 0, 1});
    other->DefaultMaterial()->SetSpecular({0, 0, 0, 1});
    other->DefaultMaterial()->SetEmissive({0, 0, 0, 0});
    FSource->DefaultMaterial()->SetDiffuse({1, 0, 0, 1});
    ExpectNear(Pixel(DrawQuad(FSource->Material()), Size, 8, 8), 0xFFFF0000u, 1, "first");
    ExpectNear(Pixel(DrawQuad(other->Material()), Size, 8, 8), 0xFF00FF00u, 1, "second");
    FSource->Free();
    FSource = nullptr;
    ExpectNear(Pixel(DrawQuad(other->Material()), Size, 8, 8), 0xFF00FF00u, 1, "second after the first is freed");
    other->Free();
}

// A draw of no vertices, placed far to the side, leaves nothing behind: the
// quad drawn next is placed by its own model matrix and covers the target.
TEST_F(DefaultMaterialDraw, ADrawOfNoVerticesLeavesTheNextDrawItsOwnPlace) {
    FContext = MakeContext(Size, Size);
    ASSERT_TRUE(FContext->BeginSceneRendering());
    FContext->SetMatrix(Fw::TMatrix3D::CreateTranslation({5, 0, 0}));
    const Fw::TVertexBuffer none({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal}, 0);
    FContext->DrawTriangles(none, Fw::TIndexBuffer(0), FSource->Material(), 1.0f);
    FContext->EndSceneRendering();
    const std::vector<std::uint8_t> pixels = DrawQuad(FSource->Material());
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{8, 8}, std::pair{14, 14}})
        ExpectNear(Pixel(pixels, Size, x, y), 0xFFFFFFFFu, 1, std::to_string(x) + "," + std::to_string(y));
}

TEST_F(DefaultMaterialDraw, DeletingABehaviourItemThenDrawingReachesNoFreedBlock) {
    std::vector<std::string> log;
    auto* tint = new TRecordingBehaviour(nullptr, &log, "T");
    tint->Tint = true;
    tint->TintColor[0] = 0.5f;
    tint->TintColor[2] = 0.0f;
    FSource->AttachMaterialBehaviour(tint);
    ExpectNear(Pixel(DrawQuad(FSource->Material()), Size, 8, 8), 0xFF80FF00u, 1, "tinted");
    ASSERT_GT(FSource->Behaviours()->Item(0).UBOSize(), 0);
    // The block registered after the material's own.
    TShaderProgram* program = TTavolinContext::GetProgram(FSource->DefaultMaterial()->VertexShader(),
                                                          FSource->DefaultMaterial()->PixelShader());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"T create vertex", "T create fragment", "T update vertex",
                                             "T update fragment", "T register", "T initialize", "T apply"}));
    FSource->DetachMaterialBehaviour(tint);
    EXPECT_EQ(FSource->Behaviours()->Count(), 0);
    DrawQuad(FSource->Material());
    tint->Free();
}

}  // namespace

namespace {

TEST_F(DefaultMaterialDraw, DesignTimeCompileFailureOpensTheLogOnceAndStopsApplyingUntilAChange) {
    FSource->SetName("Broken");
    FSource->SetComponentStateFlag(Fw::TComponentStateItem::csDesigning, true);
    FSource->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  this is not GLSL;", "}"});
    DrawQuad(FSource->Material());
    TLoggingForm* log = TLoggingForm::ReusableForm();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->Caption(), "Broken (TTavolinDefaultMaterialSource) - failed to compile shader ...");
    EXPECT_TRUE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
    log->Close();
    Fw::Application().ProcessMessages();
    // Further draws do nothing: the window stays closed.
    DrawQuad(FSource->Material());
    EXPECT_FALSE(log->Visible());
    // A change registers the texts again and clears the error.
    FSource->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "}"});
    DrawQuad(FSource->Material());
    EXPECT_FALSE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
    EXPECT_FALSE(log->Visible());
    log->Free();
}

}  // namespace

namespace {

// A normal map's entry is declared RGBA; the picture's bytes are the
// framework's BGRA and must reach the texture with red and blue in place.
TEST_F(DefaultMaterialDraw, RgbaEntryTakesThePictureWithRedAndBlueInPlace) {
    FSource->SetUseNormalMapping(true);
    FSource->UpdateDefaultBitmaps();
    TTavolinBitmapPoolEntry* entry = FSource->FindBitmapEntryByName("NormalMapTexture");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Format(), TPixelFormatEx::RGBA);
    Fw::TBitmap picture(2, 2);
    Fw::TBitmapData data;
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) data.SetPixel(x, y, 0xFFFF2010u);
    picture.Unmap(data);
    FSource->SetNormalMap(&picture);
    Fw::TTexture* texture = entry->Bitmap()->Texture();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->Handle(), 0u);
    std::uint32_t texels[4] = {};
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->Handle()));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (std::uint32_t texel : texels) EXPECT_EQ(texel, 0xFFFF2010u);
}

}  // namespace

namespace {

// A quad of half the target's width (x from -0.5 to 0.5) with the given
// vertex normal and a tangent frame, drawn once.
class MapsDraw : public DefaultMaterialDraw {
protected:
    std::vector<std::uint8_t> DrawHalfQuad(Fw::TMaterial* AMaterial, Fw::TPoint3D ANormal) {
        if (!FContext) FContext = MakeContext(Size, Size);
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::TexCoord0,
                              Fw::TVertexFormat::BiNormal, Fw::TVertexFormat::Tangent},
                             4);
        const Fw::TPoint3D corners[] = {{-0.5f, 1, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {-0.5f, -1, 0}};
        const Fw::TPointF uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, ANormal);
            vb.SetTexCoord0(i, uvs[i]);
            vb.SetTangents(i, {1, 0, 0});
            vb.SetBiNormals(i, {0, 1, 0});
        }
        const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
        EXPECT_TRUE(FContext->BeginSceneRendering());
        FContext->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        FContext->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        FContext->SetCameraMatrix(Fw::TMatrix3D::Identity());
        FContext->SetMatrix(Fw::TMatrix3D::Identity());
        FContext->SetContextState(Fw::TContextState::csZTestOff);
        FContext->DrawTriangles(vb, ib, AMaterial, 1.0f);
        FContext->UnsetInstances();
        FContext->EndSceneRendering();
        return ReadPixels(*FContext);
    }

    static std::unique_ptr<Fw::TBitmap> Filled(Fw::TAlphaColor AColor) {
        auto bitmap = std::make_unique<Fw::TBitmap>(2, 2);
        bitmap->Clear(AColor);
        return bitmap;
    }
};

// One directional light on an untextured Lambert quad facing the viewer: the
// material's diffuse times the light's diffuse, intensity and N.L, times the
// base colour, which without a texture is the material's diffuse again. The
// light comes in from the side, so a normal bent towards the tangent would
// change it.
class LitDraw : public MapsDraw {
protected:
    void SetUp() override {
        MapsDraw::SetUp();
        TTavolinDefaultMaterial& m = *FSource->DefaultMaterial();
        FSource->SetShadingModel(TTavolinShadingModel::smLambert);
        m.SetUseLighting(true);
        m.SetUseSpecular(false);
        m.SetTonemapping(TTavolinTonemapping::tmNone);
        m.SetShadingIntensity(1.0f);
        m.SetDiffuse({0.8f, 0.6f, 0.4f, 1.0f});
        FContext = MakeContext(Size, Size);
        TTavolinShaderLight light{};
        light.LightType = 0;
        light.Position = {0, 0, -10, 1};
        light.Direction = {-Lx, -Ly, -Lz, 0};  // the shader lights along -Direction
        light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
        light.Ambient = {0, 0, 0, 1};
        light.Specular = {0, 0, 0, 1};
        light.Intensity = Intensity;
        light.ConstantAttenuation = 1.0f;
        light.Enabled = 1;
        FContext->AddLight(light);
    }
    // N.L of the quad's normal (0, 0, -1) with the direction to the light.
    static constexpr float Lx = 0.8f, Ly = 0.0f, Lz = -0.6f, Intensity = 0.9f;
    std::uint32_t Expected() const {
        const float nDotL = std::max(0.0f, -Lz);
        const float diffuse[3] = {0.8f, 0.6f, 0.4f};
        std::uint32_t result = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const float v = std::clamp(diffuse[c] * Intensity * nDotL * diffuse[c], 0.0f, 1.0f);
            result |= static_cast<std::uint32_t>(std::lround(v * 255.0f)) << (16 - 8 * c);
        }
        return result;
    }
};

TEST_F(LitDraw, OneDirectionalLightEqualsTheProcessorsEvaluation) {
    const std::vector<std::uint8_t> pixels = DrawHalfQuad(FSource->Material(), {0, 0, -1});
    ExpectNear(Pixel(pixels, Size, 8, 8), Expected(), 2, "lit");
    ExpectNear(Pixel(pixels, Size, 1, 8), 0xFF000000u, 1, "beside the quad");
}

// A flat normal map, (128, 128, 255), points along the surface normal: the lit
// quad looks as it does without the map.
TEST_F(LitDraw, FlatNormalMapLeavesTheLitQuadUnchanged) {
    const std::uint32_t without = Pixel(DrawHalfQuad(FSource->Material(), {0, 0, -1}), Size, 8, 8);
    FSource->SetUseNormalMapping(true);
    FSource->UpdateDefaultBitmaps();
    const auto flat = Filled(0xFF8080FFu);
    FSource->SetNormalMap(flat.get());
    const std::vector<std::uint8_t> with = DrawHalfQuad(FSource->Material(), {0, 0, -1});
    ExpectNear(Pixel(with, Size, 8, 8), without, 2, "flat normal map");
    ExpectNear(Pixel(with, Size, 8, 8), Expected(), 2, "flat normal map against the processor");
    // A map tilted towards the tangent (+x, where the light is) brightens it.
    const auto tilted = Filled(0xFFE08080u);  // (0.76, 0, 0) after unpacking, mostly tangent
    FSource->SetNormalMap(tilted.get());
    const std::uint32_t brighter = Pixel(DrawHalfQuad(FSource->Material(), {0, 0, -1}), Size, 8, 8);
    EXPECT_GT(static_cast<int>((brighter >> 16) & 0xFF), static_cast<int>((without >> 16) & 0xFF));
}

TEST_F(MapsDraw, RedDisplacementMapShiftsTheQuadAlongItsNormalAndItStaysBlue) {
    const auto blue = Filled(0xFF0000FFu);
    FSource->SetUseTexture0(true);
    FSource->SetTexture(blue.get());
    FSource->SetDisplacement({0.5f, 0.5f, 0.5f, 1.0f});
    const std::vector<std::uint8_t> before = DrawHalfQuad(FSource->Material(), {1, 0, 0});
    FSource->SetUseDisplacementMapping(true);
    FSource->UpdateDefaultBitmaps();
    const auto red = Filled(0xFFFF0000u);
    FSource->SetDisplacementMap(red.get());
    const std::vector<std::uint8_t> after = DrawHalfQuad(FSource->Material(), {1, 0, 0});
    // The shift: w x normal x red x Displacement.x = 0.5 of the clip
    // space's width 2, a quarter of the target: 4 pixels of 16.
    const int y = Size / 2;
    ExpectNear(Pixel(before, Size, 5, y), 0xFF0000FFu, 1, "left edge before");
    ExpectNear(Pixel(before, Size, 14, y), 0xFF000000u, 1, "right of the quad before");
    ExpectNear(Pixel(after, Size, 5, y), 0xFF000000u, 1, "left edge after");
    ExpectNear(Pixel(after, Size, 9, y), 0xFF0000FFu, 1, "inside after");
    ExpectNear(Pixel(after, Size, 14, y), 0xFF0000FFu, 1, "right of the quad after");
}

}  // namespace
