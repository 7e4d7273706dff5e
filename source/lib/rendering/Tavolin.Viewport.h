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
#include <unordered_map>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/ComponentRef.h"
#include "framework/forms/Controls.h"
#include "framework/rtl/Time.h"
#include "lib/context/Tavolin.Context.Rendering.h"
#include "lib/rendering/Tavolin.Renderer.h"
#include "lib/rendering/Tavolin.Timer.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

namespace Fw {
class TTimer;
}

namespace Tavolin {

class TTavolinTextureBitmap;
class TTavolinSmoothCameraController;

// Frame statistics, filled while Enabled; RenderedObjects and
// DisplayRefreshRate stay current whether or not diagnostics are enabled.
struct TRenderingDiagnostics {
    Fw::TStopwatch FrameTimeWatch;
    Fw::TStopwatch DrawCycleWatch;
    bool Enabled = false;
    std::int64_t TotalFrames = 0;
    std::int64_t TotalFrameTimeInMS = 0;
    std::int64_t TotalFrameTimeInTicks = 0;
    std::int64_t MeasureFrameCount = 0;
    std::int64_t MeasureFrameTimeInMS = 0;
    std::int64_t MeasureFrameTicks = 0;
    std::int64_t AverageFrameTimeClip = 30;
    float AverageFrameTime = 0.0f;
    float AverageFrameTicks = 0.0f;
    float AverageFramesPerSecond = 0.0f;
    std::int64_t DrawCycles = 0;
    std::int64_t DrawCycleTimeInMS = 0;
    std::int64_t DrawCycleTimeInTicks = 0;
    std::int64_t MeasureDrawCycles = 0;
    std::int64_t MeasureDrawCycleTimeInMS = 0;
    std::int64_t MeasureDrawCycleTicks = 0;
    std::int64_t AverageDrawCycleClip = 1000;
    float AverageDrawCycleTime = 0.0f;
    float AverageDrawCycleTicks = 0.0f;
    std::int64_t DrawCalls = 0;
    std::int64_t DrawInstances = 0;
    std::int64_t TotalVertexCount = 0;
    std::int64_t TotalIndexCount = 0;
    std::int32_t RenderPasses = 0;
    std::int32_t RenderListSize = 0;
    std::int32_t RenderedObjects = 0;
    double PaintingTime = 0.0;
    std::int32_t PaintingCycles = 0;
    double PaintingFPS = 0.0;
    std::int32_t DisplayRefreshRate = 0;

    // Every figure zero, the windows 30 frames and 1000 draw cycles.
    static TRenderingDiagnostics Create(bool AEnabled);

    // One finished frame tick of AMilliseconds (AStopwatchTicks). When the
    // total reaches a multiple of the window, the window's averages are
    // taken (frames per second 0 when the average time is 0), the window
    // starts again and the answer is true.
    bool AddFrame(std::int64_t AMilliseconds, std::int64_t AStopwatchTicks);
    // One Paint that showed a frame; the same with the draw-cycle window.
    bool AddDrawCycle(std::int64_t AMilliseconds, std::int64_t AStopwatchTicks);
    // The overlay: 26 lines ended by CR LF between them, 21 "Name: value"
    // lines and 5 separators of 39 hyphens.
    std::string OverlayText() const;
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
    // A viewport read from a form whose renderer type was not stored (the
    // default) and whose size was set while it was read has no renderer
    // yet: it gets it here, at its size.
    void Loaded() override;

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
    void AddLight(Fw::TLight* ALight) override;
    void RemoveLight(Fw::TLight* ALight) override;
    void NeedRender() override;
    void ControlLeft(Fw::TControl3D* AControl) override;
    void ControlJoined(Fw::TControl3D* AControl) override;
    // Every object is drawn from the flat render list, once a frame.
    bool DrawsEveryControl() override { return true; }
    bool GetVisible() override { return Fw::TControl::GetVisible(); }
    // A form point in the frame's pixels (the viewport's local point times
    // its scale), as the pick ray of a 3D child wants it.
    Fw::TPointF ScreenToLocal(const Fw::TPointF& APoint) override;

    // --- frame
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    virtual void Render();
    virtual void RenderPhases(TRenderContext* ARenderContext);
    virtual void RenderManual();
    // Repaints the control; while the frame timer runs, the next tick does.
    virtual void Invalidate();
    // The same for every repaint request of the framework (the end of an
    // update bracket, a resize).
    void Repaint() override;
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
    // A pass's renderer goes, or leaves the viewport with its pass: it is no
    // longer the current renderer, nor attached to the main one (as a
    // post-processing pass leaves its picture there for the frame).
    void ForgetRenderer(const TRenderer* ARenderer);
    const std::vector<Fw::TComponent*>& RenderPasses() const { return FRenderPasses.Components(); }
    // Each registered controller registers or refreshes its render pass in
    // the context (respectively follows the new size), in registration order.
    virtual void UpdateRenderPasses();
    virtual void UpdateRenderPassesOnResize();

    // --- render list
    virtual void BuildRenderingList();
    virtual void RebuildRenderingList();
    void RenderRenderList();
    void RenderRenderListByMode(bool AOpaque);
    // Without the controls that left the scene since the list was made.
    const std::vector<Fw::TControl3D*>& RenderingList() const;

    // --- picking, screen and world, screenshots
    // The 3D object under the form point: screen-projected objects first,
    // then camera-projected ones, the nearest of each; else the viewport
    // itself (or a 2D child). Nothing outside the viewport.
    Fw::IControl* ObjectAtPoint(const Fw::TPointF& AScreenPoint) override;
    Fw::IControl* FindTarget(const Fw::TPointF& AScreenPoint, const Fw::TDragObject& AData) override;
    // Through the pick ray of the design camera (UsingDesignCamera) or of
    // Camera; (0, 0, 0) and (0, 0) without such a camera or engine context.
    virtual Fw::TPoint3D ScreenToWorld(const Fw::TPointF& APoint2D);
    virtual Fw::TPointF WorldToScreen(const Fw::TPoint3D& APoint3D);
    // The first object of the last frame's render list hit by the ray
    // through the form point AP (it gets a mouse-move event), or null.
    virtual Fw::TControl3D* RayCastIntersect(const Fw::TPointF& AP);
    // The last finished frame, scaled to fit the canvas's maximum bitmap
    // size; transparent before the first frame. Nothing is rendered.
    std::unique_ptr<Fw::TBitmap> MakeScreenshot();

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
    // Clamped to [0, 15].
    virtual void SetEmissiveBlur(std::int32_t AValue);
    std::int32_t GlobalIllumDetail() const { return FGlobalIllumDetail; }
    // Kept as given; the renderer clamps it to [0, 7].
    virtual void SetGlobalIllumDetail(std::int32_t AValue);
    float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    // Clamped to [0, 5].
    virtual void SetGlobalIllumSoftness(float AValue);
    float ShadowStrength() const { return FShadowStrength; }
    // Clamped to [0, 10].
    virtual void SetShadowStrength(float AValue);
    float ReflectionStrength() const { return FReflectionStrength; }
    // Clamped to [0, 10].
    virtual void SetReflectionStrength(float AValue);
    std::int32_t FXAA() const { return FXAASteps; }
    // Clamped to [0, 8].
    virtual void SetFXAA(std::int32_t AValue);

    // Fog, handed to every engine context the viewport draws with.
    virtual bool GetFog() const { return FFog.Enabled; }
    virtual void SetFog(bool AValue);
    virtual std::uint8_t GetFogMode() const { return FFog.Mode; }
    virtual void SetFogMode(std::uint8_t AValue);
    virtual float GetFogDensity() const { return FFog.Density; }
    virtual void SetFogDensity(float AValue);
    virtual float GetFogStart() const { return FFog.FogStart; }
    virtual void SetFogStart(float AValue);
    virtual float GetFogEnd() const { return FFog.FogEnd; }
    virtual void SetFogEnd(float AValue);
    virtual Fw::TAlphaColorF GetFogColorF() const { return FFog.Color; }
    virtual void SetFogColorF(const Fw::TAlphaColorF& AValue);
    virtual Fw::TAlphaColor GetFogColor() const;
    virtual void SetFogColor(Fw::TAlphaColor AValue);
    const TTavolinFogSettings& FogSettings() const { return FFog; }

    float NearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue);
    float FarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue);

    // --- cameras
    Fw::TCamera* Camera() const { return FCamera; }
    // The design camera when Camera is nil, UsingDesignCamera is set or the
    // viewport is designed; else Camera.
    Fw::TCamera* CurrentCamera();
    Fw::TCamera* DesignCamera() const { return FDesignCamera; }
    virtual Fw::TCamera* GetDesignCamera() { return FDesignCamera; }
    virtual TTavolinSmoothCameraController* GetDesignCameraController();
    bool UsingDesignCamera() const { return FUsingDesignCamera; }
    // The design rig follows the viewport's mouse only while it is used.
    void SetUsingDesignCamera(bool AValue);
    // The rig's place and turn; a change moves the rig.
    Fw::TPosition3D* DesignPosition() const { return FDesignPosition.get(); }
    void SetDesignPosition(Fw::TPosition3D* AValue) { FDesignPosition->Assign(AValue); }
    Fw::TPosition3D* DesignRotationAngle() const { return FDesignRotationAngle.get(); }
    void SetDesignRotationAngle(Fw::TPosition3D* AValue) { FDesignRotationAngle->Assign(AValue); }
    // Edit mode: the design camera drives the view, frustum culling is off
    // and the rig can be moved; leaving restores both settings as they were
    // when edit mode was entered. The setter does not compare: True twice
    // saves, then restores.
    bool EditMode() const { return FEditMode; }
    void SetEditMode(bool AValue);
    virtual void ToggleEditMode();
    // In edit mode only: the rig back at the origin unturned, the design
    // camera at (0, -5, -20).
    virtual void ResetDesignCamera();
    // The framework's, then a pending update of an engine camera, then a
    // repaint.
    void EndUpdate() override;
    virtual void EndUpdateWithoutInvalidate() { Fw::TControl::EndUpdate(); }
    // False in edit mode, and while designing with the left Alt key held
    // (the mouse then drives the design camera).
    bool CheckHitTest(bool AHitTest) const override;
    // Point, line and polygon smoothing of the engine context: True sets all
    // three, False clears them; the getter answers whether any is set.
    bool Smooth();
    void SetSmooth(bool AValue);

    float ViewportScale() const;
    bool HighRes() const { return FHighRes; }
    // Renders at the form's scene scale; a change resizes the frame.
    void SetHighRes(bool AValue);
    // The form's scale changed: the frame follows.
    virtual void ScaleChanged() { Resize(); }
    Fw::TAlphaColor Color() const { return FFill; }
    void SetColor(Fw::TAlphaColor AValue);
    // Always TwoSamples: assigning does nothing.
    Fw::TMultisample Multisample() const { return FMultisample; }
    void SetMultisample(Fw::TMultisample) {}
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
    bool DiagnosticsActive() const { return FDiagnostics.Enabled; }
    void SetDiagnosticsActive(bool AValue) { FDiagnostics.Enabled = AValue; }
    // Tests set the display refresh rate the VSync frame rate reads.
    void SetDisplayRefreshRate(std::int32_t AValue) { FDiagnostics.DisplayRefreshRate = AValue; }
    double FPS();
    Fw::TBitmap* FrameBitmap() const { return FBitmap.get(); }
    TTavolinTimer* Timer() const { return FFixedInterval.get(); }
    // The 250 ms timer that repaints a designed viewport (null at run time).
    Fw::TTimer* DesignTimer() const { return FDesignTimer.get(); }
    std::int32_t FramesInFlight() const { return FFixedRendering.load(); }

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void Paint() override;
    void Resize() override;
    Fw::TRectF DoGetUpdateRect() override;
    void DoAddObject(Fw::TFmxObject* AObject) override;
    void DoRemoveObject(Fw::TFmxObject* AObject) override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;

    virtual void CreateRenderer();
    // Makes the renderer of the size the viewport has when it has a size but
    // no renderer yet (as it is painted): see the definition.
    void TakeItsSize();
    void CopyFrameToBitmap();
    void UpdateFrameRateStep();
    // Frames come from the running frame timer, whose ticks repaint.
    bool FramesFromTicks();
    void Blit();
    // The yellow frame and the design camera's place and turn (edit mode).
    void DrawDesignOverlay(Fw::TCanvas* ACanvas);
    // The diagnostics' text (nothing unless enabled).
    void DrawDiagnosticsOverlay(Fw::TCanvas* ACanvas);
    // The end of a frame tick: the frame is counted and, at the end of each
    // window, the pass estimate and the list size are taken.
    void EndFrameDiagnostics();
    // Passes per frame: the renderer's own, the composite steps switched on
    // and the registered pass controllers.
    std::int32_t EstimateRenderPasses();

private:
    // Render's frame, inside its hold.
    void DrawFrame();
    void BuildListOf(Fw::TFmxObject* ANode);
    void RenderList(int AMode);
    // Takes the controls that left the scene out of the list; answers how
    // many of them stood before AIndex.
    std::size_t DropLeftControls(std::size_t AIndex = 0) const;
    void CreateDesignObjects();
    void SwitchDesignSettings();
    void DesignPositionChanged(Fw::TObject* ASender);
    void DesignRotationChanged(Fw::TObject* ASender);
    void DesignRotationXChanged(Fw::TObject*) { DesignRotationAxisChanged(0); }
    void DesignRotationYChanged(Fw::TObject*) { DesignRotationAxisChanged(1); }
    void DesignRotationZChanged(Fw::TObject*) { DesignRotationAxisChanged(2); }
    void DesignRotationAxisChanged(int AAxis);
    // The viewport's own 2D hit test (2D children, then itself), without
    // asking its 3D children.
    Fw::IControl* ObjectAtPoint2D(const Fw::TPointF& AScreenPoint);
    Fw::IControl* FindTarget2D(const Fw::TPointF& AScreenPoint, const Fw::TDragObject& AData);
    Fw::IControl* Pick3D(const Fw::TPointF& AScreenPoint, const Fw::TDragObject* AData);

    TRendererType FRendererType = TRendererType::ForwardRenderer;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;
    Fw::TComponentRef<Fw::TCamera, "Camera"> FCamera{this};
    // The design objects are the viewport's own, but code may free them.
    Fw::TComponentRef<Fw::TCamera, "DesignCamera"> FDesignCamera{this};
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<TTavolinSmoothCameraController, "DesignCameraController"> FDesignCameraX;
    std::unique_ptr<Fw::TTimer> FDesignTimer;
    Fw::TObjectPtr<Fw::TPosition3D> FDesignPosition;
    Fw::TObjectPtr<Fw::TPosition3D> FDesignRotationAngle;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = true;
    bool FStoredFrustumCulling = true;
    Fw::TAlphaColor FFill = 0xFF000000;
    Fw::TMultisample FMultisample = Fw::TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    // The frame bitmap holds a finished frame (false from a resize until the
    // first frame of the new size).
    bool FFrameInBitmap = false;
    bool FConstructed = false;
    mutable std::vector<Fw::TControl3D*> FRenderingList;
    // Controls that left the scene since the list was made and may still be
    // in it, freed perhaps (compared, never read through): the list lets go
    // of them before it is read. Each address keeps the serial of the first
    // control that left from it: only that control coming back takes the
    // note away, not a new one made in a freed one's memory.
    mutable std::unordered_map<Fw::TControl3D*, std::uint64_t> FLeftControls;
    // The list is being drawn.
    bool FWalkingList = false;
    // The lights of the scene (each joins and leaves itself) and the passes
    // that draw for the viewport.
    Fw::TComponentRefList<Fw::TLight, "Lights"> FLights{this};
    Fw::TComponentRefList<Fw::TComponent, "RenderPasses"> FRenderPasses{this};
    int FScaleChangedId = -1;
    double FRenderTime = 0.0;
    std::int32_t FRenderCycles = 0;
    double FFPS = 0.0;
    bool FUseFixedFrameRate = true;
    std::int32_t FFixedFrameRate = 60;
    // Freed by FreeThread: a tick may free the viewport.
    Fw::TThreadPtr<TTavolinTimer> FFixedInterval;
    std::int32_t FFrameRateStep = 16;
    std::atomic<std::int32_t> FFixedRendering{0};
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FVSync = false;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    bool FLockRendering = false;
    mutable std::recursive_mutex FLock;
    Fw::TBoundingBox FSceneBounds = Fw::TBoundingBox::Create(0, 0, 0, 128, 128, 128);
    TTavolinFrustum FFrustum;
    bool FFrustumCulling = true;
    TRenderingDiagnostics FDiagnostics;
    std::unique_ptr<Fw::TBitmap> FBitmap;
    TTavolinFogSettings FFog = TTavolinFogSettings::Create(false, 2, 0.001f, 100.0f, 500.0f);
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
