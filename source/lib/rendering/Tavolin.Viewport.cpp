#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/Tavolin.Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/Messaging.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Platform.h"
#include "framework/graphics/Filters.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Light.h"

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
    if (dynamic_cast<Fw::TLight*>(ACtrl) || dynamic_cast<Fw::TDummy*>(ACtrl) || dynamic_cast<Fw::TCamera*>(ACtrl))
        return true;
    Fw::TBoundingBox box;
    if (auto* control = dynamic_cast<TTavolinControl*>(ACtrl)) {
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
    if (dynamic_cast<Fw::TLight*>(ACtrl) || dynamic_cast<Fw::TDummy*>(ACtrl) || dynamic_cast<Fw::TCamera*>(ACtrl))
        return;
    const Fw::TBoundingBox box = dynamic_cast<TTavolinControl*>(ACtrl)
                                     ? static_cast<TTavolinControl*>(ACtrl)->GetAbsoluteBoundingBox()
                                     : ACtrl->GlobalBounds();
    ASceneBounds = Fw::TBoundingBox::Union(ASceneBounds, box);
}

// ---------------------------------------------------------------------------
// Creation and destruction

TTavolinViewport::TTavolinViewport(Fw::TComponent* AOwner) : Fw::TControl(AOwner) {
    if (Fw::TContextManager::DefaultContextClass() != &TContextOpenGLLinux::Class()) RegisterLinuxContext();
    if (AOwner == nullptr) throw Fw::Exception("owner component not set");
    Fw::TForm* form = FindOwnerForm(AOwner);
    if (form == nullptr) throw Fw::Exception("owner form not found");
    TCustomContextLinuxClass::SetWindowHandle(static_cast<std::uintptr_t>(form->Handle()));
    TTavolinContextDefaults::SetDesignTime(IsDesigning());
    FDiagnostics = TRenderingDiagnostics::Create(false);
    FNearPlane = TTavolinContextDefaults::NearPlane();
    FFarPlane = TTavolinContextDefaults::FarPlane();
    SetAutoCapture(true);
    SetShowHint(true);
}

void TTavolinViewport::AfterConstruction() {
    Fw::TControl::AfterConstruction();
    SetSize(100, 100);
    // Until the design rig exists, the design camera is a plain camera.
    FDesignCamera = Fw::Create<Fw::TCamera>(nullptr);
    FDesignCamera->SetTag(DesignObjectTag);
    FDesignCamera->SetStored(false);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->Position()->SetPoint(Fw::TPoint3D{0.0f, -10.0f, -25.0f});
    FDesignCamera->SetNewViewport(this);
    // Facing the origin: the camera looks along its +Z axis, tilted about X.
    const float pitch = std::atan2(-10.0f, 25.0f) * 180.0f / 3.14159265358979f;
    FDesignCamera->RotationAngle()->SetX(pitch);
    FScaleChangedId = Fw::TMessageManager::DefaultManager().SubscribeToMessage<Fw::TScaleChangedMessage>(
        [this](Fw::TObject*, const Fw::TMessageBase& AMessage) {
            if (static_cast<const Fw::TScaleChangedMessage&>(AMessage).Form == Form()) ScaleChanged();
        });
    SetAlign(Fw::TAlignLayout::Client);
    if (auto* parent = dynamic_cast<Fw::TFmxObject*>(Owner())) SetParent(parent);
    FFill = 0xFF000000;
    FUseFixedFrameRate = true;
    FFixedInterval = std::make_unique<TTavolinTimer>();
    SetFixedFrameRate(60);
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer([this](TTavolinTimer* ASender) { FrameTick(ASender); });
    FDiagnostics.DisplayRefreshRate = Fw::GetDisplayRefreshRate();
    FConstructed = true;
    Invalidate();
}

TTavolinViewport::~TTavolinViewport() = default;

void TTavolinViewport::BeforeDestruction() {
    // The timer goes first: its wait serves a tick blocked in Synchronize
    // (FrameTick sees csDestroying and returns), and ticks still queued are
    // withdrawn, so none runs on a half-destroyed viewport.
    Destroying();
    FFixedInterval.reset();
    FRenderPasses.clear();
    if (FScaleChangedId >= 0)
        Fw::TMessageManager::DefaultManager().Unsubscribe<Fw::TScaleChangedMessage>(FScaleChangedId);
    FScaleChangedId = -1;
    if (FDesignCamera) {
        FDesignCamera->Free();
        FDesignCamera = nullptr;
    }
    // Children and owned components go while the lock, the list and the
    // renderer still live.
    Fw::TControl::BeforeDestruction();
    std::lock_guard guard(FLock);
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    FLights.clear();
    FRenderingList.clear();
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
        if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
            FRenderPasses.push_back(AController);
            AController->FreeNotification(this);
        }
    }
    UpdateRenderPasses();
}

void TTavolinViewport::UpdateRenderPasses() {
    std::lock_guard guard(FLock);
    const std::vector<Fw::TComponent*> passes = FRenderPasses;
    for (Fw::TComponent* component : passes) Fw::As<TTavolinRenderPassController>(component)->UpdateRenderPass();
}

void TTavolinViewport::UpdateRenderPassesOnResize() {
    std::lock_guard guard(FLock);
    const std::vector<Fw::TComponent*> passes = FRenderPasses;
    for (Fw::TComponent* component : passes) Fw::As<TTavolinRenderPassController>(component)->UpdateOnResize();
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
    std::erase(FRenderPasses, AController);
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
    if (FCamera) FCamera->RemoveFreeNotification(this);
    FCamera = ACamera;
    if (FCamera) FCamera->FreeNotification(this);
    NeedRender();
}

Fw::TCamera* TTavolinViewport::CurrentCamera() {
    if (FUsingDesignCamera || IsDesigning() || FCamera == nullptr) return FDesignCamera;
    return FCamera;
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

void TTavolinViewport::RemoveLight(Fw::TLight* ALight) {
    std::lock_guard guard(FLock);
    std::erase(FLights, ALight);
}

// A scene change asks for a repaint; the control's effects (filters on the
// frame) follow the repaint. Resizing (ForceUpdateEffects) is not needed.
void TTavolinViewport::NeedRender() { Invalidate(); }

Fw::TRectF TTavolinViewport::DoGetUpdateRect() {
    if (FUseFixedFrameRate) return AbsoluteRect();
    return Fw::TControl::DoGetUpdateRect();
}

// ---------------------------------------------------------------------------
// Settings pushed into contexts

void TTavolinViewport::ApplyRenderSettings(Fw::TContext3D* AContext) {
    auto* ctx = dynamic_cast<TTavolinContext*>(AContext);
    if (!ctx) return;
    ctx->FNearPlane = FNearPlane;
    ctx->FFarPlane = FFarPlane;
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
    UpdateRenderPassesOnResize();
    UpdateFilterContext();
    Invalidate();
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
    Fw::Application().ProcessMessages();
    if (ComponentState().Contains(Fw::TComponentStateItem::csDestroying)) return;
    FFixedRendering.fetch_add(1);
    TFinally done{[this] { FFixedRendering.fetch_sub(1); }};
    Fw::TCanvas* canvas = Canvas();
    if (canvas == nullptr || !canvas->BeginScene()) return;
    TFinally scene{[canvas] { canvas->EndScene(); }};
    if (FDrawing) return;
    {
        FDrawing = true;
        TFinally drawing{[this] { FDrawing = false; }};
        Render();
    }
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
    if (ctx) ctx->CopyToBitmap(*FBitmap, Fw::TRect{0, 0, FBitmap->Width(), FBitmap->Height()});
}

void TTavolinViewport::Paint() {
    if (!Visible() || !IsVisible() || FDrawing) return;
    if (!dynamic_cast<TTavolinContext*>(Context()) || !FRenderer || !FRenderer->SharedContext()) return;
    if (FDiagnostics.Enabled) FDiagnostics.DrawCycleWatch = Fw::TStopwatch::StartNew();
    if (FUseFixedFrameRate && !IsDesigning()) {
        if (FFixedInterval && !FFixedInterval->Active()) FFixedInterval->SetActive(true);
        if (FFixedRendering.load() > 0) return;
        if (FFixedInterval && FFixedInterval->Active()) {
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
}

void TTavolinViewport::RenderManual() {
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
    for (Fw::TFmxObject* child : ANode->ChildList()) {
        auto* control = dynamic_cast<Fw::TControl3D*>(child);
        if (control == nullptr) continue;
        // Sky boxes go first, so they are drawn before everything else.
        if (dynamic_cast<TTavolinSkyBox*>(control) != nullptr)
            FRenderingList.insert(FRenderingList.begin(), control);
        else
            FRenderingList.push_back(control);
        control->ClearRenderingList();
        if (control->Visible()) BuildListOf(control);
    }
}

void TTavolinViewport::BuildRenderingList() {
    std::lock_guard guard(FLock);
    FRenderingList.clear();
    BuildListOf(this);
}

void TTavolinViewport::RebuildRenderingList() {
    std::lock_guard guard(FLock);
    if (ChildrenCount() == 0 || IsUpdating()) return;
    FRenderingList.clear();
    for (Fw::TFmxObject* child : ChildList())
        if (auto* control = dynamic_cast<Fw::TControl3D*>(child)) FRenderingList.push_back(control);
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
    FDiagnostics.RenderedObjects = 0;
    Fw::TBoundingBox scratch = Fw::TBoundingBox::Empty();
    for (std::size_t i = 0; i < FRenderingList.size(); ++i) {
        Fw::TControl3D* control = FRenderingList[i];
        if (AMode >= 0 && control->Opaque() != (AMode == 1)) continue;
        if (TTavolinRenderingHelper::Renderable(control, FFrustum, ComponentState(), scratch, FFrustumCulling, true)) {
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
    Fw::TControl::Notification(AComponent, AOperation);
    if (AOperation == Fw::TOperation::opRemove) {
        if (AComponent == FCamera) FCamera = nullptr;
        CleanupRenderPasses(AComponent);
        if (auto* light = dynamic_cast<Fw::TLight*>(AComponent)) RemoveLight(light);
        if (auto* control = dynamic_cast<Fw::TControl3D*>(AComponent)) {
            std::lock_guard guard(FLock);
            std::erase(FRenderingList, control);
        }
    }
}

void TTavolinViewport::RegisterClass() {
    // The settings forms store (those this viewport has so far).
    using V = TTavolinViewport;
    Fw::TClassBuilder<V>("Tavolin.Viewport")
        .Property("RendererType", &V::RendererType, &V::SetRendererType).Default(TRendererType::ForwardRenderer)
        .Property("ManualRendering", &V::ManualRendering, &V::SetManualRendering).Default(false)
        .Property("UseFixedFrameRate", &V::UseFixedFrameRate, &V::SetUseFixedFrameRate).Default(true)
        .Property("FixedFrameRate", &V::FixedFrameRate, &V::SetFixedFrameRate).Default(std::int32_t{60})
        .Property("FrustumCulling", &V::FrustumCulling, &V::SetFrustumCulling).Default(true)
        .Property("HighRes", &V::HighRes, &V::SetHighRes).Default(false)
        .Property("VSync", &V::VSync, &V::SetVSync).Default(false)
        .Property("TranslucentSaturation", &V::TranslucentSaturation, &V::SetTranslucentSaturation).Default(1.5f)
        .Property("EmissiveBlur", &V::EmissiveBlur, &V::SetEmissiveBlur).Default(std::int32_t{0})
        .Property("GlobalIllumDetail", &V::GlobalIllumDetail, &V::SetGlobalIllumDetail).Default(std::int32_t{0})
        .Property("GlobalIllumSoftness", &V::GlobalIllumSoftness, &V::SetGlobalIllumSoftness).Default(1.0f)
        .Property("ShadowStrength", &V::ShadowStrength, &V::SetShadowStrength).Default(0.4f)
        .Property("FXAA", &V::FXAA, &V::SetFXAA).Default(std::int32_t{1})
        .Property("Camera", &V::Camera, [](V* AViewport, Fw::TCamera* ACamera) { AViewport->SetCamera(ACamera); })
        .Property("Color", &V::Color, &V::SetColor).Default(Fw::TAlphaColor{0xFF000000u})
        .Property("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera).Default(true);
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
