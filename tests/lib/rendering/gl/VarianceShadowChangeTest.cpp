// The variance shadow map with its blur follows every change of what it is
// drawn from in the very next frame: a frame right after a change shows the
// same picture as new passes draw for the changed scene from scratch.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/gl/PassRenderCounter.h"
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
        FAnchor = Create<TTavolinCube>(FForm);
        FAnchor->SetSize(0.5f, 0.5f, 0.5f);
        FAnchor->Position()->SetPoint({4, 3.5f, -5});
        FAnchor->SetMaterialSource(cubeColor);
        FAnchor->SetParent(FViewport);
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
    TTavolinCube* FAnchor = nullptr;
    TTavolinLight* FLight = nullptr;
    TTavolinRenderPassVSMStoreDepth* FDepth = nullptr;
    TTavolinRenderPassVSMBlur* FBlur = nullptr;
};

// Moves the caster it renders for between two places each time the given
// pass runs its render code.
class TCasterShuttle : public Fw::TObject {
public:
    void Rendered(Fw::TObject* ASender, Fw::TContext3D* AContext) {
        auto* context = dynamic_cast<TTavolinContext*>(AContext);
        if (context == nullptr || context->GetCurrentRenderPass() == nullptr ||
            context->GetCurrentRenderPass()->FController != Pass)
            return;
        auto* caster = static_cast<TTavolinCube*>(ASender);
        caster->Position()->SetX(caster->Position()->X() == 0.0f ? 1.0f : 0.0f);
    }
    const IRenderPassController* Pass = nullptr;
};

// Frees a control the first time the given pass runs its render code.
class TFreeInPass : public Fw::TObject {
public:
    void Rendered(Fw::TObject*, Fw::TContext3D* AContext) {
        auto* context = dynamic_cast<TTavolinContext*>(AContext);
        if (Victim == nullptr || context == nullptr || context->GetCurrentRenderPass() == nullptr ||
            context->GetCurrentRenderPass()->FController != Pass)
            return;
        Victim->Free();
        Victim = nullptr;
    }
    const IRenderPassController* Pass = nullptr;
    Fw::TControl3D* Victim = nullptr;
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
        // Nearer, the camera no longer sees the light: the picture changes,
        // the light's view (from the light's own place) does not.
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

// A walk of the render list that fails lets the failure through with the
// context's camera as it was, and the map it had is no longer taken as
// up to date: the next frame draws it anew, the same picture as before.
TEST_F(VarianceShadowChanges, AFailedWalkRestoresTheCameraAndDrawsTheMapAnew) {
    Frame();
    const std::vector<Fw::TAlphaColor> before = Frame();
    auto* rc = dynamic_cast<TTavolinContext*>(FDepth->Renderer()->SharedContext());
    ASSERT_NE(rc, nullptr);
    const Fw::TMatrix3D camera = rc->CurrentCameraMatrix();
    Fw::TMatrix3D walked = camera;
    EXPECT_THROW(FDepth->OutputUpToDate(rc,
                                        [&] {
                                            walked = rc->CurrentCameraMatrix();
                                            throw std::runtime_error("render code failed");
                                        }),
                 std::runtime_error);
    EXPECT_FALSE(walked == camera) << "the walk runs with the light's view";
    EXPECT_TRUE(rc->CurrentCameraMatrix() == camera);
    const std::uint64_t drawn = FDepth->OutputStamp();
    EXPECT_EQ(Differing(Frame(), before), 0);
    EXPECT_NE(FDepth->OutputStamp(), drawn);
}

// The depth pass runs a control's render code once per frame, as a plain
// shadow map pass of the same scene does: in frames after the caster moved
// and in frames whose map is kept alike.
TEST_F(VarianceShadowChanges, RenderEventsRunOncePerFrameAsInAShadowMapPass) {
    auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("PlainShadow"));
    shadow->SetLight(FLight);
    shadow->SetViewport(FViewport);
    TPassRenderCounter counter;
    FCube->OnRender = Fw::TRenderEvent::Bind<&TPassRenderCounter::Rendered>(&counter);
    const IRenderPassController* variance = FDepth;
    const IRenderPassController* plain = shadow;
    // The second frame fits the light's view to the boxes the first one
    // found, and draws anew.
    enum TMap { Drawn, Kept, Either };
    struct TStep {
        const char* What;
        std::function<void()> Change;
        TMap Map;
    };
    const std::vector<TStep> frames = {
        {"first frame", [] {}, Drawn},
        {"second frame", [] {}, Either},
        {"unchanged", [] {}, Kept},
        {"moved caster", [this] { FCube->Position()->SetX(0.5f); }, Drawn},
        {"unchanged after the move", [] {}, Kept},
        {"moved back", [this] { FCube->Position()->SetX(0.0f); }, Drawn},
    };
    for (const TStep& step : frames) {
        SCOPED_TRACE(step.What);
        step.Change();
        counter.Calls.clear();
        const std::uint64_t drawn = FDepth->OutputStamp();
        Frame();
        EXPECT_EQ(counter.Calls[plain], 1);
        EXPECT_EQ(counter.Calls[variance], 1);
        EXPECT_EQ(counter.Calls[nullptr], 1) << "the main pass";
        if (step.Map == Kept) {
            EXPECT_EQ(FDepth->OutputStamp(), drawn) << "the map is kept";
        } else if (step.Map == Drawn) {
            EXPECT_NE(FDepth->OutputStamp(), drawn) << "the map is drawn anew";
        }
    }
}

// Render code that moves the caster each time the depth pass runs it: the
// map holds the caster where that pass saw it, so the frames alternate
// between the same two pictures (the caster at one place, its shadow from
// the other).
TEST_F(VarianceShadowChanges, MapHoldsWhatItsRenderCodeSaw) {
    TCasterShuttle shuttle;
    shuttle.Pass = FDepth;
    FCube->OnRender = Fw::TRenderEvent::Bind<&TCasterShuttle::Rendered>(&shuttle);
    std::vector<std::vector<Fw::TAlphaColor>> frames;
    for (int i = 0; i < 6; ++i) frames.push_back(Frame());
    EXPECT_GT(Differing(frames[0], frames[1]), 20);
    for (std::size_t i = 2; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Differing(frames[i], frames[i - 2]), 0);
    }
}

// Render code of the depth pass frees a caster drawn before it: the map of
// that frame is still drawn (from what the pass held of the caster's draw:
// the vertex bytes it copied or the GPU buffers it shares), and the next
// frame shows the scene without it.
TEST_F(VarianceShadowChanges, CasterFreedByLaterRenderCodeOfThePass) {
    for (const bool onTheGPU : {true, false}) {
        SCOPED_TRACE(onTheGPU ? "vertices on the GPU" : "vertices in main memory");
        TearDown();
        FDepth = nullptr;
        FBlur = nullptr;
        SetUp();
        FCube->SetIsStatic(onTheGPU);
        ASSERT_EQ(FCube->IsStatic(), onTheGPU);
        Frame();
        Frame();
        TFreeInPass freer;
        freer.Pass = FDepth;
        freer.Victim = FCube;
        // The anchor comes after the cube in the render list.
        FAnchor->OnRender = Fw::TRenderEvent::Bind<&TFreeInPass::Rendered>(&freer);
        // Moved first, so that the map of the frame is drawn.
        FCube->Position()->SetX(0.25f);
        const std::uint64_t drawn = FDepth->OutputStamp();
        Frame();
        EXPECT_EQ(freer.Victim, nullptr);
        FCube = nullptr;
        EXPECT_NE(FDepth->OutputStamp(), drawn);
        const std::vector<Fw::TAlphaColor> after = Frame();
        MakePasses();
        Frame();
        EXPECT_EQ(Differing(after, Frame()), 0);
    }
}

namespace {

// Moves the light between two places each time the given pass runs the
// render code of the control it is bound to.
class TLightShuttle : public Fw::TObject {
public:
    void Rendered(Fw::TObject*, Fw::TContext3D* AContext) {
        auto* context = dynamic_cast<TTavolinContext*>(AContext);
        if (context == nullptr || context->GetCurrentRenderPass() == nullptr ||
            context->GetCurrentRenderPass()->FController != Pass)
            return;
        Light->Position()->SetX(Light->Position()->X() == Places[0] ? Places[1] : Places[0]);
    }
    const IRenderPassController* Pass = nullptr;
    TTavolinLight* Light = nullptr;
    float Places[2] = {4.0f, 2.0f};
};

}  // namespace

// Render code of the depth pass moves the light: the pass sets its view
// from the light where the render code left it, and the map is drawn with
// that view (not the one the walk began with), so each frame shows what a
// still light there gives.
TEST_F(VarianceShadowChanges, MapIsDrawnWithTheViewThePassSetsAfterItsRenderCode) {
    TLightShuttle shuttle;
    shuttle.Light = FLight;
    std::vector<Fw::TAlphaColor> still[2];
    for (int place = 0; place < 2; ++place) {
        FLight->Position()->SetX(shuttle.Places[place]);
        for (int i = 0; i < 3; ++i) Frame();
        still[place] = Frame();
    }
    ASSERT_GT(Differing(still[0], still[1]), 20);
    shuttle.Pass = FDepth;
    FAnchor->OnRender = Fw::TRenderEvent::Bind<&TLightShuttle::Rendered>(&shuttle);
    FLight->Position()->SetX(shuttle.Places[0]);
    for (int i = 0; i < 4; ++i) Frame();
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        // The walk found the light at one place and left it at the other.
        const float seen = FLight->Position()->X();
        const std::vector<Fw::TAlphaColor> picture = Frame();
        ASSERT_NE(FLight->Position()->X(), seen);
        EXPECT_EQ(Differing(picture, still[seen == shuttle.Places[0] ? 1 : 0]), 0);
    }
}
