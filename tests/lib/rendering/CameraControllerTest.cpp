#include <gtest/gtest.h>

#include <cmath>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Buttons.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.Controller.h"

using namespace Tavolin;
using Fw::Create;

namespace {

// A rig with a camera on a stepped clock: each Tick advances it by the
// timer's 33 ms and lets the timer fire.
class CameraController : public ::testing::Test {
protected:
    void SetUp() override {
        FRig = Create<TTavolinSmoothCameraController>(nullptr);
        FCamera = Create<Fw::TCamera>(nullptr);
        FRig->SetCamera(FCamera);
    }
    void TearDown() override {
        FCamera->Free();
        FRig->Free();
    }

    void Tick(int ACount = 1) {
        for (int i = 0; i < ACount; ++i) {
            FClock.AdvanceNanoseconds(33'000'000);
            Fw::ProcessTimers();
        }
    }

    Fw::TSteppedClock FClock{1'000'000'000};
    Fw::TClockOverride FOverride{FClock};
    TTavolinSmoothCameraController* FRig = nullptr;
    Fw::TCamera* FCamera = nullptr;
};

// Records what the other handler of a viewport event received.
struct TForeign : Fw::TObject {
    int Downs = 0;
    void MouseDown(Fw::TObject*, Fw::TMouseButton, Fw::TShiftState, float, float) { ++Downs; }
};

}  // namespace

TEST_F(CameraController, ACameraAtTheOriginMovesBehindTheRig) {
    EXPECT_EQ(FCamera->Position()->Point(), (Fw::TPoint3D{0.0f, -10.0f, -25.0f}));
    EXPECT_EQ(FCamera->Parent(), FRig);
    EXPECT_EQ(FCamera->Target(), FRig);
    Fw::TObjectPtr<Fw::TCamera> placed(Create<Fw::TCamera>(nullptr));
    placed->Position()->SetPoint({1.0f, 2.0f, 3.0f});
    FRig->SetCamera(placed.get());
    EXPECT_EQ(placed->Position()->Point(), (Fw::TPoint3D{1.0f, 2.0f, 3.0f}));
    FRig->SetCamera(FCamera);
}

TEST_F(CameraController, ZoomMovesBySquareRootStepsAndStopsAtTheLimit) {
    FRig->Zoom(10.0f);
    Tick();
    // d = ln 10 with damping 1; the camera moves dt * sqrt(d).
    EXPECT_NEAR(FCamera->Position()->Z(), -25.0f + 0.033f * std::sqrt(std::log(10.0f)), 1e-5f);
    EXPECT_NEAR(FRig->Impulse().Z, 10.0f - std::log(10.0f), 1e-5f);

    // However hard the zoom, the camera never passes -1.
    FCamera->Position()->SetZ(-1.5f);
    for (int i = 0; i < 40; ++i) {
        FRig->Zoom(50.0f);
        Tick();
        ASSERT_LE(FCamera->Position()->Z(), -1.0f);
    }
    EXPECT_EQ(FCamera->Position()->Z(), -1.0f);
}

TEST_F(CameraController, RotationNeedsAnImpulseAboveTheDampingAndWraps) {
    FRig->AddXImpulse(3.0f);
    Tick(3);
    EXPECT_EQ(FRig->RotationAngle()->Y(), 0.0f);
    EXPECT_EQ(FRig->Impulse().X, 3.0f);

    // Above its limit an impulse is first cut to 75.
    FRig->SetImpulse({0, 0, 0});
    FRig->RotationAngle()->SetY(359.0f);
    FRig->AddXImpulse(200.0f);
    Tick();
    EXPECT_NEAR(FRig->Impulse().X, 75.0f - std::log(75.0f) * 1.5f, 1e-4f);
    const float step = 15.0f * 0.033f * std::sqrt(std::log(75.0f) * 1.5f);
    EXPECT_NEAR(FRig->RotationAngle()->Y(), 359.0f + step - 360.0f, 1e-3f);
    // Steps fall off tick by tick.
    const float first = FRig->RotationAngle()->Y();
    Tick();
    const float second = FRig->RotationAngle()->Y() - first;
    EXPECT_GT(second, 0.0f);
    EXPECT_LT(second, step);
}

// With a damping below zero the threshold lets a zero impulse through; it
// has no logarithm and moves nothing.
TEST_F(CameraController, AZeroImpulseMovesNothing) {
    FRig->SetDamping({1.5f, -0.02f, -0.02f});
    Tick(2);
    EXPECT_EQ(FCamera->Position()->Point(), (Fw::TPoint3D{0.0f, -10.0f, -25.0f}));
}

TEST_F(CameraController, ShiftMovesTheRigAlongTheCameraAxes) {
    FRig->Shift({10.0f, 0.0f, 0.0f});
    Tick();
    const Fw::TVector3D left = FCamera->AbsoluteLeft();
    const Fw::TPoint3D p = FRig->Position()->Point();
    const float d = 0.5f * 0.033f * std::sqrt(std::log(10.0f) * 1.5f);
    EXPECT_NEAR(p.X, left.X * d, 1e-4f);
    EXPECT_NEAR(p.Y, left.Y * d, 1e-4f);
    EXPECT_NEAR(p.Z, left.Z * d, 1e-4f);
}

TEST_F(CameraController, ViewportMouseEventsDriveTheRig) {
    Fw::Log::TCapture quiet;
    Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
    auto* viewport = Create<TTavolinViewport>(form.get());
    // The viewport's own design rig lets go of its mouse events.
    viewport->SetUsingDesignCamera(false);
    // Only an engine viewport is taken.
    auto* button = Create<Fw::TButton>(form.get());
    FRig->SetViewport(button);
    EXPECT_EQ(FRig->Viewport(), nullptr);
    EXPECT_FALSE(button->OnMouseWheel.Assigned());

    FRig->SetViewport(viewport);
    ASSERT_EQ(FRig->Viewport(), viewport);
    bool handled = false;
    viewport->OnMouseWheel(viewport, {}, 120, handled);
    EXPECT_TRUE(handled);
    EXPECT_FLOAT_EQ(FRig->Impulse().Z, 18.0f);
    viewport->OnMouseWheel(viewport, {Fw::TShiftStateItem::ssShift}, 120, handled);
    EXPECT_FLOAT_EQ(FRig->Impulse().Z, 18.0f + 240.0f);

    // A left drag adds rotation and an upward push.
    viewport->OnMouseDown(viewport, Fw::TMouseButton::mbLeft, {Fw::TShiftStateItem::ssLeft}, 10, 10);
    viewport->OnMouseMove(viewport, {Fw::TShiftStateItem::ssLeft}, 16, 7);
    EXPECT_FLOAT_EQ(FRig->Impulse().X, 6.0f);
    EXPECT_FLOAT_EQ(FRig->Impulse().Y, 3.0f);
    viewport->OnMouseUp(viewport, Fw::TMouseButton::mbLeft, {}, 16, 7);
    viewport->OnMouseMove(viewport, {Fw::TShiftStateItem::ssLeft}, 40, 40);
    EXPECT_FLOAT_EQ(FRig->Impulse().X, 6.0f);

    // Unhooking keeps a handler another component installed meanwhile.
    Fw::TObjectPtr<TForeign> foreign(new TForeign);
    const auto other = Fw::TMouseEvent::Bind<&TForeign::MouseDown>(foreign.get());
    viewport->OnMouseDown = other;
    FRig->SetViewport(nullptr);
    EXPECT_EQ(viewport->OnMouseDown, other);
    EXPECT_FALSE(viewport->OnMouseWheel.Assigned());

    // A freed viewport is dropped.
    FRig->SetViewport(viewport);
    viewport->Free();
    EXPECT_EQ(FRig->Viewport(), nullptr);
}
