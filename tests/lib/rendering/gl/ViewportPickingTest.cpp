// What a user touches around the frame: the stored settings and their way
// into the renderer, smoothing, picking and ray casts, screen and world
// conversion, screenshots and the diagnostics with their overlay.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"
#include "platform/gl/GL.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ViewportPickingTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 200;
constexpr int H = 100;
constexpr Fw::TAlphaColor Background = 0xFF204060;

// An engine object drawn as a box of one colour.
class TColourBox : public TTavolinControl {
public:
    explicit TColourBox(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetOpaque(true); }
    Fw::TAlphaColor Color = 0xFFE0A010;

protected:
    void Render() override { Context()->FillCube({0, 0, 0}, {Width(), Height(), Depth()}, AbsoluteOpacity(), Color); }
};

// Boxes made in one block of memory: while the block is free the next box
// made with it takes the address of the one freed before, as any allocator
// may hand it out again (AddressSanitizer holds freed memory back, so the
// heap alone would not show it).
class TBlockBox : public TColourBox {
public:
    using TColourBox::TColourBox;
    static void* operator new(std::size_t ASize);
    static void operator delete(void* APointer);
    // Off: the next box comes from the heap, at an address of its own.
    static inline bool InBlock = true;
};

struct TBoxBlock {
    alignas(TBlockBox) unsigned char Bytes[sizeof(TBlockBox)];
    bool Taken = false;
};
TBoxBlock GBoxBlock;

void* TBlockBox::operator new(std::size_t ASize) {
    if (!InBlock || GBoxBlock.Taken || ASize > sizeof(GBoxBlock.Bytes)) return ::operator new(ASize);
    GBoxBlock.Taken = true;
    return GBoxBlock.Bytes;
}

void TBlockBox::operator delete(void* APointer) {
    if (APointer == GBoxBlock.Bytes)
        GBoxBlock.Taken = false;
    else
        ::operator delete(APointer);
}

// Mouse handlers of 3D objects.
struct TListener : Fw::TObject {
    int Moves = 0;
    Fw::TObject* Sender = nullptr;
    float X = 0, Y = 0;
    Fw::TVector3D RayDir{};
    void Move(Fw::TObject* ASender, Fw::TShiftState, float AX, float AY, const Fw::TVector3D&,
              const Fw::TVector3D& ADir) {
        ++Moves;
        Sender = ASender;
        X = AX;
        Y = AY;
        RayDir = ADir;
    }
    void Down(Fw::TObject*, Fw::TMouseButton, Fw::TShiftState, float, float, const Fw::TVector3D&,
              const Fw::TVector3D&) {}
};

Fw::TAlphaColor PixelOf(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) +
                          static_cast<std::size_t>(AX)];
}

bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
        if (std::abs(a - b) > ATolerance) return false;
    }
    return true;
}

class ViewportUse : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(TRendererType::LegacyRenderer);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(Background);
        FCamera = Create<Fw::TCamera>(FForm);
        FCamera->SetParent(FViewport);
        FCamera->Position()->SetPoint({0, 0, -20});
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FViewport->SetManualRendering(true);
        FForm->Show();
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        if (FForm) FForm->Free();
    }

    // A quad of the given size facing the camera.
    TTavolinPlane* Quad(Fw::TFmxObject* AParent, Fw::TPoint3D APosition, float ASize) {
        return Quad(FForm, AParent, APosition, ASize);
    }
    TTavolinPlane* Quad(Fw::TComponent* AOwner, Fw::TFmxObject* AParent, Fw::TPoint3D APosition, float ASize) {
        auto* plane = Create<TTavolinPlane>(AOwner);
        plane->SetSize(ASize, ASize, 0.01f);
        plane->SetHitTest(true);
        plane->Position()->SetPoint(APosition);
        plane->SetParent(AParent);
        return plane;
    }

    void Frame() {
        Fw::Log::TCapture quiet;
        FViewport->RenderManual();
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    Fw::TCamera* FCamera = nullptr;
};

}  // namespace

// A viewport written to form text and read back keeps what was set on it,
// white included (it was declared as the default and never written).
TEST_F(ViewportUse, StoredSettingsSurviveAWriteAndARead) {
    Fw::Log::TCapture quiet;
    auto* form = Create<Fw::TForm>(nullptr);
    form->SetName("StoredViewportForm");
    form->SetClientSize(64, 48);
    auto* viewport = Create<TTavolinViewport>(form);
    viewport->SetName("Viewport1");
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetColor(0xFFFFFFFFu);
    viewport->SetFogStart(42.0f);
    viewport->SetFogColorF({0.25f, 0.5f, 0.75f, 1.0f});
    viewport->SetEmissiveBlur(7);
    viewport->SetGlobalIllumDetail(9);
    viewport->SetCompositeSaturation(0.5f);
    viewport->SetFixedFrameRate(30);
    viewport->DesignPosition()->SetPoint({1.0f, 2.0f, 3.0f});
    auto* camera = Create<TTavolinCamera>(form);
    camera->SetName("Camera1");
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    const std::string text = Fw::WriteComponentToText(form);
    form->Free();

    auto* copy = dynamic_cast<Fw::TForm*>(Fw::CreateComponentFromText(text, nullptr));
    ASSERT_NE(copy, nullptr) << text;
    auto* read = dynamic_cast<TTavolinViewport*>(copy->FindComponent("Viewport1"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->Color(), 0xFFFFFFFFu) << text;
    EXPECT_EQ(read->GetFogStart(), 42.0f);
    EXPECT_EQ(read->GetFogColorF(), (Fw::TAlphaColorF{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(read->EmissiveBlur(), 7);
    EXPECT_EQ(read->GlobalIllumDetail(), 9);
    EXPECT_EQ(read->CompositeSaturation(), 0.5f);
    EXPECT_EQ(read->FixedFrameRate(), 30);
    EXPECT_FALSE(read->UseFixedFrameRate());
    EXPECT_EQ(read->RendererType(), TRendererType::LegacyRenderer);
    EXPECT_EQ(read->DesignPosition()->Point(), (Fw::TPoint3D{1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(read->UsingDesignCamera());
    EXPECT_EQ(read->Camera(), copy->FindComponent("Camera1"));
    EXPECT_EQ(read->CurrentCamera(), read->Camera());
    // The design rig is made by the viewport, never read.
    EXPECT_EQ(read->GetDesignCameraController()->Owner(), read);
    EXPECT_EQ(copy->FindComponent("DesignCameraTarget"), nullptr);
    // The read settings reached the renderer's context.
    auto* ctx = dynamic_cast<TTavolinContext*>(read->MainPassRenderer()->SharedContext());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->FFog.FogStart, 42.0f);
    copy->Free();
}

// Composite settings reach a composite main renderer, which clamps on its
// own; fog and planes set before any renderer exists reach the next one.
TEST(ViewportForwarding, SettingsReachTheRenderer) {
    Fw::Log::TCapture quiet;
    Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
    auto* viewport = Create<TTavolinViewport>(form.get());
    viewport->SetUseFixedFrameRate(false);
    ASSERT_EQ(viewport->MainPassRenderer(), nullptr);
    viewport->SetFogStart(42.0f);
    viewport->SetFog(true);
    viewport->SetNearPlane(0.5f);
    viewport->SetEmissiveBlur(20);
    viewport->SetGlobalIllumDetail(9);
    viewport->SetFXAA(9);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    auto* ctx = dynamic_cast<TTavolinContext*>(renderer->SharedContext());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->FFog.FogStart, 42.0f);
    EXPECT_TRUE(ctx->FFog.Enabled);
    EXPECT_EQ(ctx->FFog.Mode, 2);
    EXPECT_EQ(ctx->FNearPlane, 0.5f);
    EXPECT_EQ(viewport->EmissiveBlur(), 15);
    EXPECT_EQ(renderer->EmissiveBlur(), 15);
    EXPECT_EQ(viewport->GlobalIllumDetail(), 9);
    // The renderer takes at most 7, and lowers that further until the voxel
    // texture fits the GPU's 3D textures (llvmpipe: 5).
    std::int32_t fitting = 7;
    TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(ctx, fitting);
    EXPECT_EQ(renderer->GlobalIllumDetail(), fitting);
    EXPECT_EQ(viewport->FXAA(), 8);
    EXPECT_EQ(renderer->FXAA(), 8);

    // Later changes are forwarded as they are made.
    viewport->SetFogEnd(300.0f);
    viewport->SetShadowStrength(2.5f);
    viewport->SetOpaqueSaturation(0.75f);
    EXPECT_EQ(ctx->FFog.FogEnd, 300.0f);
    EXPECT_EQ(renderer->ShadowStrength(), 2.5f);
    EXPECT_EQ(renderer->Saturation(), (Fw::TPoint3D{0.75f, 1.5f, 0.0f}));
    viewport->SetMultisample(Fw::TMultisample::FourSamples);
    EXPECT_EQ(viewport->Multisample(), Fw::TMultisample::TwoSamples);
}

// The viewport's fog reaches the materials: a white cube 20 units away
// takes the fog's colour when the fog ends before it.
TEST_F(ViewportUse, FogColoursWhatLiesBeyondItsEnd) {
    auto* material = Create<TTavolinDefaultMaterialSource>(FForm);
    TTavolinDefaultMaterial& m = *material->DefaultMaterial();
    m.SetUseLighting(false);
    m.SetDiffuse({1, 1, 1, 1});
    auto* cube = Create<TTavolinCube>(FForm);
    cube->SetSize(4, 4, 4);
    cube->SetMaterialSource(material);
    cube->SetParent(FViewport);
    auto centre = [this] { return PixelOf(*FViewport->FrameBitmap(), W / 2, H / 2); };
    Frame();
    const Fw::TAlphaColor clear = centre();
    ASSERT_TRUE(Near(clear, 0xFFFFFFFFu, 8)) << std::hex << clear;

    FViewport->SetFogColor(0xFFFF0000u);
    FViewport->SetFogStart(1.0f);
    FViewport->SetFogEnd(5.0f);
    FViewport->SetFog(true);
    Frame();
    EXPECT_TRUE(Near(centre(), 0xFFFF0000u, 8)) << std::hex << centre();
    FViewport->SetFog(false);
    Frame();
    EXPECT_EQ(centre(), clear);
}

// Smooth switches point, line and polygon smoothing of the context.
TEST_F(ViewportUse, SmoothSwitchesTheContextsSmoothing) {
    EXPECT_FALSE(FViewport->Smooth());
    FViewport->SetSmooth(true);
    EXPECT_TRUE(FViewport->Smooth());
    EXPECT_TRUE(glIsEnabled(GL_POINT_SMOOTH));
    EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_SMOOTH));
    FViewport->SetSmooth(false);
    EXPECT_FALSE(FViewport->Smooth());
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_SMOOTH));
}

// Of two overlapping quads the nearer is picked, whichever child comes
// first; a screen-projected object goes before camera-projected ones.
TEST_F(ViewportUse, ObjectAtPointPicksTheNearerAndScreenProjectedFirst) {
    for (bool nearFirst : {true, false}) {
        TTavolinPlane* nearQuad = nullptr;
        TTavolinPlane* farQuad = nullptr;
        if (nearFirst) nearQuad = Quad(FViewport, {1, 0, -5}, 4);
        farQuad = Quad(FViewport, {0, 0, 0}, 8);
        if (!nearFirst) nearQuad = Quad(FViewport, {1, 0, -5}, 4);
        Frame();
        const Fw::TPointF centre{W / 2.0f, H / 2.0f};
        EXPECT_EQ(FViewport->ObjectAtPoint(centre), nearQuad) << nearFirst;
        const Fw::TPointF farOnly = FViewport->WorldToScreen({-3.5f, 0.0f, 0.0f});
        EXPECT_EQ(FViewport->ObjectAtPoint(farOnly), farQuad) << nearFirst;
        // Beside both quads the viewport itself answers.
        EXPECT_EQ(FViewport->ObjectAtPoint({5.0f, 5.0f}), FViewport);
        nearQuad->Free();
        farQuad->Free();
    }

    TTavolinPlane* cameraQuad = Quad(FViewport, {0, 0, -5}, 8);
    TTavolinPlane* screenQuad = Quad(FViewport, {W / 2.0f, H / 2.0f, 0.0f}, 10);
    screenQuad->SetProjection(Fw::TProjection::Screen);
    Frame();
    EXPECT_EQ(FViewport->ObjectAtPoint({W / 2.0f, H / 2.0f}), screenQuad);
    EXPECT_EQ(FViewport->ObjectAtPoint({W / 2.0f + 20.0f, H / 2.0f}), cameraQuad);
}

// In the designer a click on a mesh of a model selects the model.
TEST_F(ViewportUse, WhileDesigningAMeshOfAModelGivesTheModel) {
    auto* model = Create<TTavolinModel>(FForm);
    model->SetParent(FViewport);
    TTavolinPlane* mesh = Quad(model, {0, 0, 0}, 6);
    FViewport->SetManualRendering(false);
    Frame();
    const Fw::TPointF centre{W / 2.0f, H / 2.0f};
    EXPECT_EQ(FViewport->ObjectAtPoint(centre), mesh);

    FForm->SetDesigning(true);
    Frame();
    // The design camera looks at the origin from above and behind; the
    // locked design rig and camera are passed over.
    ASSERT_EQ(FViewport->CurrentCamera(), FViewport->DesignCamera());
    EXPECT_EQ(FViewport->ObjectAtPoint(FViewport->WorldToScreen({0, 0, 0})), model);
    EXPECT_EQ(FViewport->ObjectAtPoint(FViewport->WorldToScreen({2, 1.5f, 0})), model);
    FForm->SetDesigning(false);
}

// The ray cast walks the last frame's list: objects without mouse events or
// with HitTest off are passed over, an invisible one too; the first hit
// gets a mouse-move event with the point and the ray.
TEST_F(ViewportUse, RayCastIntersectSkipsWhatCannotTakeTheMouse) {
    TListener listener;
    const auto move = Fw::TMouseMoveEvent3D::Bind<&TListener::Move>(&listener);
    const auto down = Fw::TMouseEvent3D::Bind<&TListener::Down>(&listener);
    TTavolinPlane* beside = Quad(FViewport, {8, 0, 0}, 2);
    beside->OnMouseMove = move;
    TTavolinPlane* hidden = Quad(FViewport, {0, 0, -8}, 4);
    hidden->OnMouseMove = move;
    hidden->SetVisible(false);
    TTavolinPlane* target = Quad(FViewport, {0, 0, -4}, 4);
    TTavolinPlane* behind = Quad(FViewport, {0, 0, 0}, 8);
    behind->OnMouseDown = down;
    Frame();
    const Fw::TPointF centre{W / 2.0f, H / 2.0f};

    struct Case {
        const char* Name;
        bool Move, Down, HitTest, BehindHitTest;
        Fw::TControl3D* Expected;
    };
    const Case cases[] = {
        {"no events", false, false, true, true, behind},
        {"hit test off", true, false, false, true, behind},
        {"mouse down only", false, true, true, true, target},
        {"mouse move", true, false, true, true, target},
        {"nothing takes it", false, false, true, false, nullptr},
    };
    for (const Case& c : cases) {
        target->OnMouseMove = c.Move ? move : Fw::TMouseMoveEvent3D{};
        target->OnMouseDown = c.Down ? down : Fw::TMouseEvent3D{};
        target->SetHitTest(c.HitTest);
        behind->SetHitTest(c.BehindHitTest);
        listener.Moves = 0;
        EXPECT_EQ(FViewport->RayCastIntersect(centre), c.Expected) << c.Name;
        EXPECT_EQ(listener.Moves, c.Move && c.Expected == target ? 1 : 0) << c.Name;
    }
    target->OnMouseMove = move;
    target->SetHitTest(true);
    ASSERT_EQ(FViewport->RayCastIntersect(centre), target);
    EXPECT_EQ(listener.Sender, target);
    EXPECT_EQ(listener.X, centre.X);
    EXPECT_EQ(listener.Y, centre.Y);
    EXPECT_NEAR(listener.RayDir.Z, 1.0f, 1e-3f);
    EXPECT_EQ(FViewport->RayCastIntersect({2.0f, 2.0f}), nullptr);
}

// A 3D object that leaves the scene below the viewport's top level (freed,
// freed with its siblings, or taken out and then freed) is no longer picked
// before the next frame rebuilds the list; what stays, or only moves within
// the scene, is picked as before.
// The objects are owned by a model, as a loaded model's meshes are: no
// notice of their owner reaches the viewport.
TEST_F(ViewportUse, PickingBeforeTheNextFrameSkipsWhatLeftTheScene) {
    TListener listener;
    const auto move = Fw::TMouseMoveEvent3D::Bind<&TListener::Move>(&listener);
    const Fw::TPointF centre{W / 2.0f, H / 2.0f};
    enum class Leave { Free, DeleteChildren, TakeOutThenFree, MoveWithin };
    enum class Picked { Nearer, Farther, Nothing };
    struct Case {
        const char* Name;
        Leave How;
        Picked Expected;
    };
    const Case cases[] = {
        {"freed", Leave::Free, Picked::Farther},
        {"freed with its siblings", Leave::DeleteChildren, Picked::Nothing},
        {"taken out, then freed", Leave::TakeOutThenFree, Picked::Farther},
        {"moved within the scene", Leave::MoveWithin, Picked::Nearer},
    };
    for (const Case& c : cases) {
        auto* group = Create<TTavolinModel>(FForm);
        group->SetParent(FViewport);
        auto* inner = Create<Fw::TDummy>(group);
        inner->SetParent(group);
        auto* other = Create<Fw::TDummy>(group);
        other->SetParent(group);
        TTavolinPlane* nearer = Quad(group, inner, {0, 0, -4}, 4);
        nearer->OnMouseMove = move;
        TTavolinPlane* farther = Quad(group, group, {0, 0, 0}, 8);
        farther->OnMouseMove = move;
        Frame();
        ASSERT_EQ(FViewport->RayCastIntersect(centre), nearer) << c.Name;
        switch (c.How) {
            case Leave::Free:
                nearer->Free();
                break;
            case Leave::DeleteChildren:
                group->DeleteChildren();
                break;
            case Leave::TakeOutThenFree:
                inner->SetParent(nullptr);
                EXPECT_EQ(FViewport->RayCastIntersect(centre), farther) << c.Name;
                inner->Free();
                break;
            case Leave::MoveWithin:
                inner->SetParent(other);
                break;
        }
        Fw::TControl3D* expected = nullptr;
        if (c.Expected == Picked::Nearer) expected = nearer;
        if (c.Expected == Picked::Farther) expected = farther;
        EXPECT_EQ(FViewport->RayCastIntersect(centre), expected) << c.Name;
        group->Free();
        EXPECT_EQ(FViewport->RayCastIntersect(centre), nullptr) << c.Name;
    }
}

// An object whose drawing frees another one further on in the frame's list
// (deep in a model, whose notices do not reach the viewport): the freed one
// is not drawn, and the objects after it still are.
TEST_F(ViewportUse, AnObjectFreedByAnotherOnesDrawingIsSkippedInThatFrame) {
    struct TFreeingBox : TColourBox {
        using TColourBox::TColourBox;
        Fw::TFmxObject* Victim = nullptr;
        void Render() override {
            TColourBox::Render();
            if (Victim != nullptr) std::exchange(Victim, nullptr)->Free();
        }
    };
    auto* group = Create<TTavolinModel>(FForm);
    group->SetParent(FViewport);
    const auto box = [group](Fw::TFmxObject* AParent, float AX, Fw::TAlphaColor AColor, auto* ABox) {
        ABox->SetSize(2, 2, 2);
        ABox->Position()->SetPoint({AX, 0, 0});
        ABox->Color = AColor;
        ABox->SetParent(AParent);
        return ABox;
    };
    auto* freer = box(group, -6, 0xFFE02020, new TFreeingBox(group));
    auto* inner = Create<Fw::TDummy>(group);
    inner->SetParent(group);
    auto* victim = box(inner, 0, 0xFF20E020, new TColourBox(group));
    box(group, 6, 0xFF2020E0, new TColourBox(group));
    freer->Victim = victim;
    Frame();
    ASSERT_EQ(freer->Victim, nullptr);
    const Fw::TBitmap& frame = *FViewport->FrameBitmap();
    const auto at = [&](float AX) {
        const Fw::TPointF p = FViewport->WorldToScreen({AX, 0, 0});
        return PixelOf(frame, static_cast<int>(p.X), static_cast<int>(p.Y));
    };
    EXPECT_TRUE(Near(at(-6), 0xFFE02020, 8)) << std::hex << at(-6);
    EXPECT_TRUE(Near(at(0), Background, 8)) << std::hex << at(0);
    EXPECT_TRUE(Near(at(6), 0xFF2020E0, 8)) << std::hex << at(6);
    group->Free();
}

// A box freed and a new one made where it was and put into the scene
// before the next frame (between frames, at its address, or by another box's
// drawing, with the freed one's place behind the walk or still ahead of it,
// the free waiting for the frame's end): the new box
// is neither drawn nor picked in the freed one's place. Each frame equals
// the one drawn when the new box has an address of its own, and the next
// frame draws it where the scene puts it.
TEST_F(ViewportUse, ANewObjectAtAFreedOnesAddressNeverTakesItsPlace) {
    struct TActingBox : TColourBox {
        using TColourBox::TColourBox;
        std::function<void()> Act;
        void Render() override {
            TColourBox::Render();
            if (Act) std::exchange(Act, nullptr)();
        }
    };
    enum class When { BetweenFrames, TakenOutThenFreedBetweenFrames, DrawingBeforeItsPlace, DrawingPastItsPlace };
    struct Case {
        const char* Name;
        When At;
        bool Opaque;
    };
    const Case cases[] = {
        {"between frames", When::BetweenFrames, true},
        {"taken out, then freed, between frames", When::TakenOutThenFreedBetweenFrames, false},
        {"drawn before its place, opaque", When::DrawingBeforeItsPlace, true},
        {"drawn before its place, translucent", When::DrawingBeforeItsPlace, false},
        {"drawn past its place, opaque", When::DrawingPastItsPlace, true},
        {"drawn past its place, translucent", When::DrawingPastItsPlace, false},
    };
    constexpr Fw::TAlphaColor NewColor = 0xFFA020C0;
    struct TRun {
        std::vector<Fw::TAlphaColor> First, Next;
        bool SameAddress = false;
        bool ListedBeforeTheNextFrame = false;
    };
    const auto pixels = [this] {
        const Fw::TBitmap& frame = *FViewport->FrameBitmap();
        return std::vector<Fw::TAlphaColor>(frame.Bits(), frame.Bits() + static_cast<std::size_t>(W) * H);
    };
    const auto at = [this](const std::vector<Fw::TAlphaColor>& AFrame, float AX) {
        const Fw::TPointF p = FViewport->WorldToScreen({AX, 0, 0});
        return AFrame[static_cast<std::size_t>(p.Y) * W + static_cast<std::size_t>(p.X)];
    };
    // Boxes side by side: Q at -6, the acting box at -3, S at 3; the freed
    // one at 0, a child of Q (drawn before the acting box) or of S (after
    // it); the new one at 6, a child of Q.
    const auto run = [&](const Case& ACase, bool AReuse) {
        TRun result;
        EXPECT_FALSE(GBoxBlock.Taken);
        auto* group = Create<TTavolinModel>(FForm);
        group->SetParent(FViewport);
        const auto box = [group](Fw::TFmxObject* AParent, float AX, Fw::TAlphaColor AColor, auto* ABox) {
            ABox->SetSize(2, 2, 2);
            ABox->Position()->SetPoint({AX, 0, 0});
            ABox->Color = AColor;
            ABox->SetParent(AParent);
            return ABox;
        };
        auto* q = box(group, -6, 0xFFE02020, new TColourBox(group));
        auto* acting = box(group, -3, 0xFFE0E020, new TActingBox(group));
        auto* s = box(group, 3, 0xFF2020E0, new TColourBox(group));
        const bool placeAhead = ACase.At == When::DrawingBeforeItsPlace;
        auto* freed = box(placeAhead ? s : q, placeAhead ? -3.0f : 6.0f, 0xFF20E020, Create<TBlockBox>(group));
        const void* freedAddress = freed;
        TBlockBox* made = nullptr;
        const auto replace = [&] {
            if (ACase.At == When::TakenOutThenFreedBetweenFrames) freed->SetParent(nullptr);
            freed->Free();
            TBlockBox::InBlock = AReuse;
            made = Create<TBlockBox>(group);
            TBlockBox::InBlock = true;
            made->SetOpaque(ACase.Opaque);
            if (!ACase.Opaque) made->SetOpacity(0.5f);
            box(q, 12, NewColor, made);
        };
        if (ACase.At == When::BetweenFrames || ACase.At == When::TakenOutThenFreedBetweenFrames) {
            Frame();
            replace();
        } else {
            acting->Act = replace;
            Frame();
            EXPECT_NE(made, nullptr) << ACase.Name;
        }
        result.First = pixels();
        result.SameAddress = made == freedAddress;
        result.ListedBeforeTheNextFrame = std::ranges::find(FViewport->RenderingList(), made) !=
                                          FViewport->RenderingList().end();
        Frame();
        result.Next = pixels();
        group->Free();
        return result;
    };
    for (const Case& c : cases) {
        const TRun reused = run(c, true);
        const TRun fresh = run(c, false);
        // A free asked during a frame waits for the frame to end: the new box
        // cannot have the freed one's address then.
        const bool betweenFrames = c.At == When::BetweenFrames || c.At == When::TakenOutThenFreedBetweenFrames;
        ASSERT_EQ(reused.SameAddress, betweenFrames) << c.Name;
        ASSERT_FALSE(fresh.SameAddress) << c.Name;
        EXPECT_FALSE(reused.ListedBeforeTheNextFrame) << c.Name;
        EXPECT_FALSE(fresh.ListedBeforeTheNextFrame) << c.Name;
        EXPECT_TRUE(Near(at(reused.First, 6), Background, 8)) << c.Name << " " << std::hex << at(reused.First, 6);
        EXPECT_TRUE(reused.First == fresh.First) << c.Name;
        EXPECT_TRUE(Near(at(reused.Next, 0), Background, 8)) << c.Name << " " << std::hex << at(reused.Next, 0);
        if (c.Opaque)
            EXPECT_TRUE(Near(at(reused.Next, 6), NewColor, 8)) << c.Name << " " << std::hex << at(reused.Next, 6);
        else
            EXPECT_FALSE(Near(at(reused.Next, 6), Background, 8)) << c.Name;
        EXPECT_TRUE(reused.Next == fresh.Next) << c.Name;
    }
}

// A framework dummy's children are drawn from the viewport's list, once a
// frame each in their place, also when a child joins or leaves the dummy
// during a frame (by another object's drawing, or by a sibling's own render
// event, before the dummy's turn): the dummy never draws them again, and a
// translucent child blends once. A child that joined is drawn from the next
// frame, one that left before its place no more: each frame equals the one
// drawn with the change made between frames.
TEST_F(ViewportUse, AFrameworkControlsChildrenAreDrawnOnceWhenTheyChangeDuringAFrame) {
    struct TLoggedBox : TColourBox {
        using TColourBox::TColourBox;
        std::string Label;
        std::vector<std::string>* Drawn = nullptr;
        std::function<void()> Act;
        void Render() override {
            TColourBox::Render();
            Drawn->push_back(Label);
            if (Act) std::exchange(Act, nullptr)();
        }
    };
    struct TActor : Fw::TObject {
        std::function<void()> Act;
        void Rendered(Fw::TObject*, Fw::TContext3D*) {
            if (Act) std::exchange(Act, nullptr)();
        }
    };
    enum class Change { Add, TakeOut, Free };
    enum class By { AnotherObjectsDrawing, AChildsRenderEvent };
    enum class When { BeforeTheFirstFrame, DuringTheFirstFrame, BetweenTheFrames };
    struct Case {
        const char* Name;
        Change What;
        By Who;
    };
    const Case cases[] = {
        {"added by another object's drawing", Change::Add, By::AnotherObjectsDrawing},
        {"added by a sibling's render event", Change::Add, By::AChildsRenderEvent},
        {"taken out by another object's drawing", Change::TakeOut, By::AnotherObjectsDrawing},
        {"taken out by a sibling's render event", Change::TakeOut, By::AChildsRenderEvent},
        {"freed by another object's drawing", Change::Free, By::AnotherObjectsDrawing},
    };
    struct TFrame {
        std::vector<std::string> Drawn;
        std::vector<Fw::TAlphaColor> Pixels;
    };
    struct TRun {
        TFrame First, Next;
    };
    const auto pixels = [this] {
        const Fw::TBitmap& frame = *FViewport->FrameBitmap();
        return std::vector<Fw::TAlphaColor>(frame.Bits(), frame.Bits() + static_cast<std::size_t>(W) * H);
    };
    // An opaque box that acts while it is drawn at -8, then the dummy with an
    // opaque child at -4 and translucent ones at 0 and (the one that may
    // leave) at 4; the child that may join goes to 8. The acting box and
    // the opaque child act in the opaque phase, the dummy's turn comes in
    // the translucent one.
    const auto run = [&](const Case& ACase, When AWhen) {
        TRun result;
        std::vector<std::string> drawn;
        TActor actor;
        auto* dummy = Create<Fw::TDummy>(FForm);
        const auto box = [&](Fw::TFmxObject* AParent, const char* ALabel, float AX, Fw::TAlphaColor AColor,
                             bool AOpaque) {
            auto* b = Create<TLoggedBox>(dummy);
            b->Label = ALabel;
            b->Drawn = &drawn;
            b->Color = AColor;
            b->SetOpaque(AOpaque);
            if (!AOpaque) b->SetOpacity(0.5f);
            b->SetSize(2, 2, 2);
            b->Position()->SetPoint({AX, 0, 0});
            b->SetParent(AParent);
            return b;
        };
        TLoggedBox* acting = box(FViewport, "acting", -8, 0xFFE0E020, true);
        dummy->SetParent(FViewport);
        TLoggedBox* opaque = box(dummy, "opaque", -4, 0xFFE02020, true);
        box(dummy, "glass", 0, 0xFF20E020, false);
        TLoggedBox* leaving = ACase.What == Change::Add ? nullptr : box(dummy, "leaving", 4, 0xFF2020E0, false);
        const auto change = [&] {
            switch (ACase.What) {
                case Change::Add:
                    box(dummy, "joined", 8, 0xFFA020C0, false);
                    break;
                case Change::TakeOut:
                    leaving->SetParent(nullptr);
                    break;
                case Change::Free:
                    leaving->Free();
                    break;
            }
        };
        if (AWhen == When::BeforeTheFirstFrame) change();
        if (AWhen == When::DuringTheFirstFrame) {
            if (ACase.Who == By::AnotherObjectsDrawing) {
                acting->Act = change;
            } else {
                actor.Act = change;
                opaque->OnRender = Fw::TRenderEvent::Bind<&TActor::Rendered>(&actor);
            }
        }
        Frame();
        EXPECT_FALSE(acting->Act || actor.Act) << ACase.Name;
        result.First = {std::exchange(drawn, {}), pixels()};
        if (AWhen == When::BetweenTheFrames) change();
        Frame();
        result.Next = {std::exchange(drawn, {}), pixels()};
        acting->Free();
        dummy->Free();
        return result;
    };
    const auto eachOnce = [](std::vector<std::string> ADrawn) {
        std::ranges::sort(ADrawn);
        return std::ranges::adjacent_find(ADrawn) == ADrawn.end();
    };
    for (const Case& c : cases) {
        const TRun during = run(c, When::DuringTheFirstFrame);
        EXPECT_TRUE(eachOnce(during.First.Drawn)) << c.Name << ": " << ::testing::PrintToString(during.First.Drawn);
        EXPECT_TRUE(eachOnce(during.Next.Drawn)) << c.Name << ": " << ::testing::PrintToString(during.Next.Drawn);
        // What joined waits for the next frame; what left before its place
        // is not drawn in this one.
        const TRun reference = run(c, c.What == Change::Add ? When::BetweenTheFrames : When::BeforeTheFirstFrame);
        EXPECT_EQ(during.First.Drawn, reference.First.Drawn) << c.Name;
        EXPECT_TRUE(during.First.Pixels == reference.First.Pixels) << c.Name;
        EXPECT_EQ(during.Next.Drawn, reference.Next.Drawn) << c.Name;
        EXPECT_TRUE(during.Next.Pixels == reference.Next.Pixels) << c.Name;
        const TRun between = run(c, When::BetweenTheFrames);
        EXPECT_EQ(during.Next.Drawn, between.Next.Drawn) << c.Name;
        EXPECT_TRUE(during.Next.Pixels == between.Next.Pixels) << c.Name;
    }
}

// A screen point taken into the world and back lands where it was; without
// a camera both conversions answer zero.
TEST_F(ViewportUse, ScreenAndWorldConversionRoundTrip) {
    Frame();
    const Fw::TPointF centre{W / 2.0f, H / 2.0f};
    const Fw::TPoint3D world = FViewport->ScreenToWorld(centre);
    EXPECT_NEAR(world.X, 0.0f, 1e-3f);
    EXPECT_NEAR(world.Y, 0.0f, 1e-3f);
    EXPECT_NEAR(world.Z, 0.0f, 1e-3f);
    for (Fw::TPointF p : {centre, Fw::TPointF{30.0f, 70.0f}}) {
        const Fw::TPointF back = FViewport->WorldToScreen(FViewport->ScreenToWorld(p));
        EXPECT_NEAR(back.X, p.X, 0.01f);
        EXPECT_NEAR(back.Y, p.Y, 0.01f);
    }
    EXPECT_NEAR(FViewport->WorldToScreen({0, 0, 0}).X, centre.X, 0.01f);

    FViewport->SetCamera(nullptr);
    EXPECT_EQ(FViewport->ScreenToWorld(centre), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    const Fw::TPointF none = FViewport->WorldToScreen({1.0f, 2.0f, 3.0f});
    EXPECT_EQ(none.X, 0.0f);
    EXPECT_EQ(none.Y, 0.0f);
}

// Before the first frame the screenshot is transparent; a frame larger
// than the canvas limit is shrunk whole into the screenshot.
TEST_F(ViewportUse, ScreenshotHoldsTheWholeFrameScaledIntoTheCanvasLimit) {
    std::unique_ptr<Fw::TBitmap> early = FViewport->MakeScreenshot();
    ASSERT_EQ(early->Width(), W);
    ASSERT_EQ(early->Height(), H);
    int painted = 0;
    for (int i = 0; i < W * H; ++i)
        if (early->Bits()[i] != 0) ++painted;
    EXPECT_EQ(painted, 0);

    auto* left = Create<TColourBox>(FForm);
    left->SetSize(6, 6, 1);
    left->Position()->SetPoint({-6, 0, 0});
    left->SetParent(FViewport);
    auto* right = Create<TColourBox>(FForm);
    right->SetSize(4, 10, 1);
    right->Position()->SetPoint({9, 0, 0});
    right->Color = 0xFF30C050;
    right->SetParent(FViewport);
    Frame();
    const Fw::TBitmap& frame = *FViewport->FrameBitmap();

    const std::int32_t limit = Fw::TCanvas::MaxBitmapSize();
    Fw::TCanvas::SetMaxBitmapSize(128);
    std::unique_ptr<Fw::TBitmap> shot = FViewport->MakeScreenshot();
    Fw::TCanvas::SetMaxBitmapSize(limit);
    ASSERT_EQ(shot->Width(), 128);
    ASSERT_EQ(shot->Height(), 64);

    // Where the frame is even around the place a screenshot pixel comes
    // from, the screenshot shows that colour.
    int compared = 0, greens = 0, oranges = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            const int sx = static_cast<int>((x + 0.5f) * W / 128.0f), sy = static_cast<int>((y + 0.5f) * H / 64.0f);
            const Fw::TAlphaColor c = PixelOf(frame, sx, sy);
            bool even = true;
            for (int dy = -2; dy <= 2 && even; ++dy)
                for (int dx = -2; dx <= 2 && even; ++dx) {
                    const int px = std::clamp(sx + dx, 0, W - 1), py = std::clamp(sy + dy, 0, H - 1);
                    even = PixelOf(frame, px, py) == c;
                }
            if (!even) continue;
            ++compared;
            EXPECT_TRUE(Near(PixelOf(*shot, x, y), c, 2)) << x << "," << y << " " << std::hex << PixelOf(*shot, x, y)
                                                          << " " << c;
            if (c == right->Color) ++greens;
            if (c == left->Color) ++oranges;
        }
    EXPECT_GT(compared, 128 * 64 / 2);
    EXPECT_GT(greens, 20);
    EXPECT_GT(oranges, 20);
}

// A screenshot asked for on another thread while the main thread draws
// frames completes: both take the canvas's scene before the viewport's lock.
TEST_F(ViewportUse, AScreenshotFromAnotherThreadWhileFramesAreDrawnCompletes) {
    auto* box = Create<TColourBox>(FForm);
    box->SetSize(8, 8, 1);
    box->SetParent(FViewport);
    Frame();
    constexpr int Shots = 20;
    std::atomic<int> taken{0};
    std::unique_ptr<Fw::TBitmap> last;
    std::thread worker([&] {
        for (int i = 0; i < Shots; ++i) {
            last = FViewport->MakeScreenshot();
            taken.fetch_add(1);
        }
    });
    int frames = 0;
    const auto stop = TavolinTest::EventDeadline();
    while (taken.load() < Shots && std::chrono::steady_clock::now() < stop) {
        Frame();
        ++frames;
    }
    worker.join();
    EXPECT_GT(frames, 0);
    ASSERT_EQ(taken.load(), Shots);
    ASSERT_EQ(last->Width(), W);
    ASSERT_EQ(last->Height(), H);
    EXPECT_TRUE(Near(PixelOf(*last, W / 2, H / 2), box->Color, 2)) << std::hex << PixelOf(*last, W / 2, H / 2);
    EXPECT_TRUE(Near(PixelOf(*last, 5, 5), Background, 2)) << std::hex << PixelOf(*last, 5, 5);
}

// The pass estimate and the averages come at the end of each window of 30
// ticks; ticks before diagnostics are enabled are not counted.
TEST(ViewportDiagnostics, PassEstimateAndAveragesAtTheEndOfEachWindow) {
    Fw::Log::TCapture quiet;
    Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
    auto* viewport = Create<TTavolinViewport>(form.get());
    viewport->SetUseFixedFrameRate(false);
    viewport->SetUsingDesignCamera(false);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    form->SetClientSize(32, 32);
    viewport->SetGlobalIllumDetail(2);
    viewport->SetGlobalIllumSoftness(0);
    viewport->SetEmissiveBlur(3);
    viewport->SetFXAA(1);
    auto* first = Create<TTavolinRenderPassBlur>(form.get(), "First");
    auto* second = Create<TTavolinRenderPassBlur>(form.get(), "Second");
    first->SetEnabled(false);
    second->SetEnabled(false);
    viewport->AddRenderPass(first);
    viewport->AddRenderPass(second);
    // Global illumination registers the renderer's own voxelize pass beside
    // the two passes added here: it counts like any registered pass.
    ASSERT_EQ(viewport->RenderPasses().size(), 3u);
    form->Show();
    // Only the counting is watched: no frame is drawn.
    viewport->SetLockRendering(true);

    for (int i = 0; i < 5; ++i) viewport->FrameTick(nullptr);
    EXPECT_EQ(viewport->Diagnostics().TotalFrames, 0);
    viewport->SetDiagnosticsActive(true);
    for (int i = 0; i < 29; ++i) viewport->FrameTick(nullptr);
    EXPECT_EQ(viewport->Diagnostics().TotalFrames, 29);
    EXPECT_EQ(viewport->Diagnostics().RenderPasses, 0);
    EXPECT_EQ(viewport->Diagnostics().MeasureFrameCount, 29);
    viewport->FrameTick(nullptr);
    EXPECT_EQ(viewport->Diagnostics().TotalFrames, 30);
    EXPECT_EQ(viewport->Diagnostics().RenderPasses, 2 + 2 + 1 + 1 + 3);
    EXPECT_EQ(viewport->Diagnostics().RenderListSize, static_cast<std::int32_t>(viewport->RenderingList().size()));
    EXPECT_EQ(viewport->Diagnostics().MeasureFrameCount, 0);
    EXPECT_EQ(viewport->FramesInFlight(), 0);
}

// The overlay's text lies inside (16, 16, 240, 432); in edit mode a yellow
// frame runs round the control.
TEST_F(ViewportUse, OverlaysDrawWhereTheyBelong) {
    FForm->SetClientSize(256, 448);
    Frame();
    FViewport->SetManualRendering(false);
    FViewport->SetLockRendering(true);
    auto paint = [this]() {
        auto bitmap = std::make_unique<Fw::TBitmap>(256, 448);
        bitmap->Clear(0);
        EXPECT_TRUE(bitmap->Canvas()->BeginScene());
        FViewport->PaintTo(bitmap->Canvas(), {0, 0, 256, 448});
        bitmap->Canvas()->EndScene();
        return bitmap;
    };
    const std::unique_ptr<Fw::TBitmap> plain = paint();
    ASSERT_EQ(PixelOf(*plain, 128, 224), Background);
    FViewport->SetDiagnosticsActive(true);
    const std::unique_ptr<Fw::TBitmap> overlay = paint();
    EXPECT_EQ(FViewport->Diagnostics().DrawCycles, 1);
    int ink = 0, outside = 0;
    for (int y = 0; y < 448; ++y)
        for (int x = 0; x < 256; ++x)
            // Ink: a glyph's cover, not the faint fringe its edge smooths
            // into the neighbouring pixel.
            if (!Near(PixelOf(*plain, x, y), PixelOf(*overlay, x, y), 24)) {
                ++ink;
                if (x < 16 || x >= 240 || y < 16 || y >= 432) ++outside;
            }
    EXPECT_GT(ink, 500);
    EXPECT_EQ(outside, 0);

    FViewport->SetDiagnosticsActive(false);
    FViewport->SetEditMode(true);
    const std::unique_ptr<Fw::TBitmap> edit = paint();
    for (auto [x, y] : {std::pair{1, 200}, std::pair{128, 1}, std::pair{254, 300}, std::pair{100, 446}})
        EXPECT_EQ(PixelOf(*edit, x, y), 0xFFFFFF00u) << x << "," << y;
    EXPECT_EQ(PixelOf(*edit, 4, 4), Background);
    int text = 0;
    for (int y = 150; y < 300; ++y)
        for (int x = 3; x < 253; ++x)
            if (PixelOf(*edit, x, y) != PixelOf(*plain, x, y)) ++text;
    EXPECT_GT(text, 50);
}

}  // namespace ViewportPickingTestFile
