// The variance shadow map with its blur follows every change of what it is
// drawn from in the very next frame: a frame right after a change shows the
// same picture as new passes draw for the changed scene from scratch.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

// A lit wall facing the camera, a cube of edge 2 in front of it, a small
// cube in front of a spot light that shines along +z from off to the side,
// and a 128 variance map of the light with its blur.
class VarianceShadowChanges : public PassViewportTest {
protected:
    static constexpr int Size = 96;
    void SetUp() override {
        MakeViewport(Size, Size, {0, 0, -20}, TRendererType::ForwardRenderer);
        FWallSource = Create<TTavolinDefaultMaterialSource>(FForm);
        TTavolinDefaultMaterial& m = *FWallSource->DefaultMaterial();
        m.SetUseLighting(true);
        m.SetEmissive({0, 0, 0, 0});
        m.SetAmbient({0, 0, 0, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({1, 1, 1, 1});
        FWallSource->SetShadows(true);
        FWallSource->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
        FWall = Create<TTavolinPlane>(FForm);
        FWall->SetSize(12, 12, 1);
        FWall->SetMaterialSource(FWallSource);
        FWall->SetParent(FViewport);
        auto* cubeColor = Create<Fw::TColorMaterialSource>(FForm);
        cubeColor->SetColor(0xFF00FF00);
        FCube = Create<TTavolinCube>(FForm);
        FCube->SetSize(2, 2, 2);
        FCube->Position()->SetPoint({0, 0, -1.5f});
        FCube->SetMaterialSource(cubeColor);
        FCube->SetParent(FViewport);
        // Nearest the light: the near plane of the light's projection stays
        // where it is while the cube moves, hides or changes its mesh.
        auto* anchor = Create<TTavolinCube>(FForm);
        anchor->SetSize(0.5f, 0.5f, 0.5f);
        anchor->Position()->SetPoint({4, 3.5f, -5});
        anchor->SetMaterialSource(cubeColor);
        anchor->SetParent(FViewport);
        FLight = Create<TTavolinLight>(FForm);
        // Along +z, towards the wall.
        FLight->SetLightType(Fw::TLightType::Spot);
        FLight->SetSpotCutOff(80);
        FLight->Position()->SetPoint({4, 3.5f, -7});
        FLight->SetParent(FViewport);
        MakePasses();
    }

    void MakePasses() {
        if (FBlur != nullptr) FBlur->Free();
        if (FDepth != nullptr) FDepth->Free();
        FDepth = Create<TTavolinRenderPassVSMStoreDepth>(FForm, "Variance" + std::to_string(++FMade));
        FDepth->SetMapSize(Fw::TPoint{FMapSize, FMapSize});
        FDepth->SetLight(FLight);
        FDepth->SetViewport(FViewport);
        if (FCubeIgnored) FDepth->IgnoreControl(FCube);
        FBlur = Create<TTavolinRenderPassVSMBlur>(FForm, "VarianceBlur" + std::to_string(FMade));
        FBlur->SetViewportSize(Fw::TPoint{FMapSize, FMapSize});
        FBlur->SetVSMStoreDepth(FDepth);
        FBlur->SetViewport(FViewport);
        FBlur->SetBlurAmount(FBlurAmount);
        FWallSource->SetMainShadowMapPass(FBlur);
    }

    // How many pixels of two frames differ by more than one level in a
    // channel.
    static int Differing(const std::vector<Fw::TAlphaColor>& A, const std::vector<Fw::TAlphaColor>& B) {
        int n = 0;
        for (std::size_t i = 0; i < A.size(); ++i)
            for (int shift : {16, 8, 0})
                if (std::abs(Channel(A[i], shift) - Channel(B[i], shift)) > 1) {
                    ++n;
                    break;
                }
        return n;
    }

    bool FCubeIgnored = false;
    int FMapSize = 128;
    float FBlurAmount = 5.0f;
    int FMade = 0;
    TTavolinDefaultMaterialSource* FWallSource = nullptr;
    TTavolinPlane* FWall = nullptr;
    TTavolinCube* FCube = nullptr;
    TTavolinLight* FLight = nullptr;
    TTavolinRenderPassVSMStoreDepth* FDepth = nullptr;
    TTavolinRenderPassVSMBlur* FBlur = nullptr;
};

}  // namespace

// Each change shows in the first frame after it (the picture changes, and
// it is the one new passes draw for the changed scene); a frame without a
// change keeps the picture, and the passes keep their targets.
TEST_F(VarianceShadowChanges, EachChangeShowsInTheNextFrame) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"moved caster", [this] { FCube->Position()->SetPoint({1, 0.5f, -1.5f}); }},
        {"moved light", [this] { FLight->Position()->SetPoint({-3, -2, -8}); }},
        {"turned light", [this] { FLight->RotationAngle()->SetY(-15); }},
        {"light kind", [this] { FLight->SetLightType(Fw::TLightType::Point); }},
        // Nearer, the camera no longer sees the light: the light's view
        // moves to where its ray leaves the camera's frustum.
        {"moved camera", [this] { FCamera->Position()->SetPoint({0, 0, -12}); }},
        {"changed mesh", [this] { FCube->SetSize(2, 4, 2); }},
        {"hidden caster", [this] { FCube->SetVisible(false); }},
        {"caster ignored by the pass", [this] {
             FCubeIgnored = true;
             FDepth->IgnoreControl(FCube);
         }},
        {"blur amount", [this] {
             FBlurAmount = 2.0f;
             FBlur->SetBlurAmount(FBlurAmount);
         }},
        {"map size", [this] {
             FMapSize = 64;
             FDepth->SetMapSize(Fw::TPoint{FMapSize, FMapSize});
             FBlur->SetViewportSize(Fw::TPoint{FMapSize, FMapSize});
         }},
    };
    for (const auto& [what, apply] : changes) {
        SCOPED_TRACE(what);
        // The scene as SetUp left it, with passes that have drawn a frame.
        TearDown();
        FCubeIgnored = false;
        FMapSize = 128;
        FBlurAmount = 5.0f;
        FDepth = nullptr;
        FBlur = nullptr;
        SetUp();
        Frame();
        const std::vector<Fw::TAlphaColor> before = Frame();
        // Unchanged, the map and its blur are kept.
        const std::uint64_t drawn = FDepth->OutputStamp(), blurred = FBlur->OutputStamp();
        EXPECT_EQ(Differing(Frame(), before), 0) << "a frame without a change";
        EXPECT_EQ(FDepth->OutputStamp(), drawn);
        EXPECT_EQ(FBlur->OutputStamp(), blurred);
        apply();
        const std::vector<Fw::TAlphaColor> after = Frame();
        EXPECT_GT(Differing(after, before), 20) << "the change shows at all";
        MakePasses();
        Frame();
        const std::vector<Fw::TAlphaColor> fresh = Frame();
        EXPECT_EQ(Differing(after, fresh), 0);
    }
}
