#pragma once
// TTavolinViewport: the 2D control that hosts a 3D scene. Its children are
// the scene's 3D objects; it owns the main renderer (whose off-screen engine
// context is the viewport's context), the render lock, the flat render list,
// the frame timer and the frame bitmap that Paint shows.
//
// A frame: the timer's tick (or Paint, or RenderManual) calls Render, which
// builds the flat render list, draws it through the current renderer's
// opaque and translucent phases and copies the picture into FBitmap; Paint
// then draws FBitmap into the control.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/forms/Controls.h"
#include "framework/rtl/Time.h"
#include "lib/context/Tavolin.Context.Rendering.h"
#include "lib/rendering/Tavolin.Renderer.h"
#include "lib/rendering/Tavolin.Timer.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

namespace Tavolin {

class TTavolinTextureBitmap;

// Frame statistics; RenderedObjects and DisplayRefreshRate stay current
// whether or not diagnostics are enabled.
struct TRenderingDiagnostics {
    Fw::TStopwatch FrameTimeWatch;
    Fw::TStopwatch DrawCycleWatch;
    bool Enabled = false;
    std::int64_t RenderedObjects = 0;
    std::int32_t DisplayRefreshRate = 0;

    static TRenderingDiagnostics Create(bool AEnabled) {
        TRenderingDiagnostics d;
        d.Enabled = AEnabled;
        return d;
    }
};

// The culling rules of the render list.
class TTavolinRenderingHelper {
public:
    static bool Renderable(Fw::TControl3D* ACtrl, const TTavolinFrustum& AFrustum,
                           Fw::TComponentState AComponentState, Fw::TBoundingBox& ASceneBounds, bool AFrustumCulling,
                           bool ACheckVisibility);
    static void UpdateSceneBounds(Fw::TControl3D* ACtrl, Fw::TComponentState AComponentState,
                                  Fw::TBoundingBox& ASceneBounds);
};

class TTavolinViewport : public Fw::TControl, public Fw::IViewport3D {
    FW_CLASS(TTavolinViewport, Fw::TControl)
public:
    // AOwner must be a form or have one up its owner chain.
    explicit TTavolinViewport(Fw::TComponent* AOwner);
    ~TTavolinViewport() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // IViewport3D
    Fw::TFmxObject* GetObject() override { return this; }
    Fw::TContext3D* GetContext() override { return Context(); }
    Fw::TCamera* GetCamera() override { return FCamera; }
    void SetCamera(Fw::TCamera* ACamera) override;
    Fw::TCamera* GetCurrentCamera() override { return CurrentCamera(); }
    bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
    float GetViewportScale() override { return ViewportScale(); }
    int GetLightCount() override { return static_cast<int>(FLights.size()); }
    Fw::TLight* GetLight(int AIndex) override { return FLights.at(static_cast<std::size_t>(AIndex)); }
    void AddLight(Fw::TLight* ALight) override { FLights.push_back(ALight); }
    void RemoveLight(Fw::TLight* ALight) override;
    void NeedRender() override;
    bool GetVisible() override { return Fw::TControl::GetVisible(); }

    // --- frame
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    virtual void Render();
    virtual void RenderPhases(TRenderContext* ARenderContext);
    virtual void RenderManual();
    virtual void Invalidate() { Repaint(); }
    virtual void ForceUpdateEffects() { Resize(); }
    virtual void UpdateDisplayRefreshRate();
    // The framework's filter context follows the frame's size.
    virtual void UpdateFilterContext();
    // The timer's handler (main thread).
    void FrameTick(TTavolinTimer* ASender);

    // --- render-pass controllers, in registration order (not owned)
    virtual void AddRenderPass(Fw::TComponent* AController);
    virtual void RemoveRenderPass(Fw::TComponent* AController);
    virtual void CleanupRenderPasses(Fw::TComponent* AController);
    const std::vector<Fw::TComponent*>& RenderPasses() const { return FRenderPasses; }
    // Each registered controller registers or refreshes its render pass in
    // the context (respectively follows the new size), in registration order.
    virtual void UpdateRenderPasses();
    virtual void UpdateRenderPassesOnResize();

    // --- render list
    virtual void BuildRenderingList();
    virtual void RebuildRenderingList();
    void RenderRenderList();
    void RenderRenderListByMode(bool AOpaque);
    const std::vector<Fw::TControl3D*>& RenderingList() const { return FRenderingList; }

    // --- settings
    virtual void ApplyRenderSettings(Fw::TContext3D* AContext);
    virtual void ApplyLightSettings(Fw::TContext3D* AContext);
    virtual void ApplySettings();
    virtual void ApplyRendererSettings();
    virtual void ApplyRendererLights();

    Fw::TContext3D* Context();
    TRenderer* CurrentRenderer();
    void SetCurrentRenderer(TRenderer* AValue);
    TRenderer* MainPassRenderer() const { return FRenderer.get(); }
    TRendererType RendererType() const { return FRendererType; }
    void SetRendererType(TRendererType AValue);
    // Composite settings, forwarded to a composite main renderer.
    const Fw::TPoint3D& Saturation() const { return FSaturation; }
    virtual void SetSaturation(const Fw::TPoint3D& AValue);
    float OpaqueSaturation() const { return FSaturation.X; }
    void SetOpaqueSaturation(float AValue) { SetSaturation({AValue, FSaturation.Y, FSaturation.Z}); }
    float TranslucentSaturation() const { return FSaturation.Y; }
    void SetTranslucentSaturation(float AValue) { SetSaturation({FSaturation.X, AValue, FSaturation.Z}); }
    float CompositeSaturation() const { return FSaturation.Z; }
    void SetCompositeSaturation(float AValue) { SetSaturation({FSaturation.X, FSaturation.Y, AValue}); }
    std::int32_t EmissiveBlur() const { return FEmissiveBlur; }
    virtual void SetEmissiveBlur(std::int32_t AValue);
    std::int32_t GlobalIllumDetail() const { return FGlobalIllumDetail; }
    virtual void SetGlobalIllumDetail(std::int32_t AValue);
    float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    virtual void SetGlobalIllumSoftness(float AValue);
    float ShadowStrength() const { return FShadowStrength; }
    virtual void SetShadowStrength(float AValue);
    float ReflectionStrength() const { return FReflectionStrength; }
    virtual void SetReflectionStrength(float AValue);
    std::int32_t FXAA() const { return FXAASteps; }
    virtual void SetFXAA(std::int32_t AValue);

    Fw::TCamera* Camera() const { return FCamera; }
    Fw::TCamera* CurrentCamera();
    Fw::TCamera* DesignCamera() const { return FDesignCamera; }
    bool UsingDesignCamera() const { return FUsingDesignCamera; }
    void SetUsingDesignCamera(bool AValue) { FUsingDesignCamera = AValue; }
    float ViewportScale() const;
    bool HighRes() const { return FHighRes; }
    // Renders at the form's scene scale; a change resizes the frame.
    void SetHighRes(bool AValue);
    // The form's scale changed: the frame follows.
    virtual void ScaleChanged() { Resize(); }
    Fw::TAlphaColor Color() const { return FFill; }
    void SetColor(Fw::TAlphaColor AValue);
    bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
    virtual void SetUseFixedFrameRate(bool AValue);
    std::int32_t FixedFrameRate() const { return FFixedFrameRate; }
    // Values below 1 are taken as 1.
    void SetFixedFrameRate(std::int32_t AValue);
    bool VSync() const { return FVSync; }
    void SetVSync(bool AValue);
    std::int32_t FrameRateStep() const { return FFrameRateStep; }
    bool ManualRendering() const { return FManualRendering; }
    void SetManualRendering(bool AValue) { FManualRendering = AValue; }
    bool LockRendering() const { return FLockRendering; }
    void SetLockRendering(bool AValue) { FLockRendering = AValue; }
    bool FrustumCulling() const { return FFrustumCulling; }
    void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
    const Fw::TBoundingBox& SceneBounds() const { return FSceneBounds; }
    void SetSceneBounds(const Fw::TBoundingBox& AValue) { FSceneBounds = AValue; }
    const TTavolinFrustum& CurrentFrustum() const { return FFrustum; }
    const TRenderingDiagnostics& Diagnostics() const { return FDiagnostics; }
    // Tests set the display refresh rate the VSync frame rate reads.
    void SetDisplayRefreshRate(std::int32_t AValue) { FDiagnostics.DisplayRefreshRate = AValue; }
    double FPS();
    float NearPlane() const { return FNearPlane; }
    float FarPlane() const { return FFarPlane; }
    Fw::TBitmap* FrameBitmap() const { return FBitmap.get(); }
    TTavolinTimer* Timer() const { return FFixedInterval.get(); }
    std::int32_t FramesInFlight() const { return FFixedRendering.load(); }

    static void RegisterClass();

protected:
    void Paint() override;
    void Resize() override;
    Fw::TRectF DoGetUpdateRect() override;
    void DoAddObject(Fw::TFmxObject* AObject) override;
    void DoRemoveObject(Fw::TFmxObject* AObject) override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;

    virtual void CreateRenderer();
    void CopyFrameToBitmap();
    void UpdateFrameRateStep();
    void Blit();

private:
    void BuildListOf(Fw::TFmxObject* ANode);
    void RenderList(int AMode);

    TRendererType FRendererType = TRendererType::ForwardRenderer;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;
    Fw::TCamera* FCamera = nullptr;
    Fw::TCamera* FDesignCamera = nullptr;
    Fw::TAlphaColor FFill = 0xFF000000;
    Fw::TMultisample FMultisample = Fw::TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    bool FConstructed = false;
    std::vector<Fw::TControl3D*> FRenderingList;
    std::vector<Fw::TLight*> FLights;
    std::vector<Fw::TComponent*> FRenderPasses;
    int FScaleChangedId = -1;
    double FRenderTime = 0.0;
    std::int32_t FRenderCycles = 0;
    double FFPS = 0.0;
    bool FUseFixedFrameRate = true;
    std::int32_t FFixedFrameRate = 60;
    std::unique_ptr<TTavolinTimer> FFixedInterval;
    std::int32_t FFrameRateStep = 16;
    std::atomic<std::int32_t> FFixedRendering{0};
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FVSync = false;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    bool FLockRendering = false;
    std::recursive_mutex FLock;
    Fw::TBoundingBox FSceneBounds = Fw::TBoundingBox::Create(0, 0, 0, 128, 128, 128);
    TTavolinFrustum FFrustum;
    bool FFrustumCulling = true;
    TRenderingDiagnostics FDiagnostics;
    std::unique_ptr<Fw::TBitmap> FBitmap;
    Fw::TPoint3D FSaturation{0.0f, 1.5f, 0.0f};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    std::int32_t FXAASteps = 1;
};

namespace ViewportModule {
void Initialize();
void Finalize();
}  // namespace ViewportModule

}  // namespace Tavolin
