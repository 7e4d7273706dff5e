#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Control.h"

using namespace Tavolin;
using Fw::Create;

namespace {

// A frustum of a camera at (0, 0, -20) looking along +Z, 45 degrees
// vertically, aspect 4:3. At z = 0 it reaches about 11 units to either side.
TTavolinFrustum TestFrustum() {
    Fw::TObjectPtr<Fw::TCamera> camera(Create<Fw::TCamera>(nullptr));
    camera->Position()->SetPoint({0.0f, 0.0f, -20.0f});
    const Fw::TMatrix3D view = camera->CameraMatrix();
    const Fw::TMatrix3D projection =
        Fw::TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(45.0 * std::numbers::pi / 180.0), 4.0f / 3.0f, 1.0f,
                                              1000.0f);
    return TTavolinFrustum::Create(projection, view, Fw::TPoint3D{0.0f, 0.0f, -20.0f});
}

template <typename T>
T* Node(Fw::TFmxObject* AParent, Fw::TPoint3D APosition, Fw::TComponent* AOwner) {
    T* node = Create<T>(AOwner);
    node->Position()->SetPoint(APosition);
    if (AParent) node->SetParent(AParent);
    return node;
}

const Fw::TComponentState Running{};
const Fw::TComponentState Designing{Fw::TComponentStateItem::csDesigning};

}  // namespace

// The node's box is its local box with the absolute matrix applied once: a
// child at (5, 0, 0) of a parent at (5, 0, 0) sits at x = 10, inside the
// frustum's side (applied twice, it would lie at x = 15, outside).
TEST(RenderingHelper, RenderableCullsByTheAbsoluteBoxAndGrowsTheSceneBox) {
    Fw::TObjectPtr<Fw::TComponent> owner(Create<Fw::TComponent>(nullptr));
    const TTavolinFrustum frustum = TestFrustum();
    auto* parent = Node<TTavolinControl>(nullptr, {5, 0, 0}, owner.get());
    auto* child = Node<TTavolinControl>(parent, {5, 0, 0}, owner.get());
    auto* outside = Node<TTavolinControl>(nullptr, {40, 0, 0}, owner.get());
    auto* plain = Node<Fw::TControl3D>(nullptr, {40, 0, 0}, owner.get());
    auto* dummy = Node<Fw::TDummy>(nullptr, {400, 0, 0}, owner.get());
    auto* light = Node<Fw::TLight>(nullptr, {400, 0, 0}, owner.get());

    const Fw::TBoundingBox start = Fw::TBoundingBox::Create(0, 0, 0, 1, 1, 1);
    Fw::TBoundingBox box = start;
    EXPECT_TRUE(TTavolinRenderingHelper::Renderable(child, frustum, Running, box, true, true));
    EXPECT_TRUE(box.EqualsTo(Fw::TBoundingBox::Create(0, -0.5f, -0.5f, 10.5f, 1, 1))) << box.Right;

    struct Case {
        const char* Name;
        Fw::TControl3D* Control;
        Fw::TComponentState State;
        bool FrustumCulling;
        bool Expected;
        bool GrowsBox;
    };
    const Case cases[] = {
        {"engine object outside", outside, Running, true, false, false},
        {"engine object outside, culling off", outside, Running, false, true, true},
        {"engine object outside, designing", outside, Designing, true, true, true},
        {"plain 3D control outside", plain, Running, true, false, false},
        {"plain 3D control outside, culling off", plain, Running, false, false, false},
        {"dummy far away", dummy, Running, true, true, false},
        {"light far away", light, Running, true, true, false},
        {"nothing", nullptr, Running, true, false, false},
    };
    for (const Case& c : cases) {
        box = start;
        EXPECT_EQ(TTavolinRenderingHelper::Renderable(c.Control, frustum, c.State, box, c.FrustumCulling, true),
                  c.Expected)
            << c.Name;
        EXPECT_EQ(box != start, c.GrowsBox) << c.Name;
    }

    // The object's own check switches the frustum test off too.
    outside->SetFrustumCullingCheck(false);
    box = start;
    EXPECT_TRUE(TTavolinRenderingHelper::Renderable(outside, frustum, Running, box, true, true));
    EXPECT_EQ(box.Right, 40.5f);

    // Invisible: drawn only while designing and not locked.
    child->SetVisible(false);
    EXPECT_FALSE(TTavolinRenderingHelper::Renderable(child, frustum, Running, box, true, true));
    EXPECT_TRUE(TTavolinRenderingHelper::Renderable(child, frustum, Running, box, true, false));
    EXPECT_TRUE(TTavolinRenderingHelper::Renderable(child, frustum, Designing, box, true, true));
    child->SetLocked(true);
    EXPECT_FALSE(TTavolinRenderingHelper::Renderable(child, frustum, Designing, box, true, true));

    // UpdateSceneBounds: the same boxes, never those of lights and dummies.
    box = start;
    TTavolinRenderingHelper::UpdateSceneBounds(light, Running, box);
    TTavolinRenderingHelper::UpdateSceneBounds(plain, Running, box);
    EXPECT_TRUE(box.EqualsTo(Fw::TBoundingBox::Create(0, -0.5f, -0.5f, 40.5f, 1, 1)));
}

class ViewportList : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
    }
    void TearDown() override { FForm->Free(); }

    std::vector<std::string> ListNames() {
        FViewport->BuildRenderingList();
        std::vector<std::string> names;
        for (Fw::TControl3D* c : FViewport->RenderingList()) names.push_back(c->Name());
        return names;
    }

    template <typename T>
    T* Add(const char* AName, Fw::TFmxObject* AParent) {
        T* node = Create<T>(FForm);
        node->SetName(AName);
        node->SetParent(AParent);
        return node;
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
};

// Depth-first; an invisible node stays in the list without its subtree; a
// child that is no 3D control is skipped with everything below it.
TEST_F(ViewportList, ListIsDepthFirstWithoutHiddenSubtreesAndNon3DChildren) {
    auto* a = Add<TTavolinControl>("A", FViewport);
    Add<TTavolinControl>("A1", a);
    auto* a2 = Add<TTavolinControl>("A2", a);
    Add<TTavolinControl>("A2a", a2);
    auto* a3 = Add<Fw::TControl3D>("A3", a);
    auto* panel = Add<Fw::TControl>("Panel", FViewport);
    Add<TTavolinControl>("P1", panel);
    Add<Fw::TDummy>("B", FViewport);
    Add<TTavolinControl>("A3a", a3);
    a2->SetVisible(false);
    // The design rig with its camera is the viewport's first child.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"DesignCameraTarget", "DesignCamera", "A", "A1", "A2", "A3",
                                                     "A3a", "B"}));
    // The flat list draws every object once: no object keeps a child list.
    EXPECT_TRUE(a->RenderingList().empty());

    FViewport->BeginUpdate();
    EXPECT_TRUE(ListNames().empty());
    FViewport->EndUpdate();
    EXPECT_EQ(ListNames().size(), 8u);

    // Removing a child takes it out of the list at once.
    a->SetParent(nullptr);
    ASSERT_EQ(FViewport->RenderingList().size(), 2u);
    EXPECT_EQ(FViewport->RenderingList()[0]->Name(), "DesignCameraTarget");
    EXPECT_EQ(FViewport->RenderingList()[1]->Name(), "B");
}

// The frame interval: 1000 div the rate; with VSync the display's refresh
// rate caps it unless it is unknown (0); a rate below 1 is taken as 1.
TEST_F(ViewportList, FrameRateSteps) {
    EXPECT_EQ(FViewport->FrameRateStep(), 16);
    EXPECT_EQ(FViewport->Timer()->Interval(), 16);
    struct Case {
        int Refresh;
        int Rate;
        bool VSync;
        int Step;
    };
    for (const Case& c : {Case{0, 60, false, 16}, Case{75, 60, true, 16}, Case{50, 60, true, 20},
                          Case{0, 60, true, 16}, Case{50, 30, true, 33}, Case{0, 0, false, 1000},
                          Case{0, -5, true, 1000}, Case{0, 2000, false, 0}}) {
        FViewport->SetDisplayRefreshRate(c.Refresh);
        FViewport->SetFixedFrameRate(c.Rate);
        FViewport->SetVSync(c.VSync);
        EXPECT_EQ(FViewport->FrameRateStep(), c.Step) << c.Refresh << " " << c.Rate;
        EXPECT_EQ(FViewport->Timer()->Interval(), c.Step);
    }
    EXPECT_EQ(FViewport->FixedFrameRate(), 2000);
    FViewport->SetFixedFrameRate(0);
    EXPECT_EQ(FViewport->FixedFrameRate(), 1);
}

TEST_F(ViewportList, DefaultsAndTheDesignCameraFacingTheOrigin) {
    EXPECT_EQ(FViewport->Color(), 0xFF000000u);
    EXPECT_TRUE(FViewport->UseFixedFrameRate());
    EXPECT_TRUE(FViewport->FrustumCulling());
    EXPECT_TRUE(FViewport->UsingDesignCamera());
    EXPECT_EQ(FViewport->Align(), Fw::TAlignLayout::Client);
    EXPECT_EQ(FViewport->Parent(), FForm);
    EXPECT_EQ(FViewport->SceneBounds(), Fw::TBoundingBox::Create(0, 0, 0, 128, 128, 128));
    EXPECT_EQ(FViewport->MainPassRenderer(), nullptr);
    EXPECT_EQ(FViewport->Context(), nullptr);
    EXPECT_EQ(FViewport->FPS(), 0.0);
    EXPECT_FALSE(FViewport->Timer()->Active());

    // The design camera sits on its rig at the origin, 10 up and 25 back,
    // and looks at the rig.
    Fw::TCamera* camera = FViewport->CurrentCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera, FViewport->DesignCamera());
    EXPECT_EQ(camera->Name(), "DesignCamera");
    TTavolinSmoothCameraController* rig = FViewport->GetDesignCameraController();
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->Name(), "DesignCameraTarget");
    EXPECT_EQ(rig->Owner(), FViewport);
    EXPECT_EQ(rig->Parent(), FViewport);
    EXPECT_EQ(camera->Owner(), rig);
    EXPECT_EQ(camera->Parent(), rig);
    EXPECT_EQ(camera->Target(), rig);
    EXPECT_EQ(rig->Camera(), camera);
    EXPECT_EQ(rig->Viewport(), FViewport);
    EXPECT_TRUE(rig->GetEnabled());
    for (Fw::TControl3D* o : {static_cast<Fw::TControl3D*>(rig), static_cast<Fw::TControl3D*>(camera)}) {
        EXPECT_EQ(o->Tag(), 65534) << o->Name();
        EXPECT_FALSE(o->Stored()) << o->Name();
        EXPECT_TRUE(o->Locked()) << o->Name();
        EXPECT_FALSE(o->HitTest()) << o->Name();
    }
    EXPECT_EQ(FViewport->DesignTimer(), nullptr);
    const Fw::TPoint3D p = camera->AbsolutePosition();
    EXPECT_EQ(p, (Fw::TPoint3D{0.0f, -10.0f, -25.0f}));
    const float len = std::sqrt(10.0f * 10.0f + 25.0f * 25.0f);
    const Fw::TPoint3D origin = Fw::TPoint3D{0.0f, 0.0f, 0.0f} * camera->CameraMatrix();
    EXPECT_NEAR(origin.X, 0.0f, 1e-4f);
    EXPECT_NEAR(origin.Y, 0.0f, 1e-4f);
    EXPECT_NEAR(origin.Z, -len, 1e-3f);

    // Rendering without a renderer is skipped with its message.
    Fw::Log::TCapture log;
    FViewport->Render();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"rendering aborted - context not assigned"}));
}

TEST(ViewportCreation, NeedsAnOwnerWithAForm) {
    Fw::Log::TCapture quiet;
    try {
        Create<TTavolinViewport>(nullptr);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "owner component not set");
    }
    Fw::TObjectPtr<Fw::TComponent> owner(Create<Fw::TComponent>(nullptr));
    try {
        Create<TTavolinViewport>(owner.get());
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "owner form not found");
    }
}

// Render-pass controllers are kept once each, in registration order, and
// dropped when they are freed; anything else registered fails the update.
TEST_F(ViewportList, RenderPassRegistryKeepsEachControllerOnceUntilItIsFreed) {
    auto* first = Create<TTavolinRenderPassBlur>(FForm, "First");
    auto* second = Create<TTavolinRenderPassBlur>(FForm, "Second");
    FViewport->AddRenderPass(first);
    FViewport->AddRenderPass(second);
    FViewport->AddRenderPass(first);
    EXPECT_EQ(FViewport->RenderPasses(), (std::vector<Fw::TComponent*>{first, second}));
    first->Free();
    EXPECT_EQ(FViewport->RenderPasses(), (std::vector<Fw::TComponent*>{second}));
    FViewport->RemoveRenderPass(second);
    EXPECT_TRUE(FViewport->RenderPasses().empty());
    auto* plain = Create<Fw::TComponent>(FForm);
    EXPECT_THROW(FViewport->AddRenderPass(plain), Fw::EInvalidCast);
}
