// The depth, shadow-map and variance passes on the driver: what their
// targets hold for a known quad, and a default-material scene whose shadow
// falls where a ray test of the test's own puts it.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "framework/graphics/Shaders.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"
#include "support/Glslang.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

constexpr int Map = 128;

class DepthPasses : public PassViewportTest {
protected:
    void SetUp() override { MakeViewport(64, 64, {0, 0, -10}, TRendererType::LegacyRenderer); }

    template <typename T>
    T* AddPass(const char* AId) {
        auto* pass = Create<T>(FForm, std::string(AId));
        pass->SetOverwriteViewportSize(true);
        pass->SetMapSize(Fw::TPoint{Map, Map});
        pass->SetViewport(FViewport);
        return pass;
    }
    // A screen-parallel square quad of the size at depth Z.
    TTavolinPlane* AddQuad(float AZ, float ASize = 4) {
        auto* plane = Create<TTavolinPlane>(FForm);
        plane->SetSize(ASize, ASize, 1);
        plane->Position()->SetPoint({0, 0, AZ});
        plane->SetParent(FViewport);
        return plane;
    }
    // Clip-space z and w of a point at view distance AD through AProjection.
    static std::pair<double, double> Clip(const Fw::TMatrix3D& AProjection, double AD) {
        return {-AD * AProjection.m33 + AProjection.m43, -AD * AProjection.m34 + AProjection.m44};
    }
    static float Texel(const std::vector<float>& AData, int AX, int AY, int AComponents = 1, int AChannel = 0) {
        return AData[static_cast<std::size_t>((AY * Map + AX) * AComponents + AChannel)];
    }
};

}  // namespace

// The three depth methods over one quad at view distance 10: window depth,
// clip z and view z; uncovered texels hold the far value and reads outside
// the map answer it too.
TEST_F(DepthPasses, QuadStoresTheDepthOfEachMethodAndUncoveredTexelsAreFar) {
    auto* pass = AddPass<TTavolinRenderPassCustomDepth>("Depth");
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::CustomDepth);
    EXPECT_EQ(pass->DepthMethod(), TDepthMethod::dmDefault);
    AddQuad(0);
    Frame();
    const Fw::TMatrix3D projection = pass->GetProjectionMatrix();
    const auto [z, w] = Clip(projection, 10.0);
    Fw::TTexture* map = pass->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Width(), Map);
    std::vector<float> data = ReadTexture(map, GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), (z / w) * 0.5 + 0.5, 1e-3);
    EXPECT_EQ(Texel(data, 2, 2), 1.0f);
    EXPECT_EQ(Texel(data, Map - 3, Map / 2), 1.0f);

    GLint wrap = 0;
    GLfloat border[4] = {};
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(map->Handle()));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    EXPECT_EQ(border[0], 1.0f);

    pass->SetDepthMethod(TDepthMethod::dmMVPPosZ);
    Frame();
    data = ReadTexture(pass->GetOutputTexture(), GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), z, 1e-2);
    pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Frame();
    data = ReadTexture(pass->GetOutputTexture(), GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), -10.0f, 1e-2);
    EXPECT_EQ(Texel(data, 2, 2), 1.0f);
}

// z / w of 0.5 on a flat quad: the moments (0.75, 0.5625); the depth method
// changes nothing.
TEST_F(DepthPasses, VarianceDepthStoresBothMomentsOfAFlatQuad) {
    auto* pass = AddPass<TTavolinRenderPassVSMStoreDepth>("VSM");
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::VarianceStoreDepth);
    EXPECT_EQ(pass->RendererFlags().Bits(), 15u);
    const Fw::TMatrix3D p = pass->GetProjectionMatrix();
    // ndc = (-d m33 + m43) / d = 0.5
    const double d = p.m43 / (0.5 + p.m33);
    ASSERT_GT(d, 0.0);
    AddQuad(static_cast<float>(-10.0 + d), static_cast<float>(d / 4));
    pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Frame();
    const std::vector<float> data = ReadTexture(pass->GetOutputTexture(), GL_RG, 2);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2, 2, 0), 0.75f, 1e-3);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2, 2, 1), 0.5625f, 1e-3);
    EXPECT_EQ(Texel(data, 1, 1, 2, 0), 1.0f);
}

TEST_F(DepthPasses, NewPassesHaveTheirDefaults) {
    auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("SM"));
    EXPECT_EQ(shadow->MapSize().X, 1024);
    EXPECT_EQ(shadow->MapSize().Y, 1024);
    EXPECT_EQ(shadow->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(shadow->RendererFlags().Bits(), 15u);
    EXPECT_EQ(shadow->DepthMethod(), TDepthMethod::dmDefault);
    // A shadow map has no input.
    shadow->SetInputPass(shadow);
    EXPECT_EQ(shadow->InputPassController(), nullptr);
    auto* blur = Create<TTavolinRenderPassVSMBlur>(FForm, std::string("Blur"));
    EXPECT_EQ(blur->Iterations(), 2);
    EXPECT_TRUE(blur->PingPongMode());
    EXPECT_EQ(blur->BlurAmount(), 5.0f);
    EXPECT_EQ(blur->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(blur->Method(), TRenderPassMethod::RectToFBO);
    auto* vsm = Create<TTavolinRenderPassVSMStoreDepth>(FForm, std::string("VSM"));
    blur->SetVSMStoreDepth(vsm);
    EXPECT_EQ(blur->VSMStoreDepth(), vsm);
    vsm->Free();
    EXPECT_EQ(blur->VSMStoreDepth(), nullptr);
}

namespace {

// A square wall of the edge at depth AZ facing the camera, of a white, lit
// default material that receives shadows; its material source.
TTavolinDefaultMaterialSource* AddShadowWall(Fw::TForm* AForm, TTavolinViewport* AViewport, float AEdge, float AZ) {
    auto* source = Create<TTavolinDefaultMaterialSource>(AForm);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(true);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse({1, 1, 1, 1});
    source->SetShadows(true);
    auto* wall = Create<TTavolinPlane>(AForm);
    wall->SetSize(AEdge, AEdge, 1);
    wall->Position()->SetPoint({0, 0, AZ});
    wall->SetMaterialSource(source);
    wall->SetParent(AViewport);
    return source;
}

// A wall at z = 5 facing the camera, a cube of edge 2 at the origin and a
// directional light shining obliquely at both; the shadow map (128 texels)
// comes from a shadow-map pass of the light.
class ShadowScene : public PassViewportTest {
protected:
    static constexpr int Size = 96;
    void SetUp() override {
        // A depth range the 16-bit map resolves: the passes' contexts take
        // the default planes when they are made.
        FNear = TTavolinContextDefaults::NearPlane();
        FFar = TTavolinContextDefaults::FarPlane();
        TTavolinContextDefaults::SetNearPlane(1.0f);
        TTavolinContextDefaults::SetFarPlane(100.0f);
        MakeViewport(Size, Size, {0, 0, -20}, TRendererType::LegacyRenderer);
        FWallSource = AddShadowWall(FForm, FViewport, 20, 5);
        auto* cubeColor = Create<Fw::TColorMaterialSource>(FForm);
        cubeColor->SetColor(0xFF00FF00);
        auto* cube = Create<TTavolinCube>(FForm);
        cube->SetSize(2, 2, 2);
        cube->SetMaterialSource(cubeColor);
        cube->SetParent(FViewport);
        FLight = Create<TTavolinLight>(FForm);
        FLight->SetLightType(Fw::TLightType::Directional);
        FLight->RotationAngle()->SetY(45);
        if (FLight->LightDescription().Direction.X < 0) FLight->RotationAngle()->SetY(-45);
        FDirection = FLight->LightDescription().Direction.Normalize();
        FLight->Position()->SetPoint(FDirection * -20.0f);
        FLight->SetParent(FViewport);
    }
    void TearDown() override {
        PassViewportTest::TearDown();
        TTavolinContextDefaults::SetNearPlane(FNear);
        TTavolinContextDefaults::SetFarPlane(FFar);
    }

    // Where the segment from A along D (t in 0..ALength) meets the cube of
    // half edge AHalf at the origin.
    static bool HitsCube(Fw::TPoint3D A, Fw::TPoint3D D, double ALength, double AHalf) {
        double t0 = 0, t1 = ALength;
        const double a[3] = {A.X, A.Y, A.Z}, d[3] = {D.X, D.Y, D.Z};
        for (int i = 0; i < 3; ++i) {
            if (std::abs(d[i]) < 1e-9) {
                if (std::abs(a[i]) > AHalf) return false;
                continue;
            }
            double ta = (-AHalf - a[i]) / d[i], tb = (AHalf - a[i]) / d[i];
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1) return false;
        }
        return true;
    }

    struct TSample {
        int X;
        bool Shadowed;
    };
    // Wall points along y = 0 that neither the camera's view of the cube
    // hides nor a shadow edge makes doubtful, with their pixel columns. The
    // map is a perspective view, so the shadow is cast from its eye.
    std::vector<TSample> Samples(Fw::TPoint3D ALightEye) {
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        const Fw::TPoint3D eye{0, 0, -20};
        std::vector<TSample> result;
        for (double x = -9.5; x <= 9.5; x += 0.25) {
            const Fw::TPoint3D w{static_cast<float>(x), 0, 5};
            const Fw::TPoint3D toWall = w - eye;
            if (HitsCube(eye, toWall, 1.0, 1.4)) continue;
            const bool inner = HitsCube(w, ALightEye - w, 1.0, 0.8);
            const bool outer = HitsCube(w, ALightEye - w, 1.0, 1.2);
            if (inner != outer) continue;
            const Fw::TVector3D c = Fw::TVector3D{w.X, w.Y, w.Z, 1.0f} * toClip;
            const int px = static_cast<int>(std::floor((c.X / c.W * 0.5 + 0.5) * Size));
            if (px < 1 || px >= Size - 1) continue;
            result.push_back({px, inner});
        }
        return result;
    }

    float FNear = 0, FFar = 0;
    TTavolinDefaultMaterialSource* FWallSource = nullptr;
    TTavolinLight* FLight = nullptr;
    Fw::TPoint3D FDirection{};
};

void ExpectShadowPicture(const std::vector<Fw::TAlphaColor>& AFrame, int ASize,
                         const std::vector<std::pair<int, bool>>& ASamples) {
    std::optional<Fw::TAlphaColor> lit;
    int shadowed = 0, bright = 0;
    for (const auto& [x, inShadow] : ASamples)
        if (!inShadow) {
            lit = AFrame[static_cast<std::size_t>(ASize / 2 * ASize + x)];
            break;
        }
    ASSERT_TRUE(lit.has_value());
    ASSERT_GT(((*lit >> 16) & 0xFF) + ((*lit >> 8) & 0xFF), 100u) << std::hex << *lit;
    for (const auto& [x, inShadow] : ASamples) {
        const Fw::TAlphaColor pixel = AFrame[static_cast<std::size_t>(ASize / 2 * ASize + x)];
        for (int shift : {16, 8, 0}) {
            const int full = static_cast<int>((*lit >> shift) & 0xFF);
            const int expected = inShadow ? (full + 1) / 2 : full;
            EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), expected, 2)
                << "column " << x << (inShadow ? " (shadow)" : " (lit)") << " channel " << shift;
        }
        (inShadow ? shadowed : bright)++;
    }
    EXPECT_GT(shadowed, 3);
    EXPECT_GT(bright, 3);
}

}  // namespace

// The real shadow-map pass in the material's link (where the material tests
// use a stand-in): shadowed wall pixels show half the lit colour.
TEST_F(ShadowScene, ShadowMapPassDarkensWhatTheLightCannotSee) {
    auto* pass = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("Shadow"));
    pass->SetMapSize(Fw::TPoint{128, 128});
    pass->SetLight(FLight);
    pass->SetViewport(FViewport);
    FWallSource->SetMainShadowMapPass(pass);
    Frame();
    const std::vector<Fw::TAlphaColor> frame = Frame();
    std::vector<std::pair<int, bool>> samples;
    const Fw::TMatrix3D lightView = pass->GetViewMatrix().Inverse();
    const Fw::TPoint3D lightEye{lightView.M[3].X, lightView.M[3].Y, lightView.M[3].Z};
    // The eye looks along the light's direction.
    const Fw::TPoint3D lookAlong{-lightView.M[2].X, -lightView.M[2].Y, -lightView.M[2].Z};
    EXPECT_NEAR(lookAlong.DotProduct(FDirection), 1.0f, 1e-4);
    for (const TSample& s : Samples(lightEye)) samples.emplace_back(s.X, s.Shadowed);
    ExpectShadowPicture(frame, Size, samples);

    // Without the light the pass renders the camera's view: freeing the
    // light clears it.
    FLight->Free();
    EXPECT_EQ(pass->Light(), nullptr);
    Frame();
}

// Every stage pair of the depth materials validates and links with an
// independent GLSL front end; the z pixel stage is one registration shared
// by all depth materials, the others carry each material's number.
TEST_F(DepthPasses, StagesValidateAndTheZStageIsShared) {
    using M = TCustomDepthMaterial;
    const std::pair<std::string, std::string> pairs[] = {
        {M::DefaultVertexText(), M::DefaultPixelText()},
        {M::ModelViewZVertexText(), M::ZPixelText()},
        {M::MVPZVertexText(), M::ZPixelText()},
        {TVSMStoreDepthMaterial::VertexText(), TVSMStoreDepthMaterial::PixelText()},
    };
    for (const auto& [vs, ps] : pairs) {
        const TToolResult result = RunGlslang("-l -q", vs, ps);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
    }
    auto* first = AddPass<TTavolinRenderPassCustomDepth>("First");
    auto* second = AddPass<TTavolinRenderPassSMStoreDepth>("Second");
    auto* a = dynamic_cast<M*>(first->PassShader()->Material());
    auto* b = dynamic_cast<M*>(second->PassShader()->Material());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->PixelShaderZ(), b->PixelShaderZ());
    EXPECT_EQ(a->PixelShaderZ(), Fw::TShaderManager::GetShader("CustomDepthZ.fps"));
    EXPECT_NE(Fw::TShaderManager::GetShader(a->StageName("CustomDepthMVZ", ".fvs")), nullptr);
    EXPECT_NE(a->StageName("CustomDepth", ".fps"), b->StageName("CustomDepth", ".fps"));
    // Freeing one material leaves the shared stage to the other.
    first->Free();
    EXPECT_EQ(b->PixelShaderZ(), Fw::TShaderManager::GetShader("CustomDepthZ.fps"));
}

// The blur keeps the moments at half-float precision through both of its
// iterations (an 8-bit intermediate would round 0.5625 to 0.561).
TEST_F(DepthPasses, VarianceBlurKeepsBothMomentsOfAnEvenMap) {
    auto* depth = AddPass<TTavolinRenderPassVSMStoreDepth>("VSM");
    const Fw::TMatrix3D p = depth->GetProjectionMatrix();
    const double d = p.m43 / (0.5 + p.m33);
    AddQuad(static_cast<float>(-10.0 + d), 4);
    auto* blur = Create<TTavolinRenderPassVSMBlur>(FForm, std::string("VSMBlur"));
    blur->SetViewportSize(Fw::TPoint{Map, Map});
    blur->SetVSMStoreDepth(depth);
    blur->SetViewport(FViewport);
    EXPECT_EQ(blur->GetRenderPassKind(), TTavolinRenderPassKind::VarianceBlur);
    EXPECT_EQ(blur->GetInputPass(), depth);
    Frame();
    Fw::TTexture* output = blur->GetOutputTexture();
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->Width(), Map);
    const std::vector<float> data = ReadTexture(output, GL_RG, 2);
    // Away from the edges, where the blur reaches the far border.
    for (const auto& [x, y] : {std::pair{Map / 2, Map / 2}, std::pair{Map / 2 + 4, Map / 2 - 7}}) {
        EXPECT_NEAR(Texel(data, x, y, 2, 0), 0.75f, 5e-4) << x << "," << y;
        EXPECT_NEAR(Texel(data, x, y, 2, 1), 0.5625f, 5e-4) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------
// Shadows at the default depth range (0.1 to 10000, the planes a new
// viewport and every pass context start with): a cube of edge 2 standing on
// a wall, a point light 8 units from it.

namespace {

class DefaultRangeShadows : public PassViewportTest {
protected:
    static constexpr int Size = 96;
    void SetUp() override {
        ASSERT_EQ(TTavolinContextDefaults::NearPlane(), 0.1f);
        ASSERT_EQ(TTavolinContextDefaults::FarPlane(), 10000.0f);
        MakeViewport(Size, Size, {0, 0, -20}, TRendererType::ForwardRenderer);
        ASSERT_EQ(FViewport->NearPlane(), 0.1f);
        ASSERT_EQ(FViewport->FarPlane(), 10000.0f);
        FWallSource = AddShadowWall(FForm, FViewport, 12, WallZ);
        auto* cubeColor = Create<Fw::TColorMaterialSource>(FForm);
        cubeColor->SetColor(0xFF00FF00);
        FCube = Create<TTavolinCube>(FForm);
        FCube->SetSize(2, 2, 2);
        FCube->Position()->SetPoint(CubeCentre);
        FCube->SetMaterialSource(cubeColor);
        FCube->SetParent(FViewport);
        FLight = Create<TTavolinLight>(FForm);
        FLight->SetLightType(Fw::TLightType::Point);
        FLight->Position()->SetPoint(LightAt);
        FLight->SetParent(FViewport);
    }

    // The distance from A along the unit direction D at which the ray enters
    // the box of half edge AHalf around the cube's centre, or -1.
    static double Entry(Fw::TPoint3D A, Fw::TPoint3D D, double ALength, double AHalf) {
        return BoxEntry(A, D, ALength, CubeCentre, AHalf);
    }

    struct TSample {
        int Index;
        bool Shadowed;
    };
    // Wall points the camera sees past the cube whose shadow is certain: in
    // the shadow when the way to the light crosses the cube well away from
    // the wall, lit when it passes the cube by a margin.
    std::vector<TSample> Samples() {
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        const Fw::TPoint3D eye{0, 0, -20};
        std::vector<TSample> result;
        for (double y = -5.75; y <= 5.75; y += 0.25)
            for (double x = -5.75; x <= 5.75; x += 0.25) {
                const Fw::TPoint3D w{static_cast<float>(x), static_cast<float>(y), WallZ};
                const Fw::TPoint3D toEye = eye - w;
                if (Entry(w, toEye.Normalize(), toEye.Length(), 1.4) >= 0) continue;
                const Fw::TPoint3D toLight = LightAt - w;
                const double inner = Entry(w, toLight.Normalize(), toLight.Length(), 0.8);
                const double outer = Entry(w, toLight.Normalize(), toLight.Length(), 1.3);
                bool shadowed;
                if (inner >= 0.75)
                    shadowed = true;
                else if (outer < 0)
                    shadowed = false;
                else
                    continue;
                const Fw::TVector3D c = Fw::TVector3D{w.X, w.Y, w.Z, 1.0f} * toClip;
                const int px = static_cast<int>(std::floor((c.X / c.W * 0.5 + 0.5) * Size));
                const int py = static_cast<int>(std::floor((0.5 - c.Y / c.W * 0.5) * Size));
                if (px < 1 || px >= Size - 1 || py < 1 || py >= Size - 1) continue;
                result.push_back({py * Size + px, shadowed});
            }
        return result;
    }

    // Every certain shadow pixel is clearly darker than the same pixel with
    // the cube left out of the map; every certain lit pixel is unchanged.
    void ExpectShadow(TTavolinRenderPassController* APass, const char* AWhat) {
        Frame();
        const std::vector<Fw::TAlphaColor> frame = Frame();
        const std::vector<TSample> samples = Samples();
        APass->IgnoreControl(FCube);
        const std::vector<Fw::TAlphaColor> unshadowed = Frame();
        APass->IgnoredControls()->Remove(FCube);
        auto sum = [](Fw::TAlphaColor C) { return Channel(C, 16) + Channel(C, 8) + Channel(C, 0); };
        int shadowed = 0, lit = 0;
        for (const TSample& s : samples) {
            const auto i = static_cast<std::size_t>(s.Index);
            ASSERT_GT(sum(unshadowed[i]), 60) << AWhat << " pixel " << s.Index;
            if (s.Shadowed) {
                ++shadowed;
                EXPECT_LT(sum(frame[i]), sum(unshadowed[i]) * 3 / 4)
                    << AWhat << ": no shadow at pixel " << s.Index % Size << "," << s.Index / Size;
            } else {
                ++lit;
                for (int shift : {16, 8, 0})
                    EXPECT_NEAR(Channel(frame[i], shift), Channel(unshadowed[i], shift), 3)
                        << AWhat << ": lit pixel " << s.Index % Size << "," << s.Index / Size;
            }
        }
        EXPECT_GT(shadowed, 10) << AWhat;
        EXPECT_GT(lit, 10) << AWhat;
    }

    static constexpr float WallZ = 0;
    static constexpr Fw::TPoint3D CubeCentre{0, 0, -1};
    static constexpr Fw::TPoint3D LightAt{4, 3.5f, -7};
    TTavolinDefaultMaterialSource* FWallSource = nullptr;
    TTavolinCube* FCube = nullptr;
    TTavolinLight* FLight = nullptr;
};

}  // namespace

TEST_F(DefaultRangeShadows, ShadowMapDarkensWhereTheCubeHidesTheLight) {
    auto* pass = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("Shadow"));
    pass->SetLight(FLight);
    pass->SetViewport(FViewport);
    FWallSource->SetMainShadowMapPass(pass);
    ExpectShadow(pass, "default planes");
    FViewport->SetNearPlane(2);
    FViewport->SetFarPlane(60);
    ExpectShadow(pass, "planes 2 to 60");
}

TEST_F(DefaultRangeShadows, VarianceShadowMapDarkensWhereTheCubeHidesTheLight) {
    auto* pass = Create<TTavolinRenderPassVSMStoreDepth>(FForm, std::string("Variance"));
    pass->SetLight(FLight);
    pass->SetViewport(FViewport);
    FWallSource->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
    FWallSource->SetMainShadowMapPass(pass);
    ExpectShadow(pass, "default planes");
    FViewport->SetNearPlane(2);
    FViewport->SetFarPlane(60);
    ExpectShadow(pass, "planes 2 to 60");
}
