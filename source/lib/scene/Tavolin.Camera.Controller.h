#pragma once
// An orbiting camera rig with inertia: a dummy that becomes the parent and
// the target of a camera. Mouse input or program calls add impulses that a
// 33 ms main-thread timer turns into smooth, decaying motion: the rig turns
// about its vertical axis, the camera moves up and down and zooms along its
// depth axis, and the rig shifts in the camera's own axes.

#include <cstdint>
#include <memory>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/Events.h"
#include "framework/forms/Controls.h"
#include "framework/rtl/Time.h"

namespace Fw {
class TTimer;
}

namespace Tavolin {

enum class TTavolinSmoothCameraControlType : std::uint8_t {
    scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ
};
using TTavolinSmoothCameraControlTypes = Fw::TSet<TTavolinSmoothCameraControlType>;

// Sender, axis, value (the handler may change it).
using TOnCameraControllerEvent = Fw::TEvent<Fw::TObject*, TTavolinSmoothCameraControlType, float&>;

class TTavolinSmoothCameraController : public Fw::TDummy {
    FW_CLASS(TTavolinSmoothCameraController, Fw::TDummy)
public:
    explicit TTavolinSmoothCameraController(Fw::TComponent* AOwner);
    ~TTavolinSmoothCameraController() override;

    Fw::TCamera* Camera() const { return FCamera; }
    // The camera's parent and target become the rig; a camera at the origin
    // is moved to (0, -10, -25).
    virtual void SetCamera(Fw::TCamera* AValue);
    Fw::TControl* Viewport() const { return FViewport; }
    // Only an engine viewport (or nil) is taken; its mouse events are
    // hooked while it is set.
    virtual void SetViewport(Fw::TControl* AValue);
    virtual std::uint32_t GetInterval() const;
    virtual void SetInterval(std::uint32_t AValue);
    virtual bool GetEnabled() const;
    // Enabling restarts the stopwatch, so the first tick does not see the
    // time spent disabled.
    virtual void SetEnabled(bool AValue);

    virtual void AddImpulse(const Fw::TPointF& AOfs);
    virtual void AddXImpulse(float AAngle);
    virtual void AddYImpulse(float AAngle);
    virtual void Zoom(float AStrength);
    virtual void Shift(const Fw::TPoint3D& AOfs);

    // One step of the motion (the timer's handler).
    virtual void DoTimer(Fw::TObject* ASender);

    bool ShowController() const { return FShowController; }
    void SetShowController(bool AValue) { FShowController = AValue; }
    TTavolinSmoothCameraControlTypes Types() const { return FTypes; }
    void SetTypes(TTavolinSmoothCameraControlTypes AValue) { FTypes = AValue; }
    Fw::TPoint3D Impulse() const { return FImpulse; }
    void SetImpulse(const Fw::TPoint3D& AValue) { FImpulse = AValue; }
    Fw::TPoint3D ShiftImpulse() const { return FShiftImpulse; }
    void SetShiftImpulse(const Fw::TPoint3D& AValue) { FShiftImpulse = AValue; }
    Fw::TPoint3D ImpulseLimit() const { return FImpulseLimit; }
    void SetImpulseLimit(const Fw::TPoint3D& AValue) { FImpulseLimit = AValue; }
    Fw::TPoint3D Intensity() const { return FIntensity; }
    void SetIntensity(const Fw::TPoint3D& AValue) { FIntensity = AValue; }
    Fw::TPoint3D Damping() const { return FDamping; }
    void SetDamping(const Fw::TPoint3D& AValue) { FDamping = AValue; }
    Fw::TPointF LimitRotation() const { return FLimitX; }
    void SetLimitRotation(const Fw::TPointF& AValue) { FLimitX = AValue; }
    Fw::TPointF LimitUpAndDown() const { return FLimitY; }
    void SetLimitUpAndDown(const Fw::TPointF& AValue) { FLimitY = AValue; }
    Fw::TPointF LimitZoom() const { return FLimitZ; }
    void SetLimitZoom(const Fw::TPointF& AValue) { FLimitZ = AValue; }
    float ShiftImpulseLimit() const { return FShiftImpulseLimit; }
    void SetShiftImpulseLimit(float AValue) { FShiftImpulseLimit = AValue; }
    float ShiftDamping() const { return FShiftDamping; }
    void SetShiftDamping(float AValue) { FShiftDamping = AValue; }
    float ShiftIntensity() const { return FShiftIntensity; }
    void SetShiftIntensity(float AValue) { FShiftIntensity = AValue; }

    TOnCameraControllerEvent OnBeforeModify;
    TOnCameraControllerEvent OnAfterModify;

    // The controller's mouse handlers (installed on a hooked viewport).
    void InternalMouseDown(Fw::TObject* ASender, Fw::TMouseButton AButton, Fw::TShiftState AShift, float AX,
                           float AY);
    void InternalMouseUp(Fw::TObject* ASender, Fw::TMouseButton AButton, Fw::TShiftState AShift, float AX, float AY);
    void InternalMouseMove(Fw::TObject* ASender, Fw::TShiftState AShift, float AX, float AY);
    void InternalMouseWheel(Fw::TObject* ASender, Fw::TShiftState AShift, int AWheelDelta, bool& AHandled);

    static void RegisterClass();

protected:
    void Render() override;

    // The impulse component AImpulse decays by a logarithmic step; the
    // value moves by the square root of the step (see the tick).
    float ApplyImpulse(float& AImpulse, float AValue, float ALimit, float ADamping, float AIntensity, float AMin,
                       float AMax, bool AWrap, TTavolinSmoothCameraControlType AType);
    void HookViewportEvents();
    void UnhookViewportEvents();
    // Gives AViewport's mouse handlers back (the controller's viewport, or
    // the one it had).
    void UnhookViewportEventsOf(Fw::TControl* AViewport);
    // The viewport went or is out of the controller's sight: its handlers
    // are given back.
    void ViewportWent(Fw::TComponent* AViewport);

private:
    Fw::TComponentRef<Fw::TCamera, "Camera"> FCamera{this};
    Fw::TComponentRef<Fw::TControl, "Viewport", &TTavolinSmoothCameraController::ViewportWent> FViewport{this};
    std::unique_ptr<Fw::TTimer> FTimer;
    Fw::TStopwatch FStopWatch;
    bool FShowController = false;
    TTavolinSmoothCameraControlTypes FTypes;
    Fw::TPoint3D FImpulse{0.0f, 0.0f, 0.0f};
    Fw::TPoint3D FImpulseLimit{75.0f, 50.0f, 50.0f};
    Fw::TPoint3D FIntensity{15.0f, 1.0f, 1.0f};
    Fw::TPoint3D FDamping{1.5f, 1.5f, 1.0f};
    Fw::TPointF FLimitX{0.0f, 360.0f};
    Fw::TPointF FLimitY{-10.0f, 10.0f};
    Fw::TPointF FLimitZ{-100.0f, -1.0f};
    Fw::TPoint3D FShiftImpulse{0.0f, 0.0f, 0.0f};
    float FShiftImpulseLimit = 65.0f;
    float FShiftDamping = 1.5f;
    float FShiftIntensity = 0.5f;
    bool FIsUpdating = false;
    bool FMouseMove = false;
    Fw::TPointF FLastMousePos{0.0f, 0.0f};
    Fw::TMouseEvent FOnStoredMouseDown;
    Fw::TMouseEvent FOnStoredMouseUp;
    Fw::TMouseMoveEvent FOnStoredMouseMove;
    Fw::TMouseWheelEvent FOnStoredMouseWheel;
};

namespace CameraController {
void Initialize();
void Finalize();
}  // namespace CameraController

}  // namespace Tavolin
