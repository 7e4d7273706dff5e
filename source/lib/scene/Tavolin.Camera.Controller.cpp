/*
 * Glides a camera around a pivot, the controller itself, which is the camera's parent and target.
 * Mouse events hooked on a viewport, or direct calls, only add to stored impulses; a timer tick
 * then spends part of each impulse on the pivot's rotation and position and on the camera's own Y
 * and Z. ApplyImpulse does the arithmetic for each axis and raises the modify events around it.
 * Hooking keeps the viewport's earlier handlers, calls them after the controller's own work and
 * puts them back on unhooking.
 */
#include "lib/scene/Tavolin.Camera.Controller.h"

#include <cmath>
#include <exception>

#include "framework/core/ClassBuilder.h"
#include "framework/core/RTTI.h"
#include "framework/graphics/Context3D.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Timers.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

using T = TTavolinSmoothCameraControlType;

// The name is qualified, and the class found must bear it in full, so a class of the same short
// name elsewhere does not pass.
constexpr std::string_view ViewportClassName = "Tavolin.Viewport.TTavolinViewport";

// The viewport's class lives in a library above this one: it is found in the
// class registry.
bool IsEngineViewport(const Fw::TControl* AControl) {
    // Looked up on each call and not cached, so the viewport's library may register later. Until
    // it has, the answer is false and SetViewport ignores any control but null.
    Fw::TClass cls = Fw::FindClass(ViewportClassName);
    if (cls == nullptr || !Fw::SameText(cls->QualifiedClassName(), ViewportClassName)) return false;
    return AControl->InheritsFrom(cls);
}

float Sign(float AValue) { return AValue > 0.0f ? 1.0f : (AValue < 0.0f ? -1.0f : 0.0f); }

Fw::TPoint3D Scaled(const Fw::TVector3D& AVector, float AFactor) {
    return Fw::TPoint3D{AVector.X * AFactor, AVector.Y * AFactor, AVector.Z * AFactor};
}

}  // namespace

// The timer starts with a 33 ms interval, about 30 ticks a second. The stopwatch runs beside it
// because DoTimer scales movement by the time really elapsed, not by the nominal interval.
TTavolinSmoothCameraController::TTavolinSmoothCameraController(Fw::TComponent* AOwner)
    : Fw::TDummy(AOwner),
      FTimer(std::make_unique<Fw::TTimer>(33)),
      FStopWatch(Fw::TStopwatch::StartNew()),
      FTypes{T::scctRotateY, T::scctMoveY, T::scctZoom, T::scctShiftX, T::scctShiftY, T::scctShiftZ} {
    FTimer->OnTimer = [this](Fw::TTimer*) { DoTimer(this); };
}

// Unhooks first, while FViewport still refers to the control whose handlers must be restored. The
// timer's callback captures this, so the timer is stopped and freed here as well.
TTavolinSmoothCameraController::~TTavolinSmoothCameraController() {
    UnhookViewportEvents();
    FViewport.Reset();
    FCamera.Reset();
    FTimer->SetEnabled(false);
    FTimer.reset();
}

void TTavolinSmoothCameraController::SetCamera(Fw::TCamera* AValue) {
    FCamera = AValue;
    if (FCamera == nullptr) return;
    // As a child of the controller the camera orbits when the controller rotates and follows when
    // it moves. Its Y and Z, which DoTimer changes, are therefore height and distance relative to
    // the pivot.
    FCamera->SetParent(this);
    FCamera->SetTarget(this);
    // A camera at the origin would sit exactly on its own target, with no direction to look in. It
    // gets a starting offset; a camera already placed elsewhere keeps its position.
    if (PointIsZero(FCamera->Position()->Point(), 1e-7f)) FCamera->Position()->SetPoint({0.0f, -10.0f, -25.0f});
}

void TTavolinSmoothCameraController::SetViewport(Fw::TControl* AValue) {
    if (AValue != nullptr && !IsEngineViewport(AValue)) return;
    // Setting the same viewport again must not hook twice: the controller's own handlers would be
    // stored as the earlier ones and would then call themselves without end.
    if (AValue == FViewport) return;
    // Must come before the assignment, since it restores the handlers of the control FViewport
    // still refers to.
    UnhookViewportEvents();
    FViewport = AValue;
    if (FViewport == nullptr) return;
    HookViewportEvents();
}

std::uint32_t TTavolinSmoothCameraController::GetInterval() const { return FTimer->Interval(); }
void TTavolinSmoothCameraController::SetInterval(std::uint32_t AValue) { FTimer->SetInterval(AValue); }
bool TTavolinSmoothCameraController::GetEnabled() const { return FTimer->Enabled(); }

void TTavolinSmoothCameraController::SetEnabled(bool AValue) {
    if (FTimer->Enabled() == AValue) return;
    FTimer->SetEnabled(AValue);
    // Time spent disabled must not count as movement time. After a 10 second pause the first tick
    // would otherwise see dt = 10 instead of about 0.033 and move some 300 times too far.
    if (AValue) FStopWatch.Restart();
}

// Impulses add up between ticks and are capped only when ApplyImpulse spends them. Y is
// subtracted, so a positive offset, a drag down the screen, lowers the camera's Y value.
void TTavolinSmoothCameraController::AddImpulse(const Fw::TPointF& AOfs) {
    FImpulse.X += AOfs.X;
    FImpulse.Y -= AOfs.Y;
}

void TTavolinSmoothCameraController::AddXImpulse(float AAngle) { FImpulse.X += AAngle; }
void TTavolinSmoothCameraController::AddYImpulse(float AAngle) { FImpulse.Y -= AAngle; }
void TTavolinSmoothCameraController::Zoom(float AStrength) { FImpulse.Z += AStrength; }

void TTavolinSmoothCameraController::Shift(const Fw::TPoint3D& AOfs) {
    FShiftImpulse.X += AOfs.X;
    FShiftImpulse.Y += AOfs.Y;
    FShiftImpulse.Z += AOfs.Z;
}

// Spends part of AImpulse, which it changes in place, and returns the moved value; the caller
// stores that value. For example, an impulse of 100 with limit 75, damping 1.5 and intensity 15 *
// 0.033 is cut to 75. Then d = ln(75) * 1.5 = 6.48, the impulse drops to 68.52 and the value grows
// by 0.495 * sqrt(6.48) = 1.26.
float TTavolinSmoothCameraController::ApplyImpulse(float& AImpulse, float AValue, float ALimit, float ADamping,
                                                   float AIntensity, float AMin, float AMax, bool AWrap,
                                                   TTavolinSmoothCameraControlType AType) {
    // A zero impulse has no logarithm: it moves nothing.
    if (AImpulse == 0.0f) return AValue;
    // A handler may free the controller (DoTimer holds it): nothing moves then.
    if (!Fw::RaiseHeld(this, OnBeforeModify, this, AType, AValue)) return AValue;
    const float s = Sign(AImpulse);
    if (std::fabs(AImpulse) > ALimit) AImpulse = s * ALimit;
    // The logarithm is positive only above a magnitude of 1. The callers' thresholds of at least
    // damping + 0.01 ensure that for a damping of 1 or more, so d has the impulse's sign and
    // subtracting it brings the impulse nearer to zero.
    const float d = s * std::log(std::fabs(AImpulse)) * ADamping;
    // The decay is per tick and does not depend on dt, which reaches this method only through
    // AIntensity. A shorter timer interval therefore makes a glide die out sooner in real time.
    AImpulse -= d;
    float v = AValue + s * AIntensity * std::sqrt(std::fabs(d));
    // Brings an angle into one turn before the limits apply: 370 becomes 10, and -10 becomes 350.
    if (AWrap) {
        v = v - std::trunc(v / 360.0f) * 360.0f;
        if (v < 0.0f) v += 360.0f;
    }
    float r = ClampFloat(v, AMin, AMax);
    Fw::RaiseHeld(this, OnAfterModify, this, AType, r);
    return r;
}

// One tick: spends the impulses that are above their thresholds, first the shifts, then rotation,
// height and zoom. An impulse below its threshold stays stored and adds to the next input.
// FIsUpdating turns away a tick that arrives while a handler of the current one is still running.
void TTavolinSmoothCameraController::DoTimer(Fw::TObject*) {
    if (FCamera == nullptr || FIsUpdating) return;
    // The modify events' handlers may free the controller, its camera, its
    // viewport or what they lie under: the controller is held to the end,
    // and the tick stops at the first of them gone.
    const THold hold(this);
    // Read once at the start: without handlers nothing can be freed during the tick, so standing()
    // skips its checks.
    const bool told = OnBeforeModify || OnAfterModify;
    const auto standing = [&] { return !told || (!hold.Gone() && FCamera != nullptr); };
    if (FViewport != nullptr) FViewport->BeginUpdate();
    BeginUpdate();
    FIsUpdating = true;
    // Its destructor closes the updates and clears FIsUpdating on each way out, early returns
    // included. It is declared after hold and so runs before hold lets go, while Self can still be
    // used.
    struct TEnd {
        TTavolinSmoothCameraController* Self;
        ~TEnd() {
            Self->FIsUpdating = false;
            Self->EndUpdate();
            if (Self->FViewport != nullptr) Self->FViewport->EndUpdate();
        }
    } end{this};

    const float dt = static_cast<float>(FStopWatch.ElapsedMilliseconds()) / 1000.0f;
    // Restarted right after reading, so the time the rest of this tick takes, handlers included,
    // counts towards the next dt.
    FStopWatch.Restart();

    float shift[3] = {0.0f, 0.0f, 0.0f};
    float* impulses[3] = {&FShiftImpulse.X, &FShiftImpulse.Y, &FShiftImpulse.Z};
    const T types[3] = {T::scctShiftX, T::scctShiftY, T::scctShiftZ};
    for (int i = 0; i < 3; ++i)
        if (FTypes.Contains(types[i]) && std::fabs(*impulses[i]) >= FShiftDamping + 0.01f) {
            // The start value is 0, so the result is this tick's offset along the axis and not a
            // position; the range of -1000 to 1000 limits a single step.
            shift[i] = ApplyImpulse(*impulses[i], 0.0f, FShiftImpulseLimit, FShiftDamping, FShiftIntensity * dt,
                                    -1000.0f, 1000.0f, false, types[i]);
            if (!standing()) return;
        }
    // The offsets follow the camera's axes, so a shift goes sideways, up or forward as seen on
    // screen. The pivot is moved, not the camera, which comes along as its child and keeps its
    // orbit distance.
    const Fw::TPoint3D move = Scaled(FCamera->AbsoluteLeft(), shift[0]) + Scaled(FCamera->AbsoluteDirection(), shift[2]) +
                              Scaled(FCamera->AbsoluteUp(), shift[1]);
    if (move.X != 0.0f || move.Y != 0.0f || move.Z != 0.0f) Position()->SetPoint(Position()->Point() + move);

    // Each value is set once its events have run.
    if (FTypes.Contains(T::scctRotateY) && std::fabs(FImpulse.X) >= 2.0f * FDamping.X + 0.01f) {
        const float y = ApplyImpulse(FImpulse.X, RotationAngle()->Y(), FImpulseLimit.X, FDamping.X,
                                     FIntensity.X * dt, FLimitX.X, FLimitX.Y, true, T::scctRotateY);
        if (!standing()) return;
        RotationAngle()->SetY(y);
    }
    if (FTypes.Contains(T::scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f) {
        const float y = ApplyImpulse(FImpulse.Y, FCamera->Position()->Y(), FImpulseLimit.Y, FDamping.Y,
                                     FIntensity.Y * dt, FLimitY.X, FLimitY.Y, false, T::scctMoveY);
        if (!standing()) return;
        FCamera->Position()->SetY(y);
    }
    if (FTypes.Contains(T::scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f) {
        const float z = ApplyImpulse(FImpulse.Z, FCamera->Position()->Z(), FImpulseLimit.Z, FDamping.Z,
                                     FIntensity.Z * dt, FLimitZ.X, FLimitZ.Y, false, T::scctZoom);
        if (!standing()) return;
        FCamera->Position()->SetZ(z);
    }
}

// ---- viewport mouse events ----

void TTavolinSmoothCameraController::HookViewportEvents() {
    if (FViewport == nullptr) {
        FOnStoredMouseDown = nullptr;
        FOnStoredMouseUp = nullptr;
        FOnStoredMouseMove = nullptr;
        FOnStoredMouseWheel = nullptr;
        return;
    }
    // The earlier handlers must be saved before the assignments below replace them; the Internal
    // methods pass each event on to them.
    FOnStoredMouseDown = FViewport->OnMouseDown;
    FOnStoredMouseUp = FViewport->OnMouseUp;
    FOnStoredMouseMove = FViewport->OnMouseMove;
    FOnStoredMouseWheel = FViewport->OnMouseWheel;
    FViewport->OnMouseDown = Fw::TMouseEvent::Bind<&TTavolinSmoothCameraController::InternalMouseDown>(this);
    FViewport->OnMouseUp = Fw::TMouseEvent::Bind<&TTavolinSmoothCameraController::InternalMouseUp>(this);
    FViewport->OnMouseMove = Fw::TMouseMoveEvent::Bind<&TTavolinSmoothCameraController::InternalMouseMove>(this);
    FViewport->OnMouseWheel = Fw::TMouseWheelEvent::Bind<&TTavolinSmoothCameraController::InternalMouseWheel>(this);
}

void TTavolinSmoothCameraController::UnhookViewportEvents() { UnhookViewportEventsOf(FViewport); }

// Takes the viewport as an argument and does not rely on FViewport still referring to it. The cast
// holds because SetViewport takes nothing but a TControl.
void TTavolinSmoothCameraController::ViewportWent(Fw::TComponent* AViewport) {
    UnhookViewportEventsOf(static_cast<Fw::TControl*>(AViewport));
}

// Bound events compare equal when method and object match, which shows whether the controller's
// handler is still the installed one. Each of the four is checked separately, so one replaced
// handler does not keep the others from being restored.
void TTavolinSmoothCameraController::UnhookViewportEventsOf(Fw::TControl* AViewport) {
    if (AViewport != nullptr) {
        // A handler another component installed since stays in place.
        if (AViewport->OnMouseDown == Fw::TMouseEvent::Bind<&TTavolinSmoothCameraController::InternalMouseDown>(this))
            AViewport->OnMouseDown = FOnStoredMouseDown;
        if (AViewport->OnMouseUp == Fw::TMouseEvent::Bind<&TTavolinSmoothCameraController::InternalMouseUp>(this))
            AViewport->OnMouseUp = FOnStoredMouseUp;
        if (AViewport->OnMouseMove ==
            Fw::TMouseMoveEvent::Bind<&TTavolinSmoothCameraController::InternalMouseMove>(this))
            AViewport->OnMouseMove = FOnStoredMouseMove;
        if (AViewport->OnMouseWheel ==
            Fw::TMouseWheelEvent::Bind<&TTavolinSmoothCameraController::InternalMouseWheel>(this))
            AViewport->OnMouseWheel = FOnStoredMouseWheel;
    }
    FOnStoredMouseDown = nullptr;
    FOnStoredMouseUp = nullptr;
    FOnStoredMouseMove = nullptr;
    FOnStoredMouseWheel = nullptr;
}

void TTavolinSmoothCameraController::InternalMouseDown(Fw::TObject* ASender, Fw::TMouseButton AButton,
                                                       Fw::TShiftState AShift, float AX, float AY) {
    FMouseMove = true;
    FLastMousePos = {AX, AY};
    // The earlier handler runs last here and in the other mouse methods, so no member is touched
    // after foreign code returns.
    if (FOnStoredMouseDown) FOnStoredMouseDown(ASender, AButton, AShift, AX, AY);
}

void TTavolinSmoothCameraController::InternalMouseUp(Fw::TObject* ASender, Fw::TMouseButton AButton,
                                                     Fw::TShiftState AShift, float AX, float AY) {
    FMouseMove = false;
    if (FOnStoredMouseUp) FOnStoredMouseUp(ASender, AButton, AShift, AX, AY);
}

void TTavolinSmoothCameraController::InternalMouseMove(Fw::TObject* ASender, Fw::TShiftState AShift, float AX,
                                                       float AY) {
    // Only movement with a button pressed on the viewport counts. A left drag from (100, 100) to
    // (110, 95) adds 10 to the rotation impulse and 5 to the height impulse; a right drag shifts
    // by (10, 0, 5), or by (10, -5, 0) with Shift held. With both buttons down, left wins.
    if (FMouseMove) {
        const Fw::TPointF delta{AX - FLastMousePos.X, AY - FLastMousePos.Y};
        if (AShift.Contains(Fw::TShiftStateItem::ssLeft)) {
            AddImpulse(delta);
        } else if (AShift.Contains(Fw::TShiftStateItem::ssRight)) {
            if (AShift.Contains(Fw::TShiftStateItem::ssShift))
                Shift({delta.X, delta.Y, 0.0f});
            else
                Shift({delta.X, 0.0f, -delta.Y});
        }
    }
    // Updated without a drag too, so each delta covers just the step since the last event.
    FLastMousePos = {AX, AY};
    if (FOnStoredMouseMove) FOnStoredMouseMove(ASender, AShift, AX, AY);
}

void TTavolinSmoothCameraController::InternalMouseWheel(Fw::TObject* ASender, Fw::TShiftState AShift,
                                                        int AWheelDelta, bool& AHandled) {
    // A usual wheel notch of 120 adds 18, or 240 with Shift held, which the next tick cuts to the
    // zoom impulse limit.
    Zoom(static_cast<float>(AWheelDelta) * (AShift.Contains(Fw::TShiftStateItem::ssShift) ? 2.0f : 0.15f));
    // Set before the earlier handler runs, so that handler has the last word on it.
    AHandled = true;
    if (FOnStoredMouseWheel) FOnStoredMouseWheel(ASender, AShift, AWheelDelta, AHandled);
}

// ---- component ----

void TTavolinSmoothCameraController::Render() {
    // At design time the marker is drawn regardless of FShowController, so the pivot can be seen
    // and picked out while editing.
    if (!FShowController && !IsDesigning()) return;
    Fw::TContext3D* context = Context();
    if (context == nullptr) return;
    try {
        context->DrawCube({0.0f, 0.0f, 0.0f}, {Width() / 8.0f, Height() / 8.0f, Depth() / 8.0f}, 1.0f, 0xFFFFFFFFu);
        context->DrawCube({0.0f, 0.0f, 0.0f}, {Width() / 4.0f, Height() / 4.0f, Depth() / 4.0f}, 1.0f, 0xFFFF0000u);
    } catch (const std::exception&) {
        // A failing marker never stops the frame.
    }
}

void TTavolinSmoothCameraController::RegisterClass() {
    using C = TTavolinSmoothCameraController;
    Fw::TClassBuilder<C> b("Tavolin.Camera");
    b.Property("Camera", &C::Camera, &C::SetCamera);
    b.Property("Viewport", &C::Viewport, &C::SetViewport);
    b.Property("Interval", &C::GetInterval, &C::SetInterval).Default(std::uint32_t{33});
    b.Property("Enabled", &C::GetEnabled, &C::SetEnabled).Default(true);
    b.Property("ShowController", &C::ShowController, &C::SetShowController).Default(false);
    b.Property("Types", &C::Types, &C::SetTypes)
        .Default(TTavolinSmoothCameraControlTypes{T::scctRotateY, T::scctMoveY, T::scctZoom, T::scctShiftX,
                                                  T::scctShiftY, T::scctShiftZ});
    // The components of the vector settings, each a published Single.
    struct TComponentProperty {
        const char* Name;
        Fw::TPoint3D C::*Field;
        int Index;
        float Default;
    };
    // Index picks the component: 0 is X, 1 is Y and 2 is Z, so ImpulseLimitZoom reads and writes
    // FImpulseLimit.Z. A new row must keep to 0 to 2.
    const TComponentProperty vectors[] = {
        {"ImpulseLimitRotate", &C::FImpulseLimit, 0, 75.0f}, {"ImpulseLimitUpAndDown", &C::FImpulseLimit, 1, 50.0f},
        {"ImpulseLimitZoom", &C::FImpulseLimit, 2, 50.0f},   {"IntensityRotate", &C::FIntensity, 0, 15.0f},
        {"IntensityUpAndDown", &C::FIntensity, 1, 1.0f},     {"IntensityZoom", &C::FIntensity, 2, 1.0f},
        {"DampingRotate", &C::FDamping, 0, 1.5f},            {"DampingUpAndDown", &C::FDamping, 1, 1.5f},
        {"DampingZoom", &C::FDamping, 2, 1.0f}};
    for (const TComponentProperty& p : vectors) {
        // Copied so that the accessors capture values; the table and the loop variable are gone by
        // the time a property is read.
        const auto field = p.Field;
        const int index = p.Index;
        // Indexing from the address of X relies on TPoint3D holding X, Y and Z as adjacent floats
        // in that order.
        b.Property(
             p.Name, [field, index](C* ASelf) { return (&((ASelf->*field).X))[index]; },
             [field, index](C* ASelf, float AValue) { (&((ASelf->*field).X))[index] = AValue; })
            .Default(p.Default);
    }
    struct TLimitProperty {
        const char* Name;
        Fw::TPointF C::*Field;
        bool Max;
        float Default;
    };
    // Each limit is a pair with the minimum in X and the maximum in Y, the order in which DoTimer
    // hands them to ApplyImpulse. Rotation's 0 to 360 matches the range the wrap produces.
    const TLimitProperty limits[] = {{"LimitRotationMin", &C::FLimitX, false, 0.0f},
                                     {"LimitRotationMax", &C::FLimitX, true, 360.0f},
                                     {"LimitUpAndDownMin", &C::FLimitY, false, -10.0f},
                                     {"LimitUpAndDownMax", &C::FLimitY, true, 10.0f},
                                     {"LimitZoomMin", &C::FLimitZ, false, -100.0f},
                                     {"LimitZoomMax", &C::FLimitZ, true, -1.0f}};
    for (const TLimitProperty& p : limits) {
        const auto field = p.Field;
        const bool max = p.Max;
        b.Property(
             p.Name, [field, max](C* ASelf) { return max ? (ASelf->*field).Y : (ASelf->*field).X; },
             [field, max](C* ASelf, float AValue) { (max ? (ASelf->*field).Y : (ASelf->*field).X) = AValue; })
            .Default(p.Default);
    }
    b.Property("ShiftImpulseLimit", &C::ShiftImpulseLimit, &C::SetShiftImpulseLimit).Default(65.0f);
    b.Property("ShiftDamping", &C::ShiftDamping, &C::SetShiftDamping).Default(1.5f);
    b.Property("ShiftIntensity", &C::ShiftIntensity, &C::SetShiftIntensity).Default(0.5f);
    // The impulses are running state that each tick changes, not settings, hence marked apart from
    // the properties above.
    b.Property("Impulse", &C::Impulse, &C::SetImpulse).Public();
    b.Property("ShiftImpulse", &C::ShiftImpulse, &C::SetShiftImpulse).Public();
    b.Event("OnBeforeModify", &C::OnBeforeModify);
    b.Event("OnAfterModify", &C::OnAfterModify);
}

namespace CameraController {

// The enumeration goes first because the class registration publishes the Types property, a set of
// its values, together with a default.
void Initialize() {
    Fw::RegisterEnum<TTavolinSmoothCameraControlType>(
        {"scctRotateY", "scctMoveY", "scctZoom", "scctShiftX", "scctShiftY", "scctShiftZ"});
    TTavolinSmoothCameraController::RegisterClass();
}

void Finalize() { Fw::UnregisterClass(TTavolinSmoothCameraController::ClassInfo()); }

}  // namespace CameraController

}  // namespace Tavolin
