#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Platform.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Timers.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Control.h"
#include "support/Deadline.h"

using namespace Tavolin;
using Fw::Create;

namespace {

class ViewportSettings : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FForm->SetClientSize(200, 100);
        FViewport = Create<TTavolinViewport>(FForm);
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        FForm->Free();
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
};

// A 3D child that counts the hit tests it is asked for.
class TCountingNode : public TTavolinControl {
public:
    explicit TCountingNode(Fw::TComponent* AOwner) : TTavolinControl(AOwner) {}
    int Asked = 0;
    Fw::TControl3D* ObjectAtPoint(const Fw::TPointF& AScreenPoint) override {
        ++Asked;
        return TTavolinControl::ObjectAtPoint(AScreenPoint);
    }
};

// An engine camera whose update clears its pending flag.
class TUpdatingCamera : public TTavolinCamera {
public:
    explicit TUpdatingCamera(Fw::TComponent* AOwner) : TTavolinCamera(AOwner) {}
    int Updates = 0;
    void Update() override {
        ++Updates;
        FUpdateNeeded = false;
    }
};

}  // namespace

// Every stored setting's declared default is the value it has after
// construction, so a value differing from it is written and one equal to it
// reads back as it was. Multisample alone declares FourSamples and stays
// TwoSamples.
TEST_F(ViewportSettings, DeclaredStreamDefaultsAreTheValuesAfterConstruction) {
    std::set<std::string> checked;
    for (const Fw::TPropInfo* prop : TTavolinViewport::ClassInfo()->GetProperties()) {
        if (prop->Owner != TTavolinViewport::ClassInfo() || !prop->HasDefault) continue;
        const Fw::TValue value = prop->GetValue(FViewport);
        if (prop->Name == "Multisample") {
            EXPECT_FALSE(prop->IsDefaultValue(FViewport, value));
            continue;
        }
        EXPECT_TRUE(prop->IsDefaultValue(FViewport, value)) << prop->Name;
        checked.insert(prop->Name);
    }
    for (const char* name : {"Color", "RendererType", "UseFixedFrameRate", "FixedFrameRate", "NearPlane", "FarPlane",
                             "FogDensity", "FogStart", "FogEnd", "TranslucentSaturation", "GlobalIllumSoftness",
                             "ShadowStrength", "FXAA", "UsingDesignCamera", "FrustumCulling"})
        EXPECT_TRUE(checked.count(name)) << name;
    EXPECT_EQ(FViewport->Color(), 0xFF000000u);

    // Settings without a declared default.
    EXPECT_EQ(FViewport->Multisample(), Fw::TMultisample::TwoSamples);
    EXPECT_EQ(FViewport->GetFogMode(), 2);
    EXPECT_EQ(FViewport->GetFogColorF(), (Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(FViewport->GetFogColor(), 0xFF000000u);
    EXPECT_EQ(FViewport->Saturation(), (Fw::TPoint3D{0.0f, 1.5f, 0.0f}));
    EXPECT_EQ(FViewport->DesignPosition()->Point(), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(FViewport->DesignRotationAngle()->Point(), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(FViewport->Camera(), nullptr);
    EXPECT_FALSE(FViewport->EditMode());
    EXPECT_FALSE(FViewport->Smooth());
}

// The viewport clamps what its composite renderer would; the detail of
// global illumination is kept as given. Without a renderer the fog is the
// viewport's own record.
TEST_F(ViewportSettings, ClampsWithoutARenderer) {
    struct Case {
        const char* Name;
        void (*Set)(TTavolinViewport*);
        double (*Get)(TTavolinViewport*);
        double Expected;
    };
    const Case cases[] = {
        {"EmissiveBlur 20", [](TTavolinViewport* v) { v->SetEmissiveBlur(20); },
         [](TTavolinViewport* v) { return double(v->EmissiveBlur()); }, 15},
        {"EmissiveBlur -3", [](TTavolinViewport* v) { v->SetEmissiveBlur(-3); },
         [](TTavolinViewport* v) { return double(v->EmissiveBlur()); }, 0},
        {"GlobalIllumDetail 9", [](TTavolinViewport* v) { v->SetGlobalIllumDetail(9); },
         [](TTavolinViewport* v) { return double(v->GlobalIllumDetail()); }, 9},
        {"GlobalIllumSoftness 7", [](TTavolinViewport* v) { v->SetGlobalIllumSoftness(7); },
         [](TTavolinViewport* v) { return double(v->GlobalIllumSoftness()); }, 5},
        {"ShadowStrength 11", [](TTavolinViewport* v) { v->SetShadowStrength(11); },
         [](TTavolinViewport* v) { return double(v->ShadowStrength()); }, 10},
        {"ReflectionStrength -2", [](TTavolinViewport* v) { v->SetReflectionStrength(-2); },
         [](TTavolinViewport* v) { return double(v->ReflectionStrength()); }, 0},
        {"FXAA 9", [](TTavolinViewport* v) { v->SetFXAA(9); }, [](TTavolinViewport* v) { return double(v->FXAA()); },
         8},
        {"TranslucentSaturation 2", [](TTavolinViewport* v) { v->SetTranslucentSaturation(2); },
         [](TTavolinViewport* v) { return double(v->Saturation().Y); }, 2},
    };
    for (const Case& c : cases) {
        c.Set(FViewport);
        EXPECT_EQ(c.Get(FViewport), c.Expected) << c.Name;
    }
    FViewport->SetMultisample(Fw::TMultisample::FourSamples);
    EXPECT_EQ(FViewport->Multisample(), Fw::TMultisample::TwoSamples);

    FViewport->SetFogStart(42.0f);
    FViewport->SetFogColor(0xFF336699u);
    EXPECT_EQ(FViewport->FogSettings().FogStart, 42.0f);
    EXPECT_EQ(FViewport->GetFogColor(), 0xFF336699u);
    EXPECT_EQ(FViewport->MainPassRenderer(), nullptr);
}

// CurrentCamera is the user's camera only when one is set, the design
// camera is not asked for and the viewport is not being designed.
TEST_F(ViewportSettings, CurrentCameraTruthTable) {
    auto* camera = Create<Fw::TCamera>(FForm);
    camera->SetParent(FViewport);
    for (int i = 0; i < 8; ++i) {
        const bool set = i & 1, design = i & 2, designing = i & 4;
        FViewport->SetCamera(set ? camera : nullptr);
        FViewport->SetUsingDesignCamera(design);
        FViewport->SetDesigning(designing, false);
        Fw::TCamera* expected = set && !design && !designing ? camera : FViewport->DesignCamera();
        EXPECT_EQ(FViewport->CurrentCamera(), expected) << set << design << designing;
    }
    FViewport->SetDesigning(false, false);

    // The design camera is never held as Camera, also in place of another.
    FViewport->SetCamera(camera);
    FViewport->SetCamera(FViewport->DesignCamera());
    EXPECT_EQ(FViewport->Camera(), nullptr);
    FViewport->SetUsingDesignCamera(false);
    EXPECT_EQ(FViewport->CurrentCamera(), FViewport->DesignCamera());

    // A freed camera is forgotten.
    FViewport->SetCamera(camera);
    camera->Free();
    EXPECT_EQ(FViewport->Camera(), nullptr);
}

// Using the design camera hands the viewport's mouse to the rig.
TEST_F(ViewportSettings, TheRigFollowsTheMouseOnlyWhileTheDesignCameraIsUsed) {
    TTavolinSmoothCameraController* rig = FViewport->GetDesignCameraController();
    EXPECT_EQ(rig->Viewport(), FViewport);
    EXPECT_TRUE(FViewport->OnMouseWheel.Assigned());
    FViewport->SetUsingDesignCamera(false);
    EXPECT_EQ(rig->Viewport(), nullptr);
    EXPECT_FALSE(rig->GetEnabled());
    EXPECT_FALSE(FViewport->OnMouseWheel.Assigned());
    FViewport->SetUsingDesignCamera(true);
    EXPECT_EQ(rig->Viewport(), FViewport);
    EXPECT_TRUE(rig->GetEnabled());

    // The rig's place and turn follow DesignPosition and DesignRotationAngle.
    FViewport->DesignPosition()->SetPoint({1.0f, 2.0f, 3.0f});
    EXPECT_EQ(rig->Position()->Point(), (Fw::TPoint3D{1.0f, 2.0f, 3.0f}));
    FViewport->DesignRotationAngle()->SetY(30.0f);
    EXPECT_FLOAT_EQ(rig->RotationAngle()->Y(), 30.0f);
    FViewport->DesignRotationAngle()->SetPoint({10.0f, 0.0f, 0.0f});
    EXPECT_EQ(rig->RotationAngle()->Point(), (Fw::TPoint3D{10.0f, 0.0f, 0.0f}));
}

// Code that frees the design objects leaves a viewport that still works.
TEST_F(ViewportSettings, FreedDesignObjectsAreForgotten) {
    FViewport->DesignCamera()->Free();
    EXPECT_EQ(FViewport->DesignCamera(), nullptr);
    EXPECT_EQ(FViewport->GetDesignCameraController()->Camera(), nullptr);
    FViewport->GetDesignCameraController()->Free();
    EXPECT_EQ(FViewport->GetDesignCameraController(), nullptr);
    FViewport->SetEditMode(true);
    FViewport->ResetDesignCamera();
    FViewport->DesignPosition()->SetPoint({1.0f, 0.0f, 0.0f});
    FViewport->SetUsingDesignCamera(false);
    FViewport->SetEditMode(false);
    EXPECT_EQ(FViewport->CurrentCamera(), nullptr);
}

// Entering edit mode saves UsingDesignCamera and FrustumCulling and forces
// the design view; leaving restores them. The setter does not compare, so
// True twice saves and then restores.
TEST_F(ViewportSettings, EditModeSavesAndRestoresTheDesignSettings) {
    TTavolinSmoothCameraController* rig = FViewport->GetDesignCameraController();
    FViewport->SetUsingDesignCamera(false);
    FViewport->SetFrustumCulling(true);

    FViewport->SetEditMode(true);
    EXPECT_TRUE(FViewport->EditMode());
    EXPECT_TRUE(FViewport->UsingDesignCamera());
    EXPECT_FALSE(FViewport->FrustumCulling());
    EXPECT_FALSE(rig->Locked());
    EXPECT_FALSE(FViewport->DesignCamera()->Locked());
    EXPECT_EQ(rig->Viewport(), FViewport);
    EXPECT_TRUE(rig->GetEnabled());

    FViewport->SetEditMode(false);
    EXPECT_FALSE(FViewport->EditMode());
    EXPECT_FALSE(FViewport->UsingDesignCamera());
    EXPECT_TRUE(FViewport->FrustumCulling());
    EXPECT_TRUE(rig->Locked());
    EXPECT_TRUE(FViewport->DesignCamera()->Locked());
    EXPECT_EQ(rig->Viewport(), nullptr);

    FViewport->SetEditMode(true);
    FViewport->SetEditMode(true);
    EXPECT_TRUE(FViewport->EditMode());
    EXPECT_FALSE(FViewport->UsingDesignCamera());
    EXPECT_TRUE(FViewport->FrustumCulling());

    FViewport->ToggleEditMode();
    EXPECT_FALSE(FViewport->EditMode());
    FViewport->ToggleEditMode();
    EXPECT_TRUE(FViewport->EditMode());
}

// ResetDesignCamera works in edit mode only: the rig back at the origin,
// unturned, the camera at (0, -5, -20).
TEST_F(ViewportSettings, ResetDesignCameraInEditModeOnly) {
    TTavolinSmoothCameraController* rig = FViewport->GetDesignCameraController();
    Fw::TCamera* camera = FViewport->DesignCamera();
    FViewport->DesignPosition()->SetPoint({4.0f, 5.0f, 6.0f});
    FViewport->DesignRotationAngle()->SetPoint({0.0f, 40.0f, 0.0f});
    camera->RotationAngle()->SetX(15.0f);
    FViewport->ResetDesignCamera();
    EXPECT_EQ(rig->Position()->Point(), (Fw::TPoint3D{4.0f, 5.0f, 6.0f}));

    FViewport->SetEditMode(true);
    FViewport->ResetDesignCamera();
    EXPECT_EQ(rig->AbsolutePosition(), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(rig->RotationAngle()->Point(), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(camera->RotationAngle()->Point(), (Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(camera->Position()->Point(), (Fw::TPoint3D{0.0f, -5.0f, -20.0f}));
    EXPECT_EQ(camera->AbsolutePosition(), (Fw::TPoint3D{0.0f, -5.0f, -20.0f}));
}

// The viewport is no hit target in edit mode, nor while designing with the
// left Alt key held; a point outside it asks none of its 3D children.
TEST_F(ViewportSettings, HitTestRule) {
    auto* node = Create<TCountingNode>(FForm);
    node->SetParent(FViewport);
    const Fw::TPointF inside{50.0f, 50.0f};
    EXPECT_EQ(FViewport->ObjectAtPoint(inside), FViewport);
    EXPECT_GT(node->Asked, 0);

    node->Asked = 0;
    EXPECT_EQ(FViewport->ObjectAtPoint({250.0f, 50.0f}), nullptr);
    EXPECT_EQ(FViewport->ObjectAtPoint({-1.0f, 50.0f}), nullptr);
    EXPECT_EQ(node->Asked, 0);

    FViewport->SetEditMode(true);
    EXPECT_EQ(FViewport->ObjectAtPoint(inside), nullptr);
    FViewport->SetEditMode(false);

    auto old = Fw::SetLeftAltProvider([] { return true; });
    EXPECT_EQ(FViewport->ObjectAtPoint(inside), FViewport);
    FViewport->SetDesigning(true, false);
    EXPECT_EQ(FViewport->ObjectAtPoint(inside), nullptr);
    Fw::SetLeftAltProvider([] { return false; });
    EXPECT_EQ(FViewport->ObjectAtPoint(inside), FViewport);
    FViewport->SetDesigning(false, false);
    Fw::SetLeftAltProvider(old);
}

// EndUpdate lets a pending engine camera update itself.
TEST_F(ViewportSettings, EndUpdateUpdatesAPendingEngineCamera) {
    auto* camera = Create<TUpdatingCamera>(FForm);
    camera->SetParent(FViewport);
    FViewport->SetCamera(camera);
    camera->Position()->SetPoint({0.0f, 0.0f, -10.0f});
    ASSERT_TRUE(camera->UpdateNeeded());
    FViewport->BeginUpdate();
    FViewport->EndUpdate();
    EXPECT_EQ(camera->Updates, 1);
    FViewport->BeginUpdate();
    FViewport->EndUpdate();
    EXPECT_EQ(camera->Updates, 1);

    // A framework camera has nothing to update.
    auto* plain = Create<Fw::TCamera>(FForm);
    FViewport->SetCamera(plain);
    FViewport->BeginUpdate();
    FViewport->EndUpdate();
    EXPECT_EQ(camera->Updates, 1);
}

// A designed viewport repaints itself every 250 ms; one at run time has no
// such timer.
TEST(ViewportDesignTimer, OnlyADesignedViewportHasOne) {
    Fw::Log::TCapture quiet;
    Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
    form->SetDesigning(true);
    auto* viewport = Create<TTavolinViewport>(form.get());
    ASSERT_NE(viewport->DesignTimer(), nullptr);
    EXPECT_EQ(viewport->DesignTimer()->Interval(), 250u);
    EXPECT_TRUE(viewport->DesignTimer()->Enabled());
    EXPECT_FALSE(viewport->Timer()->Active());
}

// Averages are taken when the total reaches a whole window (30 frames, 1000
// paints); a window of frames under a millisecond has no known rate.
TEST(RenderingDiagnostics, AveragesOnWholeWindowsOnly) {
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    EXPECT_TRUE(d.Enabled);
    EXPECT_EQ(d.AverageFrameTimeClip, 30);
    EXPECT_EQ(d.AverageDrawCycleClip, 1000);
    EXPECT_EQ(d.TotalFrames, 0);
    for (int i = 1; i < 30; ++i) EXPECT_FALSE(d.AddFrame(i % 2 == 0 ? 3 : 2, 25000)) << i;
    EXPECT_EQ(d.AverageFrameTime, 0.0f);
    EXPECT_EQ(d.MeasureFrameCount, 29);
    EXPECT_TRUE(d.AddFrame(3, 25000));
    EXPECT_FLOAT_EQ(d.AverageFrameTime, 2.5f);
    EXPECT_FLOAT_EQ(d.AverageFrameTicks, 25000.0f);
    EXPECT_FLOAT_EQ(d.AverageFramesPerSecond, 400.0f);
    EXPECT_EQ(d.MeasureFrameCount, 0);
    EXPECT_EQ(d.MeasureFrameTimeInMS, 0);
    EXPECT_EQ(d.TotalFrames, 30);
    EXPECT_EQ(d.TotalFrameTimeInMS, 75);
    EXPECT_EQ(d.TotalFrameTimeInTicks, 750000);

    for (int i = 0; i < 29; ++i) d.AddFrame(0, 4000);
    EXPECT_FLOAT_EQ(d.AverageFramesPerSecond, 400.0f);
    EXPECT_TRUE(d.AddFrame(0, 4000));
    EXPECT_EQ(d.AverageFrameTime, 0.0f);
    EXPECT_EQ(d.AverageFramesPerSecond, 0.0f);
    EXPECT_FLOAT_EQ(d.AverageFrameTicks, 4000.0f);

    for (int i = 1; i < 1000; ++i) ASSERT_FALSE(d.AddDrawCycle(1, 100));
    EXPECT_EQ(d.AverageDrawCycleTime, 0.0f);
    EXPECT_TRUE(d.AddDrawCycle(1001, 100));
    EXPECT_FLOAT_EQ(d.AverageDrawCycleTime, 2.0f);
    EXPECT_FLOAT_EQ(d.AverageDrawCycleTicks, 100.0f);
    EXPECT_EQ(d.MeasureDrawCycles, 0);
    EXPECT_EQ(d.DrawCycles, 1000);
}

TEST(RenderingDiagnostics, OverlayTextOfAFixedRecord) {
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    d.TotalFrames = 1234567;
    d.TotalFrameTimeInMS = 20000;
    d.TotalFrameTimeInTicks = 200000000;
    d.MeasureFrameCount = 12;
    d.AverageFrameTime = 16.666666f;
    d.AverageFrameTicks = 1234.5f;
    d.AverageFramesPerSecond = 60.0f;
    d.MeasureDrawCycles = 7;
    d.AverageDrawCycleTime = 0.125f;
    d.AverageDrawCycleTicks = 12345.678f;
    d.DrawCalls = 42;
    d.DrawInstances = 3;
    d.TotalVertexCount = 1024;
    d.TotalIndexCount = 3072;
    d.RenderPasses = 8;
    d.RenderListSize = 17;
    d.RenderedObjects = 15;
    d.PaintingTime = 0.0512;
    d.PaintingCycles = 3;
    d.PaintingFPS = 58.59375;
    d.DisplayRefreshRate = 60;
    const std::string expected =
        "TotalFrames: 1234567\r\n"
        "TotalFrameTimeInMS: 20000\r\n"
        "TotalFrameTimeInTicks: 200000000\r\n"
        "---------------------------------------\r\n"
        "MeasureFrameCount: 12\r\n"
        "AverageFrameTime: 16.67\r\n"
        "AverageFrameTicks: 1,234.50\r\n"
        "AverageFramesPerSecond: 60.00\r\n"
        "---------------------------------------\r\n"
        "MeasureDrawCycles: 7\r\n"
        "AverageDrawCycleTime: 0.13\r\n"
        "AverageDrawCycleTicks: 12,345.68\r\n"
        "---------------------------------------\r\n"
        "DrawCalls: 42\r\n"
        "DrawInstances: 3\r\n"
        "TotalVertexCount: 1024\r\n"
        "TotalIndexCount: 3072\r\n"
        "---------------------------------------\r\n"
        "RenderPasses: 8\r\n"
        "RenderListSize: 17\r\n"
        "RenderedObjects: 15\r\n"
        "---------------------------------------\r\n"
        "PaintingTime: 0.05\r\n"
        "PaintingCycles: 3\r\n"
        "PaintingFPS: 58.59\r\n"
        "DisplayRefreshRate: 60";
    EXPECT_EQ(d.OverlayText(), expected);
}

namespace {

// Hears of the end of the components it watches.
class TEndWatcher : public Fw::TComponent {
public:
    TEndWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) { AComponent->FreeNotification(this); }
    bool Gone(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) != FGone.end();
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

}  // namespace

// A tick of the viewport's frame timer serves the application's messages;
// a handler reached there that frees the viewport's form or the viewport
// hangs nothing (the timer's thread waits for that very tick): the tick
// reads nothing more of the viewport, the timer stops once the tick has
// returned, and no tick comes after.
TEST(ViewportFreeingHandlers, ATickWhoseMessagesFreeTheViewportOrItsFormStopsTheTimer) {
    for (const bool formGoes : {true, false}) {
        SCOPED_TRACE(formGoes ? "the form freed" : "the viewport freed");
        Fw::Log::TCapture quiet;
        TEndWatcher watcher;
        auto* form = Create<Fw::TForm>(nullptr);
        form->SetClientSize(120, 80);
        auto* viewport = Create<TTavolinViewport>(form);
        watcher.Watch(form);
        watcher.Watch(viewport);
        form->Show();
        Fw::TComponent* victim = formGoes ? static_cast<Fw::TComponent*>(form) : viewport;
        int fired = 0;
        // Served only inside the ticks: this thread serves nothing but the
        // hand-overs.
        Fw::TTimer freeing(1, [&](Fw::TTimer* ATimer) {
            ATimer->SetEnabled(false);
            if (fired++ == 0) victim->Free();
        });
        viewport->SetUseFixedFrameRate(true);
        for (const auto until = TavolinTest::EventDeadline();
             !watcher.Gone(victim) && std::chrono::steady_clock::now() < until;)
            Fw::CheckSynchronize(5);
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(watcher.Gone(viewport));
        if (!formGoes) {
            ASSERT_FALSE(watcher.Gone(form));
            form->Free();
        }
        EXPECT_FALSE(Fw::CheckSynchronize(30)) << "a tick came after";
        EXPECT_FALSE(quiet.Contains("<ERROR>"));
    }
}
