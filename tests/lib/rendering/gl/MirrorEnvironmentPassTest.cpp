// The mirror, refraction and environment passes on the driver: where a
// mirrored object lands in the mirror's picture, the refraction clip plane
// during an iteration and its failure report, and the six faces of an
// environment cube map.

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Exceptions.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/gl/PassEventSink.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

class PrePasses : public PassViewportTest {
protected:
    TTavolinCube* AddBox(Fw::TPoint3D APosition, Fw::TPoint3D ASize, Fw::TAlphaColor AColor) {
        auto* color = Create<Fw::TColorMaterialSource>(FForm);
        color->SetColor(AColor);
        auto* box = Create<TTavolinCube>(FForm);
        box->SetSize(ASize.X, ASize.Y, ASize.Z);
        box->Position()->SetPoint(APosition);
        box->SetMaterialSource(color);
        box->SetParent(FViewport);
        return box;
    }
    static void ExpectColor(const float* ATexel, Fw::TAlphaColor AColor, const std::string& AWhat) {
        EXPECT_NEAR(ATexel[0] * 255.0f, static_cast<float>((AColor >> 16) & 0xFF), 2.0f) << AWhat << " red";
        EXPECT_NEAR(ATexel[1] * 255.0f, static_cast<float>((AColor >> 8) & 0xFF), 2.0f) << AWhat << " green";
        EXPECT_NEAR(ATexel[2] * 255.0f, static_cast<float>(AColor & 0xFF), 2.0f) << AWhat << " blue";
    }
};

}  // namespace

// A box on the camera's side of the mirror shows in the pass's picture
// where the test's own mirrored look-at and perspective put it; after the
// iteration the viewport has its camera back.
TEST_F(PrePasses, MirrorShowsTheBoxAtItsMirroredPlace) {
    constexpr int W = 64, H = 64;
    MakeViewport(W, H, {0, -5, -10}, TRendererType::LegacyRenderer);
    auto* target = Create<Fw::TDummy>(FForm);
    target->SetParent(FViewport);
    FCamera->SetTarget(target);
    const Fw::TAlphaColor boxColor = 0xFFE08020;
    const Fw::TPoint3D boxAt{1, -3, 3};
    AddBox(boxAt, {0.6f, 0.6f, 0.6f}, boxColor);
    auto* pass = Create<TTavolinRenderPassReflection>(FForm, std::string("Mirror"));
    pass->SetViewport(FViewport);
    Frame();
    EXPECT_EQ(FViewport->Camera(), FCamera);
    EXPECT_EQ(pass->Camera(), FCamera);
    const Fw::TPoint3D eye = pass->PassCamera()->AbsolutePosition();
    EXPECT_NEAR(eye.Y, 5.0f, 1e-4f);
    EXPECT_NEAR(eye.Z, -10.0f, 1e-4f);

    auto* rc = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    ASSERT_NE(rc, nullptr);
    const double angle = 2.0 * std::atan(5.0 / std::sqrt(125.0));
    const Fw::TMatrix3D view = Fw::TMatrix3D::CreateLookAtRH({0, 5, -10}, {0, 0, 0}, {0, 1, 0});
    const Fw::TMatrix3D projection = Fw::TMatrix3D::CreatePerspectiveFovRH(
        static_cast<float>(angle), static_cast<float>(rc->Width()) / static_cast<float>(rc->Height()), rc->FNearPlane,
        rc->FFarPlane);
    const Fw::TVector3D clip = Fw::TVector3D{boxAt.X, boxAt.Y, boxAt.Z, 1.0f} * (view * projection);
    const int px = static_cast<int>((clip.X / clip.W * 0.5f + 0.5f) * static_cast<float>(rc->Width()));
    const int py = static_cast<int>((clip.Y / clip.W * 0.5f + 0.5f) * static_cast<float>(rc->Height()));
    Fw::TTexture* picture = pass->GetOutputTexture();
    ASSERT_NE(picture, nullptr);
    const std::vector<float> data = ReadTexture(picture, GL_RGBA, 4);
    const auto texel = [&](int AX, int AY) {
        return &data[static_cast<std::size_t>((AY * picture->Width() + AX) * 4)];
    };
    ASSERT_TRUE(px > 1 && px < picture->Width() - 2 && py > 1 && py < picture->Height() - 2) << px << "," << py;
    ExpectColor(texel(px, py), boxColor, "box");
    // Mirrored left and right: the box is not where the unmirrored view
    // would put it.
    const int unmirrored = picture->Width() - 1 - px;
    if (std::abs(unmirrored - px) > 4) {
        EXPECT_LT(texel(unmirrored, py)[0], 0.5f);
    }
}

// Clip plane 0 is active with the surface's plane during an iteration, and
// stays inactive without clipping; a failure in the set-up goes to the debug
// log once while it repeats, and the frame goes on.
TEST_F(PrePasses, RefractionClipPlaneAndFailureReport) {
    MakeViewport(32, 32, {0, 0, -10}, TRendererType::LegacyRenderer);
    class TFailing : public TTavolinRenderPassRefraction {
    public:
        using TTavolinRenderPassRefraction::TTavolinRenderPassRefraction;
        bool Fail = false;
        void SetupMatrices(Fw::TContext3D* AContext) override {
            if (Fail) throw Fw::Exception("no matrices");
            TTavolinRenderPassRefraction::SetupMatrices(AContext);
        }
    };
    auto* pass = Create<TFailing>(FForm, std::string("Refraction"));
    Fw::TPosition3D surface({0, 0, 0});
    surface.SetPoint({0, 2, 0});
    pass->SetSurfacePosition(&surface);
    pass->SetSurfaceCutOff(0.5f);
    pass->SetViewport(FViewport);
    // Records the clip plane while the pass draws it.
    class TProbe : public TTavolinControl {
    public:
        using TTavolinControl::TTavolinControl;
        TTavolinContext* PassContext = nullptr;
        bool Active = false;
        TPlaneF Plane{};

    protected:
        void Render() override {
            auto* ctx = dynamic_cast<TTavolinContext*>(Context());
            if (ctx == nullptr || ctx != PassContext) return;
            Active = ctx->IsClippingPlaneActive(0);
            Plane = ctx->GetClippingPlane(0).Plane;
        }
    };
    auto* probe = Create<TProbe>(FForm);
    probe->SetParent(FViewport);
    probe->PassContext = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    bool& active = probe->Active;
    TPlaneF& plane = probe->Plane;
    Frame();
    EXPECT_TRUE(active);
    EXPECT_EQ(plane.NY, 1.0f);
    EXPECT_EQ(plane.D, -1.5f);
    EXPECT_NE(pass->OutputDepthTexture(), nullptr);
    pass->SetClippingEnabled(false);
    active = true;
    Frame();
    EXPECT_FALSE(active);

    pass->Fail = true;
    {
        Fw::Log::TCapture log;
        Frame();
        Frame();
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "<ERROR> TTavolinRenderPassRefraction.DoOnRenderPass: no matrices"),
                  1);
    }
    pass->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_THROW(pass->OutputDepthTexture(), Fw::EInvalidCast);
}

namespace {

// Six slabs of six colours around the origin, one on each side of each axis,
// in the order of the cube-map faces +X, -X, +Y, -Y, +Z, -Z.
constexpr Fw::TAlphaColor FaceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};

}  // namespace

TEST_F(PrePasses, EnvironmentFacesShowTheirAxisAndAStaticMapRendersOnce) {
    MakeViewport(32, 32, {0, 0, -20}, TRendererType::LegacyRenderer);
    TTavolinCube* slabs[6];
    for (int i = 0; i < 6; ++i) {
        const float s = (i % 2 == 0) ? 5.0f : -5.0f;
        const int axis = i / 2;
        Fw::TPoint3D at{0, 0, 0}, size{6, 6, 6};
        (axis == 0 ? at.X : axis == 1 ? at.Y : at.Z) = s;
        (axis == 0 ? size.X : axis == 1 ? size.Y : size.Z) = 0.2f;
        slabs[i] = AddBox(at, size, FaceColors[i]);
    }
    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetViewport(FViewport);
    EXPECT_EQ(pass->MapSize(), 128);
    std::vector<std::size_t> lightsDuringPass;
    TavolinTest::TPassEventSink beginSetup([&](Fw::TObject*, Fw::TContext3D* AContext, std::int32_t, TRenderPass*) {
        lightsDuringPass.push_back(dynamic_cast<TTavolinContext*>(AContext)->ShaderLights().size());
    });
    pass->OnBeginSetup = beginSetup.Event();
    Frame();
    EXPECT_EQ(lightsDuringPass, std::vector<std::size_t>(6, 1u));
    auto* rc = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    EXPECT_TRUE(rc->ShaderLights().empty());
    EXPECT_EQ(pass->LightIndex(), -1);
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());

    Fw::TTexture* cube = pass->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->Width(), 128);
    const auto centre = [&](int AFace) {
        const std::vector<float> face = ReadTexture(cube, GL_RGBA, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace,
                                                    GL_TEXTURE_CUBE_MAP);
        const std::size_t at = static_cast<std::size_t>((64 * 128 + 64) * 4);
        return std::vector<float>(face.begin() + static_cast<std::ptrdiff_t>(at),
                                  face.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    };
    for (int i = 0; i < 6; ++i) ExpectColor(centre(i).data(), FaceColors[i], "face " + std::to_string(i));

    // Static: six faces once, then off; writing the position renders again.
    pass->SetIsDynamic(false);
    Frame();
    EXPECT_FALSE(pass->GetEnabled());
    EXPECT_EQ(lightsDuringPass.size(), 12u);
    dynamic_cast<Fw::TColorMaterialSource*>(slabs[0]->MaterialSource())->SetColor(0xFFFFFFFF);
    Frame();
    EXPECT_EQ(lightsDuringPass.size(), 12u);
    ExpectColor(centre(0).data(), FaceColors[0], "static face before the new rendering");
    pass->SetPosition({0, 0, 0});
    EXPECT_TRUE(pass->GetEnabled());
    Frame();
    EXPECT_FALSE(pass->GetEnabled());
    ExpectColor(centre(0).data(), 0xFFFFFFFF, "static face after the new rendering");

    // A target is not drawn into the map; a new target frees the old one.
    pass->SetTarget(slabs[0]);
    EXPECT_TRUE(pass->IsControlIgnored(slabs[0]));
    pass->SetTarget(slabs[1]);
    EXPECT_FALSE(pass->IsControlIgnored(slabs[0]));
    EXPECT_TRUE(pass->IsControlIgnored(slabs[1]));
    slabs[1]->Free();
    EXPECT_EQ(pass->Target(), nullptr);
}

// Sizes are square powers of two, and sizes no GPU holds are clamped with a
// warning before anything is allocated.
TEST_F(PrePasses, EnvironmentMapSizes) {
    MakeViewport(32, 32, {0, 0, -20}, TRendererType::LegacyRenderer);
    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetViewport(FViewport);
    pass->SetMapSize(100);
    EXPECT_EQ(pass->MapSize(), 128);
    pass->SetMapSize(256);
    EXPECT_EQ(pass->MapSize(), 256);
    pass->SetViewportWidth(300);
    EXPECT_EQ(pass->ViewportSize().X, 512);
    EXPECT_EQ(pass->ViewportSize().Y, 512);
    EXPECT_EQ(pass->GetOutputTexture()->Width(), 512);

    GLint largest = 0;
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &largest);
    Fw::TObjectPtr<TTavolinRenderPassEnvironment> loose(
        Create<TTavolinRenderPassEnvironment>(nullptr, std::string("Loose")));
    Fw::Log::TCapture log;
    loose->SetMapSize(INT_MAX);
    EXPECT_EQ(loose->MapSize(), largest);
    loose->SetMapSize(-5);
    EXPECT_EQ(loose->MapSize(), 1);
    int warnings = 0;
    for (const std::string& line : log.Lines()) warnings += line.rfind("<WARNING> ", 0) == 0;
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(128), 8);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(1024), 9);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(1), 1);
}

// A default-material quad linked to a real environment pass shows the cube
// map where the material's reflection direction points: facing the camera
// at the centre, position + reflect(direction to the eye, normal) is +Z.
TEST_F(PrePasses, DefaultMaterialReflectsTheEnvironmentPass) {
    MakeViewport(32, 32, {0, 0, -4}, TRendererType::LegacyRenderer);
    for (int i = 0; i < 6; ++i) {
        const float s = (i % 2 == 0) ? 5.0f : -5.0f;
        const int axis = i / 2;
        Fw::TPoint3D at{0, 0, 0}, size{12, 12, 12};
        (axis == 0 ? at.X : axis == 1 ? at.Y : at.Z) = s;
        (axis == 0 ? size.X : axis == 1 ? size.Y : size.Z) = 0.2f;
        AddBox(at, size, FaceColors[i]);
    }
    auto* source = Create<TTavolinDefaultMaterialSource>(FForm);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse({1, 1, 1, 1});
    auto* quad = Create<TTavolinPlane>(FForm);
    quad->SetSize(2, 2, 1);
    quad->SetMaterialSource(source);
    quad->SetParent(FViewport);
    const auto centre = [&] { return Frame()[static_cast<std::size_t>(16 * 32 + 16)]; };
    EXPECT_EQ(centre() & 0xFFFFFF, 0xFFFFFFu);

    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetTarget(quad);
    pass->SetViewport(FViewport);
    source->SetEnvironment(true);
    m.SetReflectionPower(1.0f);
    source->SetEnvironmentPass(pass);
    const Fw::TAlphaColor reflected = centre();
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(Channel(reflected, shift), Channel(FaceColors[4], shift), 2) << std::hex << reflected;
}
