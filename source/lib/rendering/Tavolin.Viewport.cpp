#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/Tavolin.Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/Messaging.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Platform.h"
#include "framework/graphics/Filters.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Timers.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {

constexpr std::int32_t DesignObjectTag = 65534;

Fw::TForm* FindOwnerForm(Fw::TComponent* AOwner) {
    for (Fw::TComponent* c = AOwner; c != nullptr; c = c->Owner())
        if (auto* form = dynamic_cast<Fw::TForm*>(c)) return form;
    return nullptr;
}

// Runs AAction when the scope ends, however it ends.
template <typename F>
struct TFinally {
    F Action;
    ~TFinally() { Action(); }
};
template <typename F>
TFinally(F) -> TFinally<F>;

// The type tests of the list walks go by the class records: a dynamic_cast
// that fails walks the whole class tree comparing type names, and the walks
// make several for every object of every frame.
// Lights, dummies, cameras and sky boxes: drawn without a box test.
bool AlwaysDrawn(const Fw::TObject* AObject) {
    const Fw::TClass light = Fw::TLight::ClassInfo(), dummy = Fw::TDummy::ClassInfo(),
                     camera = Fw::TCamera::ClassInfo(), sky = TTavolinSkyBox::ClassInfo();
    for (Fw::TClass c = AObject->ClassType(); c != nullptr; c = c->ClassParent())
        if (c == light || c == dummy || c == camera || c == sky) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Culling rules

bool TTavolinRenderingHelper::Renderable(Fw::TControl3D* ACtrl, const TTavolinFrustum& AFrustum,
                                         Fw::TComponentState AComponentState, Fw::TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
    if (ACtrl == nullptr) return false;
    const bool designing = AComponentState.Contains(Fw::TComponentStateItem::csDesigning);
    const bool visible = ACheckVisibility ? ACtrl->Visible() : true;
    if (!visible && !(designing && !ACtrl->Locked())) return false;
    if (AlwaysDrawn(ACtrl)) return true;
    Fw::TBoundingBox box;
    if (ACtrl->InheritsFrom(TTavolinControl::ClassInfo())) {
        auto* control = static_cast<TTavolinControl*>(ACtrl);
        box = control->GetAbsoluteBoundingBox();
        if (designing || !AFrustumCulling || !control->FrustumCullingCheck()) {
            ASceneBounds = Fw::TBoundingBox::Union(ASceneBounds, box);
            return true;
        }
    } else {
        box = ACtrl->GlobalBounds();
    }
    if (!AFrustum.IsAABBInFrustum(box)) return false;
    ASceneBounds = Fw::TBoundingBox::Union(ASceneBounds, box);
    return true;
}

void TTavolinRenderingHelper::UpdateSceneBounds(Fw::TControl3D* ACtrl, Fw::TComponentState AComponentState,
                                                Fw::TBoundingBox& ASceneBounds) {
    if (ACtrl == nullptr) return;
    const bool designing = AComponentState.Contains(Fw::TComponentStateItem::csDesigning);
    if (!ACtrl->Visible() && !(designing && !ACtrl->Locked())) return;
    if (AlwaysDrawn(ACtrl)) return;
    const Fw::TBoundingBox box = ACtrl->InheritsFrom(TTavolinControl::ClassInfo())
                                     ? static_cast<TTavolinControl*>(ACtrl)->GetAbsoluteBoundingBox()
                                     : ACtrl->GlobalBounds();
    ASceneBounds = Fw::TBoundingBox::Union(ASceneBounds, box);
}

// ---------------------------------------------------------------------------
// Creation and destruction

TTavolinViewport::TTavolinViewport(Fw::TComponent* AOwner) : Fw::TControl(AOwner), FDesignCameraX(this) {
    if (Fw::TContextManager::DefaultContextClass() != &TContextOpenGLLinux::Class()) RegisterLinuxContext();
    if (AOwner == nullptr) throw Fw::Exception("owner component not set");
    Fw::TForm* form = FindOwnerForm(AOwner);
    if (form == nullptr) throw Fw::Exception("owner form not found");
    TCustomContextLinuxClass::SetWindowHandle(static_cast<std::uintptr_t>(form->Handle()));
    TTavolinContextDefaults::SetDesignTime(IsDesigning());
    FDiagnostics = TRenderingDiagnostics::Create(false);
    FNearPlane = TTavolinContextDefaults::NearPlane();
    FFarPlane = TTavolinContextDefaults::FarPlane();
    FDesignPosition.reset(new Fw::TPosition3D(Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    FDesignRotationAngle.reset(new Fw::TPosition3D(Fw::TPoint3D{0.0f, 0.0f, 0.0f}));
    FDesignPosition->OnChange = Fw::TNotifyEvent::Bind<&TTavolinViewport::DesignPositionChanged>(this);
    FDesignRotationAngle->OnChange = Fw::TNotifyEvent::Bind<&TTavolinViewport::DesignRotationChanged>(this);
    FDesignRotationAngle->OnChangeX = Fw::TNotifyEvent::Bind<&TTavolinViewport::DesignRotationXChanged>(this);
    FDesignRotationAngle->OnChangeY = Fw::TNotifyEvent::Bind<&TTavolinViewport::DesignRotationYChanged>(this);
    FDesignRotationAngle->OnChangeZ = Fw::TNotifyEvent::Bind<&TTavolinViewport::DesignRotationZChanged>(this);
    SetAutoCapture(true);
    SetShowHint(true);
}

void TTavolinViewport::AfterConstruction() {
    Fw::TControl::AfterConstruction();
    SetSize(100, 100);
    CreateDesignObjects();
    FScaleChangedId = Fw::TMessageManager::DefaultManager().SubscribeToMessage<Fw::TScaleChangedMessage>(
        [this](Fw::TObject*, const Fw::TMessageBase& AMessage) {
            if (static_cast<const Fw::TScaleChangedMessage&>(AMessage).Form == Form()) ScaleChanged();
        });
    SetAlign(Fw::TAlignLayout::Client);
    if (auto* parent = dynamic_cast<Fw::TFmxObject*>(Owner())) SetParent(parent);
    FFill = 0xFF000000;
    FUseFixedFrameRate = true;
    FFixedInterval.reset(new TTavolinTimer());
    SetFixedFrameRate(60);
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer([this](TTavolinTimer* ASender) { FrameTick(ASender); });
    FDiagnostics.DisplayRefreshRate = Fw::GetDisplayRefreshRate();
    FConstructed = true;
    Invalidate();
    // The rig follows the viewport's mouse while the design camera is used.
    FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
    FDesignCameraX->SetEnabled(true);
}

void TTavolinViewport::Loaded() {
    Fw::TControl::Loaded();
    if (!FRenderer && FConstructed) Resize();
}

// The design rig: a smooth camera controller holding the design camera,
// both marked as design objects and never stored with the form. Neither is
// hit by picking: the rig is no object of the scene.
void TTavolinViewport::CreateDesignObjects() {
    FDesignCameraX = Fw::Create<TTavolinSmoothCameraController>(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignObjectTag);
    FDesignCameraX->SetStored(false);
    FDesignCameraX->SetEnabled(false);
    FDesignCameraX->SetHitTest(false);
    FDesignCameraX->SetParent(this);
    FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
    FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
    FDesignCamera = Fw::Create<Fw::TCamera>(FDesignCameraX);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignObjectTag);
    FDesignCamera->SetStored(false);
    FDesignCamera->SetHitTest(false);
    // At the origin it is moved to (0, -10, -25), looking at the rig.
    FDesignCameraX->SetCamera(FDesignCamera);
    FDesignCameraX->SetLocked(true);
    FDesignCamera->SetLocked(true);
    if (IsDesigning())
        FDesignTimer = std::make_unique<Fw::TTimer>(250, [this](Fw::TTimer*) {
            if (Visible() && IsVisible()) Invalidate();
        });
}

TTavolinViewport::~TTavolinViewport() = default;

void TTavolinViewport::BeforeDestruction() {
    // The design rig goes first, then the timer: its wait serves a tick
    // blocked in Synchronize (FrameTick sees csDestroying and returns), and
    // ticks still queued are withdrawn, so none runs on a half-destroyed
    // viewport. Freed from a handler its own tick ran, the timer stops once
    // that tick returns (FrameTick reads nothing of the viewport then).
    Destroying();
    FDesignTimer.reset();
    if (FDesignCamera) {
        Fw::TCamera* camera = FDesignCamera;
        FDesignCamera.Reset();
        camera->Free();
    }
    if (FDesignCameraX) {
        TTavolinSmoothCameraController* rig = FDesignCameraX;
        FDesignCameraX.Reset();
        rig->Free();
    }
    FFixedInterval.reset();
    FRenderPasses.Clear();
    if (FScaleChangedId >= 0)
        Fw::TMessageManager::DefaultManager().Unsubscribe<Fw::TScaleChangedMessage>(FScaleChangedId);
    FScaleChangedId = -1;
    // Children and owned components go while the lock, the list and the
    // renderer still live.
    Fw::TControl::BeforeDestruction();
    std::lock_guard guard(FLock);
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    FLights.Clear();
    FRenderingList.clear();
    FLeftControls.clear();
}

// ---------------------------------------------------------------------------
// Properties

float TTavolinViewport::ViewportScale() const {
    if (FHighRes) {
        if (Fw::TForm* form = Form()) return form->SceneScale();
    }
    return 1.0f;
}

Fw::TContext3D* TTavolinViewport::Context() {
    TRenderer* r = CurrentRenderer();
    return r ? r->SharedContext() : nullptr;
}

TRenderer* TTavolinViewport::CurrentRenderer() {
    if (FCurrentRenderer == nullptr) FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

void TTavolinViewport::SetCurrentRenderer(TRenderer* AValue) {
    if (AValue == FCurrentRenderer) return;
    FCurrentRenderer = AValue;
    if (AValue != nullptr && AValue == FRenderer.get()) {
        ApplyRendererLights();
    } else if (AValue != nullptr && FRenderer && AValue->SharedContext() != FRenderer->SharedContext() &&
               AValue->SharedContext() && FRenderer->SharedContext()) {
        AValue->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
    }
    ApplySettings();
}

void TTavolinViewport::SetHighRes(bool AValue) {
    if (FHighRes == AValue) return;
    FHighRes = AValue;
    Resize();
}

void TTavolinViewport::AddRenderPass(Fw::TComponent* AController) {
    {
        std::lock_guard guard(FLock);
        if (!FRenderPasses.Contains(AController)) FRenderPasses.Add(AController);
    }
    UpdateRenderPasses();
}

namespace {
// A pass of a walk over the registered passes that went since it was
// listed.
bool PassGone(const Fw::TComponent* APass) { return APass->Freed() || APass->IsDestroying(); }
}  // namespace

void TTavolinViewport::UpdateRenderPasses() {
    // A pass's update (an overridable hook) may free passes listed here, or
    // the viewport: every free waits for the walk, and a pass that went is
    // skipped.
    const THold walk(this, true);
    std::lock_guard guard(FLock);
    const std::vector<Fw::TComponent*> passes = FRenderPasses.Snapshot();
    for (Fw::TComponent* component : passes)
        if (!PassGone(component)) Fw::As<TTavolinRenderPassController>(component)->UpdateRenderPass();
}

void TTavolinViewport::UpdateRenderPassesOnResize() {
    const THold walk(this, true);
    std::lock_guard guard(FLock);
    const std::vector<Fw::TComponent*> passes = FRenderPasses.Snapshot();
    for (Fw::TComponent* component : passes)
        if (!PassGone(component)) Fw::As<TTavolinRenderPassController>(component)->UpdateOnResize();
}

void TTavolinViewport::SetSaturation(const Fw::TPoint3D& AValue) {
    FSaturation = AValue;
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetSaturation(AValue);
}

void TTavolinViewport::SetEmissiveBlur(std::int32_t AValue) {
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetEmissiveBlur(FEmissiveBlur);
}

void TTavolinViewport::SetGlobalIllumDetail(std::int32_t AValue) {
    FGlobalIllumDetail = AValue;
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetGlobalIllumDetail(AValue);
}

void TTavolinViewport::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TTavolinViewport::SetShadowStrength(float AValue) {
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetShadowStrength(FShadowStrength);
}

void TTavolinViewport::SetReflectionStrength(float AValue) {
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetReflectionStrength(FReflectionStrength);
}

void TTavolinViewport::SetFXAA(std::int32_t AValue) {
    FXAASteps = std::clamp(AValue, 0, 8);
    if (auto* r = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) r->SetFXAA(FXAASteps);
}

void TTavolinViewport::RemoveRenderPass(Fw::TComponent* AController) {
    std::lock_guard guard(FLock);
    while (FRenderPasses.Remove(AController)) {
    }
}

void TTavolinViewport::ForgetRenderer(const TRenderer* ARenderer) {
    if (ARenderer == nullptr) return;
    std::lock_guard guard(FLock);
    if (FCurrentRenderer == ARenderer) FCurrentRenderer = nullptr;
    if (FRenderer && FRenderer->AttachedRenderer() == ARenderer) FRenderer->SetAttachedRenderer(nullptr);
}

void TTavolinViewport::CleanupRenderPasses(Fw::TComponent* AController) {
    std::lock_guard guard(FLock);
    if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

void TTavolinViewport::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    CreateRenderer();
    // A viewport that has its size already (a stored form sets the size
    // before the type) gives the new renderer its targets now; no later
    // resize would.
    const float s = ViewportScale();
    if (FConstructed && std::nearbyint(Width() * s) >= 1.0f && std::nearbyint(Height() * s) >= 1.0f) Resize();
}

void TTavolinViewport::SetCamera(Fw::TCamera* ACamera) {
    if (FCamera == ACamera) return;
    // The design camera is used through CurrentCamera, never held as Camera.
    if (ACamera != nullptr && ACamera == FDesignCamera) ACamera = nullptr;
    FCamera = ACamera;
    if (Context() != nullptr && !FUsingDesignCamera && !IsDesigning()) NeedRender();
}

Fw::TCamera* TTavolinViewport::CurrentCamera() {
    if (FUsingDesignCamera || IsDesigning() || FCamera == nullptr) return FDesignCamera;
    return FCamera;
}

void TTavolinViewport::SetUsingDesignCamera(bool AValue) {
    if (FUsingDesignCamera == AValue) return;
    FUsingDesignCamera = AValue;
    if (FDesignCameraX) {
        FDesignCameraX->SetViewport(AValue ? this : nullptr);
        FDesignCameraX->SetEnabled(AValue);
    }
    if (Context() != nullptr) NeedRender();
}

void TTavolinViewport::SwitchDesignSettings() {
    if (FEditMode) {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        SetFrustumCulling(FStoredFrustumCulling);
    } else {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        SetFrustumCulling(false);
    }
}

void TTavolinViewport::SetEditMode(bool AValue) {
    SwitchDesignSettings();
    FEditMode = AValue;
    if (FDesignCameraX) FDesignCameraX->SetLocked(!AValue);
    if (FDesignCamera) FDesignCamera->SetLocked(!AValue);
    if (FDesignCameraX) {
        FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
        FDesignCameraX->SetEnabled(true);
    }
    Invalidate();
}

void TTavolinViewport::ToggleEditMode() {
    SetEditMode(!FEditMode);
    Invalidate();
}

void TTavolinViewport::ResetDesignCamera() {
    if (!FEditMode || FDesignCameraX == nullptr) return;
    BeginUpdate();
    {
        TFinally end{[this] { EndUpdate(); }};
        FDesignCameraX->SetAbsolutePosition({0.0f, 0.0f, 0.0f});
        FDesignCameraX->SetQuaternion(Fw::TQuaternion3D::Identity());
        FDesignCameraX->RotationAngle()->SetPoint({0.0f, 0.0f, 0.0f});
        if (FDesignCamera) {
            FDesignCamera->SetQuaternion(Fw::TQuaternion3D::Identity());
            FDesignCamera->RotationAngle()->SetPoint({0.0f, 0.0f, 0.0f});
            FDesignCamera->Position()->SetPoint({0.0f, -5.0f, -20.0f});
        }
    }
    Invalidate();
}

void TTavolinViewport::DesignPositionChanged(Fw::TObject*) {
    if (FDesignCameraX) FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
}

void TTavolinViewport::DesignRotationChanged(Fw::TObject*) {
    if (FDesignCameraX == nullptr) return;
    FDesignCameraX->SetQuaternion(Fw::TQuaternion3D::Identity());
    FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
}

void TTavolinViewport::DesignRotationAxisChanged(int AAxis) {
    if (FDesignCameraX == nullptr) return;
    const Fw::TPoint3D angles = FDesignRotationAngle->Point();
    switch (AAxis) {
        case 0: FDesignCameraX->RotationAngle()->SetX(angles.X); break;
        case 1: FDesignCameraX->RotationAngle()->SetY(angles.Y); break;
        default: FDesignCameraX->RotationAngle()->SetZ(angles.Z); break;
    }
}

void TTavolinViewport::EndUpdate() {
    Fw::TControl::EndUpdate();
    if (auto* camera = dynamic_cast<TTavolinCamera*>(FCamera.Get()); camera != nullptr && camera->UpdateNeeded()) {
        // A camera's own update may free the viewport or what it lies in.
        const THold hold(this);
        camera->Update();
        if (hold.Gone()) return;
    }
    Invalidate();
}

bool TTavolinViewport::CheckHitTest(bool AHitTest) const {
    if (FEditMode) return false;
    if (IsDesigning() && Fw::IsLeftAltDown()) return false;
    return Fw::TControl::CheckHitTest(AHitTest);
}

bool TTavolinViewport::Smooth() {
    auto* ctx = dynamic_cast<TTavolinContext*>(Context());
    return ctx != nullptr && !ctx->SmoothTargets().Empty();
}

void TTavolinViewport::SetSmooth(bool AValue) {
    auto* ctx = dynamic_cast<TTavolinContext*>(Context());
    if (ctx == nullptr) return;
    ctx->SetSmoothMode(AValue ? TSmoothSetting::Create() : TSmoothSetting{});
}

Fw::TPointF TTavolinViewport::ScreenToLocal(const Fw::TPointF& APoint) {
    const Fw::TPointF p = AbsoluteToLocal(APoint);
    const float s = ViewportScale();
    return {p.X * s, p.Y * s};
}

// ---- fog and clipping planes

void TTavolinViewport::SetFog(bool AValue) {
    FFog.Enabled = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFogMode(std::uint8_t AValue) {
    FFog.Mode = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFogDensity(float AValue) {
    FFog.Density = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFogStart(float AValue) {
    FFog.FogStart = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFogEnd(float AValue) {
    FFog.FogEnd = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFogColorF(const Fw::TAlphaColorF& AValue) {
    FFog.Color = AValue;
    ApplySettings();
}

Fw::TAlphaColor TTavolinViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }

void TTavolinViewport::SetFogColor(Fw::TAlphaColor AValue) { SetFogColorF(Fw::TAlphaColorF::Create(AValue)); }

void TTavolinViewport::SetNearPlane(float AValue) {
    FNearPlane = AValue;
    ApplySettings();
}

void TTavolinViewport::SetFarPlane(float AValue) {
    FFarPlane = AValue;
    ApplySettings();
}

void TTavolinViewport::SetColor(Fw::TAlphaColor AValue) {
    FFill = AValue;
    if (FRenderer) FRenderer->SetColor(Fw::TAlphaColorF::Create(AValue));
    Invalidate();
}

void TTavolinViewport::SetUseFixedFrameRate(bool AValue) {
    FUseFixedFrameRate = AValue;
    if (FFixedInterval && !IsDesigning()) FFixedInterval->SetActive(AValue);
}

void TTavolinViewport::SetFixedFrameRate(std::int32_t AValue) {
    FFixedFrameRate = AValue < 1 ? 1 : AValue;
    UpdateFrameRateStep();
}

void TTavolinViewport::SetVSync(bool AValue) {
    FVSync = AValue;
    UpdateFrameRateStep();
}

void TTavolinViewport::UpdateFrameRateStep() {
    std::int32_t rate = FFixedFrameRate;
    if (!IsDesigning() && FVSync) rate = std::min(FDiagnostics.DisplayRefreshRate, FFixedFrameRate);
    FFrameRateStep = rate > 0 ? 1000 / rate : 1000 / FFixedFrameRate;
    if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TTavolinViewport::UpdateDisplayRefreshRate() { FDiagnostics.DisplayRefreshRate = Fw::GetDisplayRefreshRate(); }

double TTavolinViewport::FPS() {
    if (Context() == nullptr) return 0.0;
    if (FUseFixedFrameRate && FFixedInterval) return FFixedInterval->FPS();
    return FFPS;
}

void TTavolinViewport::AddLight(Fw::TLight* ALight) { FLights.Add(ALight); }

void TTavolinViewport::RemoveLight(Fw::TLight* ALight) {
    std::lock_guard guard(FLock);
    while (FLights.Remove(ALight)) {
    }
}

TTavolinSmoothCameraController* TTavolinViewport::GetDesignCameraController() { return FDesignCameraX; }

// A scene change asks for a repaint, and the control's effects (the filter
// context) follow the frame's size again: another viewport may have taken
// them. A frame being drawn keeps them as they are.
void TTavolinViewport::NeedRender() {
    Invalidate();
    if (!FDrawing) UpdateFilterContext();
}

bool TTavolinViewport::FramesFromTicks() {
    return FUseFixedFrameRate && !IsDesigning() && FFixedInterval && FFixedInterval->Active() && Visible() &&
           IsVisible();
}

// While the frame timer runs, every tick repaints the control with the frame
// it has just drawn; a repaint asked for in between would only show the last
// frame once more, so it is left to the next tick.
void TTavolinViewport::Invalidate() { Repaint(); }

void TTavolinViewport::Repaint() {
    if (FramesFromTicks()) return;
    Fw::TControl::Repaint();
}

Fw::TRectF TTavolinViewport::DoGetUpdateRect() {
    if (FUseFixedFrameRate) return AbsoluteRect();
    return Fw::TControl::DoGetUpdateRect();
}

// ---------------------------------------------------------------------------
// Settings pushed into contexts

void TTavolinViewport::ApplyRenderSettings(Fw::TContext3D* AContext) {
    auto* ctx = dynamic_cast<TTavolinContext*>(AContext);
    if (!ctx) return;
    ctx->SetDepthRange(FNearPlane, FFarPlane);
    ctx->FFog = FFog;
}

void TTavolinViewport::ApplyLightSettings(Fw::TContext3D* AContext) {
    auto* ctx = dynamic_cast<TTavolinContext*>(AContext);
    if (!ctx) return;
    ctx->ClearLights();
    for (Fw::TLight* light : FLights) {
        if (auto* engineLight = dynamic_cast<TTavolinLight*>(light)) ctx->AddLight(engineLight->GetLightDescriptionEx());
        else ctx->AddLight(light->LightDescription());
    }
}

void TTavolinViewport::ApplySettings() {
    Fw::TContext3D* ctx = Context();
    ApplyRenderSettings(ctx);
    if (FRenderer && FRenderer->SharedContext() != ctx) ApplyRenderSettings(FRenderer->SharedContext());
}

void TTavolinViewport::ApplyRendererSettings() {
    if (FRenderer && FRenderer->SharedContext()) ApplyRenderSettings(FRenderer->SharedContext());
}

void TTavolinViewport::ApplyRendererLights() {
    if (FRenderer && FRenderer->SharedContext()) ApplyLightSettings(FRenderer->SharedContext());
}

// ---------------------------------------------------------------------------
// Renderer and size

void TTavolinViewport::CreateRenderer() {
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    const std::string id = Fw::Format("Viewport@%d", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
    switch (FRendererType) {
        case TRendererType::ForwardRenderer:
            FRenderer = TRenderer::Make<TForwardRenderer>(id, this);
            break;
        case TRendererType::LegacyRenderer:
            FRenderer = TRenderer::Make<TLegacyRenderer>(id, this);
            break;
        default:
            throw Fw::Exception("unsupported renderer type set");
    }
    FRenderer->SetColor(Fw::TAlphaColorF::Create(FFill));
    ApplyRendererSettings();
    ApplyRendererLights();
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) {
        composite->SetSaturation(FSaturation);
        composite->SetEmissiveBlur(FEmissiveBlur);
        composite->SetGlobalIllumDetail(FGlobalIllumDetail);
        composite->SetGlobalIllumSoftness(FGlobalIllumSoftness);
        composite->SetShadowStrength(FShadowStrength);
        composite->SetReflectionStrength(FReflectionStrength);
        composite->SetFXAA(FXAASteps);
    }
    SetCurrentRenderer(FRenderer.get());
}

void TTavolinViewport::Resize() {
    Fw::TControl::Resize();
    // The size given while the viewport is made creates no renderer yet: the
    // renderer type is chosen first (a stored form sets it while loading).
    if (!FConstructed) return;
    const float s = ViewportScale();
    const auto w = static_cast<std::int32_t>(std::nearbyint(Width() * s));
    const auto h = static_cast<std::int32_t>(std::nearbyint(Height() * s));
    if (w < 1 || h < 1) {
        Fw::Log::d(Fw::Format("ERROR: Illegal viewport resize(%d, %d)", w, h));
        return;
    }
    FCurrentRenderer = nullptr;
    if (!FRenderer) CreateRenderer();
    FRenderer->Resize(Fw::TPoint{w, h}, s);
    ApplyRendererLights();
    ApplyRenderSettings(FRenderer->SharedContext());
    FRenderer->Apply();
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    bitmap->BeginSetup();
    bitmap->SetStyle({Fw::TTextureStyle::RenderTarget});
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TTavolinTextureDataType::dtUnsignedByte);
    bitmap->SetSize(w, h);
    bitmap->SetBitmapScale(s);
    bitmap->EndSetup();
    FBitmap = std::move(bitmap);
    FFrameInBitmap = false;
    UpdateRenderPassesOnResize();
    UpdateFilterContext();
    Invalidate();
}

// A viewport takes its first size while it is made (aligned to its form as
// it is parented there), before it counts as made, so that size makes no
// renderer; a later size equal to it resizes nothing. Such a viewport makes
// its renderer for the size it has as it is first painted (every frame
// starts there: RenderManual, and the frame timer, which the first paint
// starts), whatever the order in which its form, size, parent and alignment
// came.
void TTavolinViewport::TakeItsSize() {
    if (FRenderer || !FConstructed || IsLoading()) return;
    const float s = ViewportScale();
    if (std::nearbyint(Width() * s) >= 1.0f && std::nearbyint(Height() * s) >= 1.0f) Resize();
}

void TTavolinViewport::UpdateFilterContext() {
    TRenderer* r = CurrentRenderer();
    Fw::TPoint size{0, 0};
    if (r && r->CompositeTexture()) size = Fw::TPoint{r->CompositeTexture()->Width(), r->CompositeTexture()->Height()};
    Fw::TFilterManager::ResetContextList();
    Fw::TFilterManager::ResizeContext(size.X, size.Y);
}

// ---------------------------------------------------------------------------
// Frames

void TTavolinViewport::FrameTick(TTavolinTimer*) {
    if (ComponentState().Contains(Fw::TComponentStateItem::csDestroying) || !Visible() || !IsVisible() ||
        FFixedRendering.load() > 0)
        return;
    if (FDiagnostics.Enabled) FDiagnostics.FrameTimeWatch = Fw::TStopwatch::StartNew();
    // The messages' handlers may free the viewport or its form: it is held
    // until the frame is drawn, and goes as the hold closes.
    const THold hold(this);
    Fw::Application().ProcessMessages();
    if (hold.Gone()) return;
    FFixedRendering.fetch_add(1);
    TFinally done{[this] {
        FFixedRendering.fetch_sub(1);
        EndFrameDiagnostics();
    }};
    Fw::TCanvas* canvas = Canvas();
    if (canvas == nullptr || !canvas->BeginScene()) return;
    TFinally scene{[canvas] { canvas->EndScene(); }};
    if (FDrawing) return;
    {
        FDrawing = true;
        TFinally drawing{[this] { FDrawing = false; }};
        Render();
    }
    if (hold.Gone()) return;
    RecalcUpdateRect();
    const Fw::TRectF update = dynamic_cast<Fw::TForm*>(Parent()) ? UpdateRect() : AbsoluteRect();
    if (Fw::TForm* form = Form()) {
        form->InvalidateRect(update);
        form->PaintRects();
    }
}

void TTavolinViewport::Render() {
    Fw::TContext3D* context = Context();
    if (context == nullptr) {
        Fw::Log::d("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering) return;
    // The frame's handlers (the passes' events, the objects' and the
    // behaviours' hooks) may free the viewport or what it lies in, and what
    // the frame listed and reads after them (its passes, the objects drawn,
    // their materials' sources): the frame is a walk, as painting is, so
    // every free waits until it has ended, and the viewport is held. A
    // handler that frees it, or a pass, ends the frame.
    const THold hold(this, true);
    try {
        DrawFrame();
    } catch (const TFrameEnded&) {
    } catch (...) {
        // What failed in a frame of a viewport that went is moot.
        if (!hold.Gone()) throw;
    }
}

void TTavolinViewport::DrawFrame() {
    Fw::TContext3D* context = Context();
    std::lock_guard guard(FLock);
    Fw::TCanvas* canvas = Canvas();
    if (canvas == nullptr || canvas->BeginSceneCount() <= 0) return;
    canvas->Flush();
    auto* ctx = dynamic_cast<TTavolinContext*>(context);
    if (ctx != nullptr && (ctx->Passes() == nullptr || ctx->Passes()->Empty())) UpdateRenderPasses();
    if (ctx == nullptr) return;
    const TBlendSetting blending = ctx->GetGlobalBlending();
    TFinally restore{[ctx, blending] { ctx->SetGlobalBlending(blending); }};
    const double t0 = Fw::TimerService::GetTick();
    ApplyLightSettings(ctx);
    ctx->ResetRenderPasses();
    TTavolinContext::ResetDrawCallDiagnostics();
    TRenderContext renderContext = TRenderContext::Create(
        ctx, this, [this](TRenderContext* c) { RenderPhases(c); }, [this](TRenderContext*) { RenderRenderList(); });
    BuildRenderingList();
    Fw::TCamera* camera = CurrentCamera();
    const Fw::TMatrix3D cameraMatrix = camera ? camera->CameraMatrix() : Fw::TMatrix3D::Identity();
    const float angle = camera ? camera->AngleOfView() : 45.0f;
    ctx->FOriginalCameraMatrix = cameraMatrix;
    // A post-processing pass attaches its picture to the main renderer for
    // the frame; one whose frame failed left it there.
    if (FRenderer) FRenderer->SetAttachedRenderer(nullptr);
    ctx->PreProcessing(&renderContext);
    SetCurrentRenderer(MainPassRenderer());
    TRenderer* main = MainPassRenderer();
    main->BeginMainRenderPass(cameraMatrix, angle);
    {
        TFinally end{[main] { main->EndMainRenderPass(); }};
        RenderPhases(&renderContext);
    }
    ctx->PostProcessing(&renderContext);
    FRenderTime += Fw::TimerService::GetTick() - t0;
    ++FRenderCycles;
    if (FRenderTime >= 0.05) {
        FFPS = 1000.0 / ((FRenderTime / FRenderCycles) * 1000.0);
        if (FDiagnostics.Enabled) {
            FDiagnostics.PaintingTime = FRenderTime;
            FDiagnostics.PaintingCycles = FRenderCycles;
            FDiagnostics.PaintingFPS = FFPS;
            const TDrawCallDiagnostics counters = TTavolinContext::DrawCallDiagnostics();
            FDiagnostics.DrawCalls = counters.DrawCalls;
            FDiagnostics.DrawInstances = counters.DrawInstances;
            FDiagnostics.TotalVertexCount = counters.TotalVertexCount;
            FDiagnostics.TotalIndexCount = counters.TotalIndexCount;
        }
        FRenderCycles = 0;
        FRenderTime = 0.0;
    }
    CopyFrameToBitmap();
}

void TTavolinViewport::RenderPhases(TRenderContext* ARenderContext) {
    TRenderer* r = CurrentRenderer();
    if (r == nullptr) return;
    if (r->BeginOpaqueRendering()) {
        TFinally end{[r] { r->EndOpaqueRendering(); }};
        RenderRenderListByMode(true);
    }
    if (r->BeginTranslucentRendering()) {
        TFinally end{[r] { r->EndTranslucentRendering(); }};
        RenderRenderListByMode(false);
    }
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(r)) composite->Composite(ARenderContext);
}

void TTavolinViewport::CopyFrameToBitmap() {
    TRenderer* r = CurrentRenderer();
    if (r == nullptr || !FBitmap) return;
    Fw::TContext3D* ctx = nullptr;
    if (r->AttachedRenderer()) {
        ctx = r->AttachedRenderer()->SharedContext();
        r->SetAttachedRenderer(nullptr);
    } else {
        ctx = r->SharedContext();
    }
    if (ctx) {
        ctx->CopyToBitmap(*FBitmap, Fw::TRect{0, 0, FBitmap->Width(), FBitmap->Height()});
        FFrameInBitmap = true;
    }
}

// The form has cleared the control's area before it paints it, so every
// path here ends with the frame bitmap drawn: a paint that cannot render
// shows the last finished frame rather than leave the form's fill showing.
void TTavolinViewport::Paint() {
    if (!Visible() || !IsVisible()) return;
    TakeItsSize();
    if (!dynamic_cast<TTavolinContext*>(Context()) || !FRenderer || !FRenderer->SharedContext()) return;
    if (FDrawing) {
        Blit();
        return;
    }
    if (FDiagnostics.Enabled) FDiagnostics.DrawCycleWatch = Fw::TStopwatch::StartNew();
    if (FUseFixedFrameRate && !IsDesigning()) {
        if (FFixedInterval && !FFixedInterval->Active()) FFixedInterval->SetActive(true);
        // The ticks draw the frames and repaint the control; a paint shows
        // the last one (the tick's own repaint, the frame it has just
        // drawn). Only while the bitmap holds no frame yet (the first
        // paint, the first after a resize) does the paint draw one itself.
        if (FFixedInterval && FFixedInterval->Active() &&
            (FFrameInBitmap || FFixedRendering.load() > 0 || FLockRendering)) {
            Blit();
            return;
        }
    }
    if (IsDesigning()) {
        Fw::TCanvas* canvas = PaintingCanvas();
        const Fw::TRectF r = LocalRect();
        canvas->SetStrokeColor(0xA0909090);
        canvas->DrawDashRect(Fw::TRectF{r.Left + 0.5f, r.Top + 0.5f, r.Right - 0.5f, r.Bottom - 0.5f},
                             AbsoluteOpacity());
    } else if (FManualRendering && !FDoManualRender) {
        return;
    }
    if (FDrawing || FLockRendering) {
        Blit();
        return;
    }
    {
        FDrawing = true;
        TFinally drawing{[this] { FDrawing = false; }};
        Render();
    }
    Blit();
}

void TTavolinViewport::Blit() {
    Fw::TCanvas* canvas = PaintingCanvas();
    if (canvas == nullptr || !FBitmap) return;
    canvas->DrawBitmap(*FBitmap, Fw::TRectF{0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())},
                       LocalRect(), AbsoluteOpacity(), true);
    if (FEditMode) DrawDesignOverlay(canvas);
    if (FDiagnostics.Enabled) {
        FDiagnostics.AddDrawCycle(FDiagnostics.DrawCycleWatch.ElapsedMilliseconds(),
                                  FDiagnostics.DrawCycleWatch.ElapsedTicks());
        DrawDiagnosticsOverlay(canvas);
    }
}

void TTavolinViewport::DrawDesignOverlay(Fw::TCanvas* ACanvas) {
    const Fw::TRectF r = LocalRect();
    const float thickness = ACanvas->StrokeThickness();
    ACanvas->SetStrokeColor(0xFFFFFF00u);
    ACanvas->SetStrokeThickness(3.0f);
    ACanvas->DrawRect(Fw::TRectF{r.Left + 1.5f, r.Top + 1.5f, r.Right - 1.5f, r.Bottom - 1.5f}, AbsoluteOpacity());
    ACanvas->SetStrokeThickness(thickness);
    const Fw::TPoint3D p = FDesignCamera ? FDesignCamera->AbsolutePosition() : Fw::TPoint3D{0.0f, 0.0f, 0.0f};
    const Fw::TPoint3D a = FDesignCameraX ? FDesignCameraX->RotationAngle()->Point() : Fw::TPoint3D{0.0f, 0.0f, 0.0f};
    ACanvas->FillText(r, Fw::Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", p.X, p.Y, p.Z, a.X, a.Y, a.Z), true,
                      0.5f, {}, Fw::TTextAlign::Leading, Fw::TTextAlign::Center);
}

void TTavolinViewport::DrawDiagnosticsOverlay(Fw::TCanvas* ACanvas) {
    if (!FDiagnostics.Enabled) return;
    ACanvas->SetStrokeColor(0xFFFFFF00u);
    ACanvas->FillText(Fw::TRectF{16.0f, 16.0f, 240.0f, 432.0f}, FDiagnostics.OverlayText(), true, 1.0f, {},
                      Fw::TTextAlign::Leading, Fw::TTextAlign::Leading);
}

void TTavolinViewport::EndFrameDiagnostics() {
    if (!FDiagnostics.Enabled) return;
    const Fw::TStopwatch& watch = FDiagnostics.FrameTimeWatch;
    if (FDiagnostics.AddFrame(watch.ElapsedMilliseconds(), watch.ElapsedTicks())) {
        FDiagnostics.RenderPasses = EstimateRenderPasses();
        FDiagnostics.RenderListSize = static_cast<std::int32_t>(RenderingList().size());
    }
}

std::int32_t TTavolinViewport::EstimateRenderPasses() {
    std::int32_t passes = 0;
    if (dynamic_cast<TForwardRenderer*>(FRenderer.get()) != nullptr) passes += 2;
    if (FGlobalIllumDetail > 0) {
        passes += 2;
        if (FGlobalIllumSoftness > 0.0f) passes += 1;
    }
    if (FEmissiveBlur > 0) passes += 1;
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()); composite && composite->FXAA() > 0)
        passes += 1;
    return passes + static_cast<std::int32_t>(FRenderPasses.size());
}

void TTavolinViewport::RenderManual() {
    // The frame's handlers may free the viewport or its form: both are held
    // until the scene is ended (the viewport's hold covers what it lies in).
    const THold hold(this);
    FDoManualRender = true;
    TFinally manual{[this] { FDoManualRender = false; }};
    Invalidate();
    Fw::TForm* form = Form();
    if (form == nullptr) return;
    Fw::TCanvas* canvas = form->Canvas();
    if (canvas == nullptr || !canvas->BeginScene()) return;
    TFinally scene{[canvas] { canvas->EndScene(); }};
    PaintInternal(canvas, AbsoluteRect());
}

// ---------------------------------------------------------------------------
// Render list

void TTavolinViewport::BuildListOf(Fw::TFmxObject* ANode) {
    if (ANode->ChildrenCount() == 0 || IsUpdating()) return;
    const Fw::TClass control3D = Fw::TControl3D::ClassInfo(), sky = TTavolinSkyBox::ClassInfo();
    for (Fw::TFmxObject* child : ANode->ChildList()) {
        if (!child->InheritsFrom(control3D)) continue;
        auto* control = static_cast<Fw::TControl3D*>(child);
        // Sky boxes go first, so they are drawn before everything else.
        if (control->InheritsFrom(sky))
            FRenderingList.insert(FRenderingList.begin(), control);
        else
            FRenderingList.push_back(control);
        // Drawn from this list only: no control draws its children here
        // (DrawsEveryControl), also when they change during the frame.
        control->ClearRenderingList();
        if (control->Visible()) BuildListOf(control);
    }
}

void TTavolinViewport::BuildRenderingList() {
    std::lock_guard guard(FLock);
    FRenderingList.clear();
    FLeftControls.clear();
    BuildListOf(this);
}

void TTavolinViewport::RebuildRenderingList() {
    std::lock_guard guard(FLock);
    if (ChildrenCount() == 0 || IsUpdating()) return;
    FRenderingList.clear();
    FLeftControls.clear();
    for (Fw::TFmxObject* child : ChildList()) {
        auto* control = dynamic_cast<Fw::TControl3D*>(child);
        if (control == nullptr) continue;
        if (dynamic_cast<TTavolinSkyBox*>(control) != nullptr)
            FRenderingList.insert(FRenderingList.begin(), control);
        else
            FRenderingList.push_back(control);
    }
}

const std::vector<Fw::TControl3D*>& TTavolinViewport::RenderingList() const {
    std::lock_guard guard(FLock);
    DropLeftControls();
    return FRenderingList;
}

// The list is made once a frame; a control that leaves the scene meanwhile
// (at any depth: freed, freed with its siblings, taken out) is noted and
// dropped before the list is next read, so picking and drawing never reach a
// freed control. One that comes back before then keeps its place; a new one
// made at a freed one's address is not that one, and joins the list with the
// next frame, as it would anywhere else.
void TTavolinViewport::ControlLeft(Fw::TControl3D* AControl) {
    std::lock_guard guard(FLock);
    if (FRenderingList.empty()) return;
    FLeftControls.try_emplace(AControl, AControl->Serial());
    // Many leaving at once are dropped in one pass per list length (not
    // while the list is walked: the walk drops them keeping its place).
    if (!FWalkingList && FLeftControls.size() >= FRenderingList.size()) DropLeftControls();
}

void TTavolinViewport::ControlJoined(Fw::TControl3D* AControl) {
    std::lock_guard guard(FLock);
    if (FLeftControls.empty()) return;
    const auto left = FLeftControls.find(AControl);
    if (left != FLeftControls.end() && left->second == AControl->Serial()) FLeftControls.erase(left);
}

std::size_t TTavolinViewport::DropLeftControls(std::size_t AIndex) const {
    if (FLeftControls.empty()) return 0;
    std::size_t before = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FRenderingList.size(); ++i) {
        Fw::TControl3D* control = FRenderingList[i];
        if (FLeftControls.contains(control)) {
            if (i < AIndex) ++before;
            continue;
        }
        FRenderingList[kept++] = control;
    }
    FRenderingList.resize(kept);
    FLeftControls.clear();
    return before;
}

void TTavolinViewport::RenderRenderList() { RenderList(-1); }

void TTavolinViewport::RenderRenderListByMode(bool AOpaque) { RenderList(AOpaque ? 1 : 0); }

void TTavolinViewport::RenderList(int AMode) {
    std::lock_guard guard(FLock);
    if (FRenderingList.empty()) return;
    Fw::TContext3D* context = Context();
    if (context) {
        const Fw::TMatrix3D view = context->CurrentCameraMatrix();
        const Fw::TMatrix3D inverse = view.Inverse();
        const Fw::TPoint3D eye{inverse.M[3].X, inverse.M[3].Y, inverse.M[3].Z};
        FFrustum = TTavolinFrustum::Create(context->CurrentProjectionMatrix(), view, eye);
        if (auto* ctx = dynamic_cast<TTavolinContext*>(context)) {
            ctx->SetFrustum(FFrustum);
            ctx->SetSceneBoundary(FSceneBounds);
        } else if (AMode >= 0) {
            throw Fw::EInvalidCast("Invalid class typecast");
        }
    }
    // The controller of the pass being rendered filters the objects. A pass
    // that draws them with their own materials also leaves out those whose
    // material reads its picture (a mirror in its reflection, a pane in its
    // refraction): the picture is the target being drawn.
    TTavolinRenderPassController* passController = nullptr;
    if (auto* ctx = dynamic_cast<TTavolinContext*>(context))
        if (TRenderPass* pass = ctx->GetCurrentRenderPass())
            passController = dynamic_cast<TTavolinRenderPassController*>(pass->FController);
    const bool ownMaterials = passController != nullptr && passController->Shader() == nullptr;
    FDiagnostics.RenderedObjects = 0;
    Fw::TBoundingBox scratch = Fw::TBoundingBox::Empty();
    const bool walking = std::exchange(FWalkingList, true);
    TFinally walked{[this, walking] { FWalkingList = walking; }};
    for (std::size_t i = 0;; ++i) {
        // Drawing may free controls further on: they leave the list first,
        // and the walk keeps its place among those that stay.
        if (!FLeftControls.empty()) i -= DropLeftControls(i);
        if (i >= FRenderingList.size()) break;
        Fw::TControl3D* control = FRenderingList[i];
        if (AMode >= 0 && control->Opaque() != (AMode == 1)) continue;
        if (passController != nullptr && passController->IsControlIgnored(control)) continue;
        if (TTavolinRenderingHelper::Renderable(control, FFrustum, ComponentState(), scratch, FFrustumCulling, true)) {
            if (ownMaterials && passController->ReadsOutput(control)) continue;
            control->RenderInternal();
            ++FDiagnostics.RenderedObjects;
        }
    }
}

void TTavolinViewport::DoAddObject(Fw::TFmxObject* AObject) {
    Fw::TControl::DoAddObject(AObject);
    if (auto* control = dynamic_cast<Fw::TControl3D*>(AObject)) {
        control->SetNewViewport(this);
        RebuildRenderingList();
        if (IsDesigning())
            if (auto* camera = dynamic_cast<Fw::TCamera*>(AObject); camera && camera->Tag() != DesignObjectTag)
                SetCamera(camera);
    }
}

void TTavolinViewport::DoRemoveObject(Fw::TFmxObject* AObject) {
    Fw::TControl::DoRemoveObject(AObject);
    if (auto* control = dynamic_cast<Fw::TControl3D*>(AObject)) {
        control->SetNewViewport(nullptr);
        std::lock_guard guard(FLock);
        std::erase(FRenderingList, control);
        RebuildRenderingList();
        Repaint();
    }
}

void TTavolinViewport::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    // The cameras, the lights and the passes let go of themselves (also of
    // what the old owner holds as the viewport leaves it).
    Fw::TControl::Notification(AComponent, AOperation);
    if (AOperation == Fw::TOperation::opRemove && AComponent != this) {
        if (auto* control = dynamic_cast<Fw::TControl3D*>(AComponent)) {
            std::lock_guard guard(FLock);
            std::erase(FRenderingList, control);
        }
    }
}

// ---------------------------------------------------------------------------
// Picking, screen and world, screenshots

Fw::IControl* TTavolinViewport::ObjectAtPoint2D(const Fw::TPointF& AScreenPoint) {
    if (!Visible()) return nullptr;
    if (ClipChildren() && !PointInObject(AScreenPoint.X, AScreenPoint.Y)) return nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<Fw::TControl*>(Children(i));
        if (c == nullptr || !c->Visible()) continue;
        if (Fw::IControl* r = c->ObjectAtPoint(AScreenPoint)) return r;
    }
    if (PointInObject(AScreenPoint.X, AScreenPoint.Y) && CheckHitTest(HitTest())) return this;
    return nullptr;
}

Fw::IControl* TTavolinViewport::FindTarget2D(const Fw::TPointF& AScreenPoint, const Fw::TDragObject& AData) {
    if (!Visible()) return nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<Fw::TControl*>(Children(i));
        if (c == nullptr || !c->Visible()) continue;
        if (Fw::IControl* r = c->FindTarget(AScreenPoint, AData)) return r;
    }
    if (!Enabled() || !PointInObject(AScreenPoint.X, AScreenPoint.Y)) return nullptr;
    if (!OnDragOver.Assigned() && !OnDragDrop.Assigned()) return nullptr;
    Fw::TDragOperation operation = Fw::TDragOperation::None;
    DragOver(AData, AbsoluteToLocal(AScreenPoint), operation);
    return operation != Fw::TDragOperation::None || OnDragDrop.Assigned() ? this : nullptr;
}

// Screen-projected objects first, then camera-projected ones; among each,
// the children's own tests keep the nearest (they lower the pick distance).
Fw::IControl* TTavolinViewport::Pick3D(const Fw::TPointF& AScreenPoint, const Fw::TDragObject* AData) {
    Fw::IControl* result = nullptr;
    for (Fw::TProjection projection : {Fw::TProjection::Screen, Fw::TProjection::Camera}) {
        Fw::TControl3D::SetGlobalDistance(65535.0f);
        Fw::TControl3D::SetGlobalProjection(projection);
        for (int i = ChildrenCount() - 1; i >= 0; --i) {
            auto* child = dynamic_cast<Fw::IControl*>(Children(i));
            if (child == nullptr) continue;
            Fw::IControl* answer = nullptr;
            if (AData != nullptr) {
                if (!child->GetVisible()) continue;
                answer = child->FindTarget(AScreenPoint, *AData);
            } else {
                if (!child->GetVisible() && !IsDesigning()) continue;
                answer = child->ObjectAtPoint(AScreenPoint);
            }
            if (answer != nullptr) result = answer;
        }
        if (result != nullptr) break;
    }
    return result;
}

namespace {

// In the designer a click on a mesh of a model selects the model.
Fw::IControl* ModelOfMesh(Fw::IControl* AControl) {
    if (AControl == nullptr) return nullptr;
    if (auto* mesh = dynamic_cast<TTavolinMesh*>(AControl->GetObject()))
        if (Fw::TControl3D* model = mesh->GetModel()) return model;
    return AControl;
}

}  // namespace

Fw::IControl* TTavolinViewport::ObjectAtPoint(const Fw::TPointF& AScreenPoint) {
    Fw::IControl* own = ObjectAtPoint2D(AScreenPoint);
    if (own == nullptr) return nullptr;
    Fw::IControl* result = Pick3D(AScreenPoint, nullptr);
    if (result == nullptr) result = own;
    if (IsDesigning()) result = ModelOfMesh(result);
    return result;
}

Fw::IControl* TTavolinViewport::FindTarget(const Fw::TPointF& AScreenPoint, const Fw::TDragObject& AData) {
    if (ObjectAtPoint2D(AScreenPoint) == nullptr) return nullptr;
    Fw::IControl* result = Pick3D(AScreenPoint, &AData);
    if (result == nullptr) result = FindTarget2D(AScreenPoint, AData);
    if (IsDesigning()) result = ModelOfMesh(result);
    return result;
}

Fw::TPoint3D TTavolinViewport::ScreenToWorld(const Fw::TPointF& APoint2D) {
    Fw::TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    auto* ctx = dynamic_cast<TTavolinContext*>(Context());
    if (camera == nullptr || ctx == nullptr) return {0.0f, 0.0f, 0.0f};
    return ctx->ScreenToWorld(APoint2D, camera->Projection() == Fw::TProjection::Camera);
}

Fw::TPointF TTavolinViewport::WorldToScreen(const Fw::TPoint3D& APoint3D) {
    Fw::TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    auto* ctx = dynamic_cast<TTavolinContext*>(Context());
    if (camera == nullptr || ctx == nullptr) return {0.0f, 0.0f};
    const Fw::TPoint3D p = ctx->WorldToScreen(camera->Projection(), APoint3D);
    return {p.X, p.Y};
}

Fw::TControl3D* TTavolinViewport::RayCastIntersect(const Fw::TPointF& AP) {
    const Fw::TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    std::vector<Fw::TControl3D*> list;
    {
        std::lock_guard guard(FLock);
        list = RenderingList();
    }
    Fw::TControl3D* result = nullptr;
    for (Fw::TControl3D* object : list) {
        if (!object->Visible() && !(IsDesigning() && !object->Locked())) {
            result = nullptr;
            continue;
        }
        if (!object->HitTest()) continue;
        if (!object->OnMouseDown.Assigned() && !object->OnMouseUp.Assigned() && !object->OnMouseMove.Assigned())
            continue;
        const bool unbounded = dynamic_cast<Fw::TLight*>(object) || dynamic_cast<Fw::TDummy*>(object) ||
                               dynamic_cast<Fw::TCamera*>(object) || dynamic_cast<TTavolinSkyBox*>(object);
        if (!unbounded) {
            auto* control = dynamic_cast<TTavolinControl*>(object);
            const Fw::TBoundingBox box = control ? control->GetAbsoluteBoundingBox() : object->GlobalBounds();
            if (!box.IntersectsWith(frustumBox)) continue;
        }
        // Each object is cast on its own: no earlier test's distance or
        // projection decides.
        Fw::TControl3D::SetGlobalDistance(65535.0f);
        Fw::TControl3D::SetGlobalProjection(object->Projection());
        Fw::TVector3D rayPos{0.0f, 0.0f, 0.0f, 0.0f};
        Fw::TVector3D rayDir{0.0f, 0.0f, 0.0f, 0.0f};
        Fw::TPoint3D hit{0.0f, 0.0f, 0.0f};
        if (object->ObjectAtPointWithRay(AP, rayPos, rayDir, hit) == nullptr) {
            result = nullptr;
            continue;
        }
        // A handler that frees the object (or what it lies under) leaves
        // nothing to answer.
        if (!Fw::RaiseHeld(object, object->OnMouseMove, object, Fw::TShiftState{}, AP.X, AP.Y, rayPos, rayDir))
            return nullptr;
        result = object;
        break;
    }
    return result;
}

// The whole last frame drawn scaled into the whole screenshot (the
// screenshot is at most the canvas's largest bitmap on either edge).
//
// The screenshot's scene (the process-wide canvas lock) is opened before the
// viewport's lock is taken: a frame holds its canvas's scene while Render
// takes the viewport's lock, and the one order keeps a screenshot asked for
// on another thread from waiting on a frame that waits on it.
std::unique_ptr<Fw::TBitmap> TTavolinViewport::MakeScreenshot() {
    const float s = Form() != nullptr ? Form()->SceneScale() : 1.0f;
    const auto m = static_cast<float>(Fw::TCanvas::MaxBitmapSize());
    const Fw::TRectF rect = Fw::TRectF{0.0f, 0.0f, Width() * s, Height() * s}.PlaceInto(Fw::TRectF{0.0f, 0.0f, m, m});
    auto bitmap = std::make_unique<Fw::TBitmap>(static_cast<std::int32_t>(std::nearbyint(rect.Width())),
                                                static_cast<std::int32_t>(std::nearbyint(rect.Height())));
    bitmap->SetBitmapScale(s);
    bitmap->Clear(0);
    Fw::TCanvas* canvas = bitmap->Canvas();
    if (canvas->BeginScene()) {
        TFinally end{[canvas] { canvas->EndScene(); }};
        std::lock_guard guard(FLock);
        if (FBitmap && FBitmap->Width() > 0 && FBitmap->Height() > 0)
            canvas->DrawBitmap(*FBitmap,
                               Fw::TRectF{0.0f, 0.0f, static_cast<float>(FBitmap->Width()),
                                          static_cast<float>(FBitmap->Height())},
                               Fw::TRectF{0.0f, 0.0f, static_cast<float>(bitmap->Width()),
                                          static_cast<float>(bitmap->Height())},
                               1.0f, false);
    }
    return bitmap;
}

// ---------------------------------------------------------------------------
// Diagnostics

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled) {
    TRenderingDiagnostics d;
    d.Enabled = AEnabled;
    d.AverageFrameTimeClip = 30;
    d.AverageDrawCycleClip = 1000;
    return d;
}

bool TRenderingDiagnostics::AddFrame(std::int64_t AMilliseconds, std::int64_t AStopwatchTicks) {
    ++TotalFrames;
    ++MeasureFrameCount;
    TotalFrameTimeInMS += AMilliseconds;
    TotalFrameTimeInTicks += AStopwatchTicks;
    MeasureFrameTimeInMS += AMilliseconds;
    MeasureFrameTicks += AStopwatchTicks;
    if (AverageFrameTimeClip <= 0 || TotalFrames % AverageFrameTimeClip != 0) return false;
    const auto count = static_cast<double>(MeasureFrameCount);
    AverageFrameTime = static_cast<float>(static_cast<double>(MeasureFrameTimeInMS) / count);
    AverageFrameTicks = static_cast<float>(static_cast<double>(MeasureFrameTicks) / count);
    // Frames shorter than a millisecond average 0 ms: no rate is known.
    AverageFramesPerSecond = AverageFrameTime > 0.0f ? 1000.0f / AverageFrameTime : 0.0f;
    MeasureFrameCount = 0;
    MeasureFrameTimeInMS = 0;
    MeasureFrameTicks = 0;
    return true;
}

bool TRenderingDiagnostics::AddDrawCycle(std::int64_t AMilliseconds, std::int64_t AStopwatchTicks) {
    ++DrawCycles;
    ++MeasureDrawCycles;
    DrawCycleTimeInMS += AMilliseconds;
    DrawCycleTimeInTicks += AStopwatchTicks;
    MeasureDrawCycleTimeInMS += AMilliseconds;
    MeasureDrawCycleTicks += AStopwatchTicks;
    if (AverageDrawCycleClip <= 0 || DrawCycles % AverageDrawCycleClip != 0) return false;
    const auto count = static_cast<double>(MeasureDrawCycles);
    AverageDrawCycleTime = static_cast<float>(static_cast<double>(MeasureDrawCycleTimeInMS) / count);
    AverageDrawCycleTicks = static_cast<float>(static_cast<double>(MeasureDrawCycleTicks) / count);
    MeasureDrawCycles = 0;
    MeasureDrawCycleTimeInMS = 0;
    MeasureDrawCycleTicks = 0;
    return true;
}

std::string TRenderingDiagnostics::OverlayText() const {
    const std::string separator(39, '-');
    const std::string lines[] = {
        Fw::Format("TotalFrames: %d", TotalFrames),
        Fw::Format("TotalFrameTimeInMS: %d", TotalFrameTimeInMS),
        Fw::Format("TotalFrameTimeInTicks: %d", TotalFrameTimeInTicks),
        separator,
        Fw::Format("MeasureFrameCount: %d", MeasureFrameCount),
        Fw::Format("AverageFrameTime: %n", AverageFrameTime),
        Fw::Format("AverageFrameTicks: %n", AverageFrameTicks),
        Fw::Format("AverageFramesPerSecond: %n", AverageFramesPerSecond),
        separator,
        Fw::Format("MeasureDrawCycles: %d", MeasureDrawCycles),
        Fw::Format("AverageDrawCycleTime: %n", AverageDrawCycleTime),
        Fw::Format("AverageDrawCycleTicks: %n", AverageDrawCycleTicks),
        separator,
        Fw::Format("DrawCalls: %d", DrawCalls),
        Fw::Format("DrawInstances: %d", DrawInstances),
        Fw::Format("TotalVertexCount: %d", TotalVertexCount),
        Fw::Format("TotalIndexCount: %d", TotalIndexCount),
        separator,
        Fw::Format("RenderPasses: %d", RenderPasses),
        Fw::Format("RenderListSize: %d", RenderListSize),
        Fw::Format("RenderedObjects: %d", RenderedObjects),
        separator,
        Fw::Format("PaintingTime: %n", PaintingTime),
        Fw::Format("PaintingCycles: %d", PaintingCycles),
        Fw::Format("PaintingFPS: %n", PaintingFPS),
        Fw::Format("DisplayRefreshRate: %d", DisplayRefreshRate)};
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Streaming

void TTavolinViewport::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TControl::DefineProperties(AFiler);
    // The fog colour as "(r,g,b,a)": forms keep it exactly.
    const TTavolinFogSettings defaults = TTavolinFogSettings::Create(false, 2, 0.001f, 100.0f, 500.0f);
    AFiler.DefineProperty(
        "FogColorF",
        [this](Fw::TReader& AReader) {
            Fw::TAlphaColorF color = FFog.Color;
            ReadAlphaColorFField(AReader, color);
            SetFogColorF(color);
        },
        [this](Fw::TWriter& AWriter) { WriteAlphaColorFField(FFog.Color, AWriter); },
        !(FFog.Color == defaults.Color));
}

void TTavolinViewport::RegisterClass() {
    using C = TTavolinViewport;
    Fw::TClassBuilder<C> b("Tavolin.Viewport");
    b.Property("DesignPosition", &C::DesignPosition, &C::SetDesignPosition)
        .Property("DesignRotationAngle", &C::DesignRotationAngle, &C::SetDesignRotationAngle)
        .Property("RendererType", &C::RendererType, &C::SetRendererType).Default(TRendererType::ForwardRenderer)
        .Property("ManualRendering", &C::ManualRendering, &C::SetManualRendering).Default(false)
        .Property("UseFixedFrameRate", &C::UseFixedFrameRate, &C::SetUseFixedFrameRate).Default(true)
        .Property("FixedFrameRate", &C::FixedFrameRate, &C::SetFixedFrameRate).Default(std::int32_t{60})
        .Property("FrustumCulling", &C::FrustumCulling, &C::SetFrustumCulling).Default(true)
        .Property("HighRes", &C::HighRes, &C::SetHighRes).Default(false)
        .Property("VSync", &C::VSync, &C::SetVSync).Default(false)
        .Property("NearPlane", &C::NearPlane, &C::SetNearPlane).Default(0.1f)
        .Property("FarPlane", &C::FarPlane, &C::SetFarPlane).Default(10000.0f)
        .Property("Fog", &C::GetFog, &C::SetFog).Default(false)
        .Property("FogDensity", &C::GetFogDensity, &C::SetFogDensity).Default(0.001f)
        .Property("FogStart", &C::GetFogStart, &C::SetFogStart).Default(100.0f)
        .Property("FogEnd", &C::GetFogEnd, &C::SetFogEnd).Default(500.0f)
        // The same colour as FogColorF, which forms store.
        .Property("FogColor", &C::GetFogColor, &C::SetFogColor).Stored(false)
        .Property("FogColorF", &C::GetFogColorF, &C::SetFogColorF)
        .Property("OpaqueSaturation", &C::OpaqueSaturation, &C::SetOpaqueSaturation).Default(0.0f)
        .Property("TranslucentSaturation", &C::TranslucentSaturation, &C::SetTranslucentSaturation).Default(1.5f)
        .Property("CompositeSaturation", &C::CompositeSaturation, &C::SetCompositeSaturation).Default(0.0f)
        .Property("EmissiveBlur", &C::EmissiveBlur, &C::SetEmissiveBlur).Default(std::int32_t{0})
        .Property("GlobalIllumDetail", &C::GlobalIllumDetail, &C::SetGlobalIllumDetail).Default(std::int32_t{0})
        .Property("GlobalIllumSoftness", &C::GlobalIllumSoftness, &C::SetGlobalIllumSoftness).Default(1.0f)
        .Property("ShadowStrength", &C::ShadowStrength, &C::SetShadowStrength).Default(0.4f)
        .Property("ReflectionStrength", &C::ReflectionStrength, &C::SetReflectionStrength).Default(0.0f)
        .Property("FXAA", &C::FXAA, &C::SetFXAA).Default(std::int32_t{1})
        .Property("DiagnosticsActive", &C::DiagnosticsActive, &C::SetDiagnosticsActive).Default(false)
        .Property("Camera", &C::Camera, &C::SetCamera)
        .Property("Color", &C::Color, &C::SetColor).Default(Fw::TAlphaColor{0xFF000000u})
        .Property("Multisample", &C::Multisample, &C::SetMultisample).Default(Fw::TMultisample::FourSamples)
        .Property("UsingDesignCamera", &C::UsingDesignCamera, &C::SetUsingDesignCamera).Default(true)
        .Property("Saturation", &C::Saturation, &C::SetSaturation).Public()
        .Property("EditMode", &C::EditMode, &C::SetEditMode).Public()
        .Event("OnClick", &C::OnClick)
        .Event("OnDblClick", &C::OnDblClick)
        .Event("OnMouseDown", &C::OnMouseDown)
        .Event("OnMouseMove", &C::OnMouseMove)
        .Event("OnMouseUp", &C::OnMouseUp)
        .Event("OnMouseWheel", &C::OnMouseWheel)
        .Event("OnMouseEnter", &C::OnMouseEnter)
        .Event("OnMouseLeave", &C::OnMouseLeave)
        .Event("OnKeyDown", &C::OnKeyDown)
        .Event("OnKeyUp", &C::OnKeyUp)
        .Event("OnDragOver", &C::OnDragOver)
        .Event("OnDragDrop", &C::OnDragDrop)
        .Event("OnPaint", &C::OnPaint)
        .Event("OnResize", &C::OnResize);
}

namespace ViewportModule {

void Initialize() {
    Fw::RegisterEnum<TRendererType>({"ForwardRenderer", "LegacyRenderer"});
    TTavolinViewport::RegisterClass();
}

void Finalize() {
    // The filter context belongs to the GPU context, which goes before the
    // framework's modules stop.
    Fw::TFilterManager::FreeContext();
    Fw::UnregisterClass(TTavolinViewport::ClassInfo());
}

}  // namespace ViewportModule

}  // namespace Tavolin
