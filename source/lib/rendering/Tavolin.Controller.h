#pragma once
// TTavolinController: the engine's non-visual controller component with a
// published Enabled flag, the base of the render passes and of the input
// controller. Descendants override SetEnabled/GetEnabled to start and stop
// what they run.
//
// TTavolinRenderPassController: the base of every render pass. It binds
// itself to a viewport, owns a renderer whose composite texture is the pass's
// output, registers a TRenderPass under its Id in the viewport context's pass
// dictionary, filters which objects it draws and answers the callbacks the
// context makes while it runs the pass. TTavolinRenderPassMaterial and
// TTavolinRenderPassMaterialSource are the bases of the pass materials.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "framework/core/Events.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "lib/context/Tavolin.Context.Rendering.h"
#include "lib/materials/Tavolin.Material.Types.h"
#include "lib/rendering/Tavolin.Renderer.h"

namespace Fw {
class TControl3D;
class TVertexBuffer;
class TIndexBuffer;
}  // namespace Fw

namespace Tavolin {

class TTavolinViewport;
class TTavolinRenderPassMaterialSource;
class TDrawDigest;
class TDrawnDigest;
class THeldDraws;

class TTavolinController : public Fw::TFmxObject {
    FW_CLASS(TTavolinController, Fw::TFmxObject)
public:
    explicit TTavolinController(Fw::TComponent* AOwner);
    ~TTavolinController() override;

    // The flag is read by worker threads of descendants, so it is atomic.
    virtual void SetEnabled(bool AValue);
    virtual bool GetEnabled() const;
    bool Enabled() const { return GetEnabled(); }

    static void RegisterClass();

private:
    std::atomic<bool> FEnabled{false};
};

// One control a pass allows or ignores; the control is not owned and is
// cleared (the item stays) when it is destroyed.
struct TTavolinManagedControl {
    std::string FName;
    Fw::TControl3D* FControl = nullptr;

    const std::string& DisplayName() const { return FName; }
    void SetDisplayName(const std::string& AValue) { FName = AValue; }
    Fw::TControl3D* Control() const { return FControl; }
};

// The controls a pass allows or ignores: a reference of the pass, which
// follows each listed control and clears its item (the item stays) when the
// control goes.
class TTavolinManagedControls final : public Fw::TComponentRefBase {
public:
    // AName: the name the pass's references list it by.
    TTavolinManagedControls(Fw::TComponent* APass, std::string_view AName);
    ~TTavolinManagedControls() override;

    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    const TTavolinManagedControl& Item(std::int32_t AIndex) const { return FItems.at(static_cast<std::size_t>(AIndex)); }
    TTavolinManagedControl& Add(Fw::TControl3D* AControl);
    std::int32_t IndexOf(const Fw::TControl3D* AControl) const;
    bool Contains(const Fw::TControl3D* AControl) const { return IndexOf(AControl) >= 0; }
    TTavolinManagedControl* GetManagedControl(const Fw::TControl3D* AControl);
    void Remove(const Fw::TControl3D* AControl);

    std::string_view Name() const override { return FName; }
    Fw::TClass Accepts() const override;
    bool IsList() const override { return true; }
    bool Refers(const Fw::TComponent* AComponent) const override;
    void Targets(std::vector<Fw::TComponent*>& ATargets) const override;
    bool Put(Fw::TComponent* AComponent) override;
    void Take(const Fw::TComponent* AComponent) override;

protected:
    bool Drop(const Fw::TComponent* AComponent) override;

private:
    std::string_view FName;
    std::vector<TTavolinManagedControl> FItems;
};

// The rectangle a full-target pass draws: two triangles in the pixel space of
// the target, taken to clip space by an orthographic matrix of the target's
// size at depth 0. Neither the camera nor the scene's clip planes reach it,
// so a full-target pass draws the same whatever the scene's depth range.
class TFullTargetQuad {
public:
    TFullTargetQuad();
    ~TFullTargetQuad();

    // The states of a full-target draw: no depth test or writes, colour
    // writes, no scissor, front faces.
    static void ApplyStates(Fw::TContext3D& AContext);
    // Pixels of a target of the size (y down) to clip space, at depth 0.
    static Fw::TMatrix3D PixelsToClip(float AWidth, float AHeight);
    // Draws ARect (pixels of the context's target) through the context's
    // current pass with the blendings; the matrix is Matrix() meanwhile.
    void Draw(TTavolinContext& AContext, const Fw::TRectF& ARect, const TBlendSettings& ABlendings);
    bool Drawing() const { return FDrawing; }
    const Fw::TMatrix3D& Matrix() const { return FMatrix; }
    void Release();

private:
    std::unique_ptr<Fw::TVertexBuffer> FVertices;
    std::unique_ptr<Fw::TIndexBuffer> FIndices;
    Fw::TRectF FRect{0, 0, 0, 0};
    Fw::TMatrix3D FMatrix = Fw::TMatrix3D::Identity();
    bool FDrawing = false;
};

// Sender, the renderer's context, the iteration index and the render pass;
// a method of an object (stored forms bind it to a method of their root).
using TRenderPassEvent = Fw::TEvent<Fw::TObject*, Fw::TContext3D*, std::int32_t, TRenderPass*>;

class TTavolinRenderPassController : public TTavolinController,
                                     public IRenderPassController,
                                     public IMaterialRenderPass {
    FW_CLASS(TTavolinRenderPassController, TTavolinController)
public:
    TTavolinRenderPassController(Fw::TComponent* AOwner, std::string AId = {});
    ~TTavolinRenderPassController() override;
    // SetDefaults, the renderer, the matrices and the control collections.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // --- IRenderPassController / IMaterialRenderPass
    TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
    TRenderPassMethod Method() const override { return FMethod; }
    std::int32_t Iterations() const override { return FIterations; }
    bool DoSkipRendering() const override { return FDoSkipRendering; }
    bool GetEnabled() const override { return TTavolinController::GetEnabled(); }
    void SetEnabled(bool AValue) override { TTavolinController::SetEnabled(AValue); }
    Fw::TMaterialSource* Shader() const override;
    bool IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const override;
    void IncFrameCount() override { ++FFrameCount; }
    void ResetSkippedRendering() override { FDoSkipRendering = false; }
    void BeginRenderPassRendering(Fw::TContext3D* AContext, Fw::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override;
    void EndRenderPassRendering(Fw::TContext3D* AContext) override;
    std::pair<std::int32_t, std::int32_t> ComputeRenderingSize(Fw::TContext3D* AContext, std::int32_t AWidth,
                                                               std::int32_t AHeight) override;
    void RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                         const Fw::TPointF& APoint) override;
    // The texture of the renderer's composite texture; nullptr (with a
    // warning) when a viewport is set but no texture exists.
    Fw::TTexture* GetOutputTexture() override;
    // The renderer's context, whatever the pass was made with (nullptr
    // without renderer): the renderer may have been made anew since.
    Fw::TContext3D* RenderingContext(Fw::TContext3D* AMadeWith) const override;
    // The pass's own texture matrix; for a pass that draws an input pass's
    // picture over its target (a blur), the input's, as it was when the pass
    // last drew: its picture stays where it was drawn while it is kept (the
    // pass switched off, or keeping its output) though the input draws on.
    Fw::TMatrix3D GetTextureMatrix(TTavolinContext& AContext, bool ABias) override;
    IMaterialRenderPass* GetInputPass() override;
    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::Other; }
    // Whether the renderer's targets hold a picture the pass drew: not
    // before its first frame (switched off or skipped until then), nor once
    // they are made anew (a new renderer type, a size), nor when it drew
    // from an input pass that had not.
    bool OutputDrawn() const override;

    // --- properties
    const std::string& Id() const { return FId; }
    virtual void SetId(const std::string& AValue);
    TRenderPassType _Type() const { return FType; }
    virtual void Set_Type(TRenderPassType AValue);
    TTavolinViewport* Viewport() const;
    virtual void SetViewport(TTavolinViewport* AValue);
    void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
    void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
    virtual void SetIterations(std::int32_t AValue);
    TRendererType RendererType() const { return FRendererType; }
    virtual void SetRendererType(TRendererType AValue);
    TRendererFlags RendererFlags() const { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
    TRenderer* Renderer() const { return FRenderer; }
    bool OwnsRenderer() const { return FOwnsRenderer; }
    TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
    bool OverwriteColor() const { return FOverwriteColor; }
    virtual void SetOverwriteColor(bool AValue);
    Fw::TAlphaColor BackgroundColor() const { return FBackgroundColor; }
    virtual void SetBackgroundColor(Fw::TAlphaColor AValue);
    TTavolinRenderPassMaterialSource* PassShader() const { return FShader; }
    virtual void SetShader(TTavolinRenderPassMaterialSource* AValue) { FShader = AValue; }
    std::uint64_t FrameCount() const { return FFrameCount; }
    // Changes whenever the pass begins drawing its output (0: never drawn).
    std::uint64_t OutputStamp() const { return FOutputStamp; }
    bool RenderingSkipped() const { return FDoSkipRendering; }
    const TBlendSettings& Blendings() const { return FBlendings; }
    const Fw::TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
    const Fw::TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }

    Fw::TPoint ViewportSize() const { return FViewportSize; }
    // Sizes from stored forms are clamped to the GPU's largest texture edge.
    virtual void SetViewportSize(const Fw::TPoint& AValue);
    virtual std::int32_t GetViewportWidth();
    virtual void SetViewportWidth(std::int32_t AValue);
    virtual std::int32_t GetViewportHeight();
    virtual void SetViewportHeight(std::int32_t AValue);
    bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
    bool ScaleViewportSize() const { return FScaleViewportSize; }
    void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
    float ViewportScale() const { return FViewportScale; }
    void SetViewportScale(float AValue) { FViewportScale = AValue; }

    TTavolinManagedControls* AllowedControls();
    TTavolinManagedControls* IgnoredControls();

    TRenderPassEvent OnBeginSetup;
    TRenderPassEvent OnEndSetup;
    TRenderPassEvent OnBeginRender;
    TRenderPassEvent OnEndRender;

    // --- operations
    // Internal passes of a composite renderer answer True: they never enter
    // a context's pass dictionary.
    virtual bool IsInternalRenderPass() const { return false; }
    virtual void UpdateOnResize();
    virtual void UpdateRenderPass();
    // A new render pass on the renderer's context, registered nowhere;
    // nullptr without renderer context.
    virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance();
    virtual void SetInputPass(TTavolinRenderPassController* APass);
    TTavolinRenderPassController* InputPassController() const;
    virtual Fw::TMatrix3D GetCurrentModelViewProjectionMatrix();
    virtual void AllowControl(Fw::TControl3D* ACtrl);
    virtual void IgnoreControl(Fw::TControl3D* ACtrl);
    virtual bool IsControlIgnored(Fw::TControl3D* ACtrl);
    // Whether ACtrl's material samples this pass's picture (a default
    // material source linked to the pass with the term that reads it on, a
    // layered one with such a layer, or a proxy showing such an object). A
    // pass that draws the objects with their own materials leaves such a
    // control out: drawn into the picture it reads, it would read what it is
    // writing. An object linked to the pass that reads nothing of it (its
    // reflections off, or of no power) is drawn like any other.
    bool ReadsOutput(const Fw::TControl3D* ACtrl) const;
    Fw::TMatrix3D GetTextureMatrix(bool AUseBias) const;
    virtual void BindRenderer();
    virtual void UnbindRenderer();
    virtual Fw::TMatrix3D GetViewMatrix();
    virtual Fw::TMatrix3D GetViewMatrix(Fw::TContext3D* AContext);
    virtual Fw::TMatrix3D GetProjectionMatrix();
    virtual Fw::TMatrix3D GetProjectionMatrix(Fw::TContext3D* AContext);
    virtual void SkipRendering() { FDoSkipRendering = true; }
    // The view matrix is worked out anew before it is next read.
    void RecalcViewMatrix() { FRecalcViewMatrix = true; }
    // The size and scale, and the viewport an internal pass of a renderer
    // draws for (which tells the pass when it goes; null: none).
    void SetViewportSizeAndScaleWithoutResize(Fw::TComponent* AViewport, const Fw::TPoint& ASize, float AScale);
    // The viewport alone, without registering the pass there.
    void FollowViewport(TTavolinViewport* AViewport);
    virtual void RefreshRenderer();

    // The frame buffer and texture the pass draws into.
    TFrameBufferObject* FBO() const;
    Fw::TTexture* FBOTexture() const;

    static void RegisterClass();

protected:
    virtual void CreatePassRenderer();
    virtual void ApplyRenderer();
    virtual void ResizeRenderer(const Fw::TPoint& ASize, float AScale);
    virtual void SetRendererColor(const Fw::TAlphaColorF& AColor);
    // The renderer's composite texture; nothing here, so the renderer makes
    // its own.
    virtual void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                          std::unique_ptr<TTavolinTextureBitmap>& ATexture);
    virtual void RemoveRenderPassIds(const std::string& AId);
    virtual void ReleaseRenderPassIds(const std::string& AOldId, const std::string& ANewId);
    virtual void ApplyBackgroundColor();
    virtual void BeginSetup(std::int32_t ACount, TRenderPass* APass);
    virtual void EndSetup(std::int32_t ACount, TRenderPass* APass);
    virtual void DoBeginRendering(Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass);
    virtual void DoEndRendering(Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass);
    virtual void RecreateRenderer(Fw::TContext3D* AContext, std::int32_t AWidth, std::int32_t AHeight);
    virtual void DoUpdateRenderPass(TRenderPass* APass) { (void)APass; }
    virtual void EnsureAllowedControls();
    virtual void EnsureIgnoredControls();
    virtual TTavolinRenderPassMaterialSource* CreateMaterialSource() = 0;
    virtual void SetDefaults();
    void DoSetName(const std::string& ANewName) override;

    void TakeViewport(Fw::TComponent* AViewport);
    // The viewport went or was taken out of the pass's sight: a viewport
    // being freed takes the pass's render pass with it (the pass only
    // forgets it); one that stays is left whole.
    void ViewportWent(Fw::TComponent* AViewport);
    // Leaves AViewport (the pass's or the one it had): its list of passes,
    // its renderers and its context's render pass of the pass's Id.
    void LeaveViewport(TTavolinViewport* AViewport);
    void RemoveRenderPassIdsOf(TTavolinViewport* AViewport, const std::string& AId);
    // The renderer's context as an engine context, or nullptr.
    TTavolinContext* RendererContext() const;
    // Frees the renderer when owned and forgets it.
    void FreeRenderer();
    // Points the render pass registered under the Id at the renderer's
    // current context.
    void RefreshRegisteredPassContext();

    // The set-up of a pass that draws one rectangle over its target: the
    // full-target states, the identity camera with the viewport camera's
    // angle of view (for materials that project into the scene); with
    // AClearOpaque colour target 0 is cleared to opaque black first.
    void BeginFullTargetSetup(bool AClearOpaque);
    // The viewport camera's angle of view (45 without camera) into the
    // renderer's context.
    void ApplyViewportAngleOfView(Fw::TContext3D* AContext);
    // A pass's target into a digest: the context and its size, the texture,
    // its GL name and size.
    static void AddTargetToDigest(TDrawDigest& ADigest, TTavolinContext* AContext, Fw::TTexture* ATexture);
    // Walks ADrawList with its draws feeding ADigest and held in AHeld, not
    // drawn. A walk that fails lets the held draws go, gives the context
    // ACamera back and makes ADigests forget what the output holds.
    static void WalkHeldDraws(TTavolinContext* AContext, const std::function<void()>& ADrawList,
                              TDrawDigest& ADigest, THeldDraws& AHeld, TDrawnDigest& ADigests,
                              const Fw::TMatrix3D& ACamera);
    // After such a walk: whether ADigests holds ADigest, so the output is kept
    // and the held draws go; if not, the output is to be drawn anew from them
    // (AHeldReady) and holds ADigest once drawn.
    static bool KeepsOutput(const TDrawDigest& ADigest, TDrawnDigest& ADigests, THeldDraws& AHeld, bool& AHeldReady);

    TFullTargetQuad FFullTarget;
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<TTavolinViewport, "Viewport", &TTavolinRenderPassController::ViewportWent> FViewport;
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    bool FOwnsRenderer = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags;
    TRenderer* FRenderer = nullptr;
    TRenderer* FPreviousRenderer = nullptr;
    bool FOverwriteColor = false;
    Fw::TAlphaColor FBackgroundColor = 0xFF000000;
    TTavolinRenderPassMaterialSource* FShader = nullptr;
    std::int32_t FIterations = 1;
    std::uint64_t FFrameCount = 0;
    std::uint64_t FOutputStamp = 0;
    bool FDoSkipRendering = false;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TBlendSettings FBlendings{};
    Fw::TMatrix3D FPrevViewMatrix = Fw::TMatrix3D::Identity();
    Fw::TMatrix3D FPrevProjMatrix = Fw::TMatrix3D::Identity();
    Fw::TMatrix3D FViewMatrix = Fw::TMatrix3D::Identity();
    bool FRecalcViewMatrix = true;
    Fw::TMatrix3D FProjMatrix = Fw::TMatrix3D::Identity();
    bool FRecalcProjMatrix = true;
    Fw::TMatrix3D FTextureMatrix = Fw::TMatrix3D::Identity();
    Fw::TMatrix3D FBiasMatrix = Fw::TMatrix3D::Identity();
    // The input pass's texture matrices (without and with bias) when the
    // pass last began drawing from its picture.
    Fw::TMatrix3D FInputTextureMatrix = Fw::TMatrix3D::Identity();
    Fw::TMatrix3D FInputBiasedTextureMatrix = Fw::TMatrix3D::Identity();
    bool FHasInputTextureMatrix = false;
    Fw::TPoint FViewportSize{0, 0};
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 0.0f;
    std::unique_ptr<TTavolinManagedControls> FAllowedControls;
    std::unique_ptr<TTavolinManagedControls> FIgnoredControls;

private:
    void InitializeRenderPass();
    // Whether the pass draws its input pass's picture over its target.
    bool DrawsInputPicture() const;
    // Clamps a size component to the GPU's largest texture edge, with a warning.
    std::int32_t ClampViewportEdge(std::int32_t AValue, const char* AWhat) const;
};

// The base of every pass material: a vertex and a pixel stage of the
// framework's custom material, registered under names that carry a number no
// other material gets; a dying material unregisters them (which drops the
// programs linked from them and those programs' block registrations).
class TTavolinRenderPassMaterial : public Fw::TCustomMaterial {
    FW_CLASS(TTavolinRenderPassMaterial, Fw::TCustomMaterial)
public:
    explicit TTavolinRenderPassMaterial(TTavolinRenderPassMaterialSource* ASource);
    ~TTavolinRenderPassMaterial() override;

    TTavolinRenderPassMaterialSource* Source() const { return FSource; }
    // The picture drawn before this pass: the owner pass's previous renderer
    // (or the viewport's main renderer), its attached renderer first;
    // without those the context's current texture.
    virtual Fw::TTexture* GetPreviousRenderTexture(Fw::TContext3D& AContext);

    // "<word>-<number><suffix>".
    std::string StageName(std::string_view AWord, std::string_view ASuffix) const;

protected:
    // Registers a GLSL stage under the name (remembered for unregistering).
    Fw::TContextShader* RegisterStage(const std::string& AName, Fw::TContextShaderKind AKind, std::string_view AText,
                                      Fw::TContextShaderVariables AVariables);
    // True when the context is an engine context (the pass materials apply
    // their matrices and uniforms only there).
    static TTavolinContext* EngineContext(Fw::TContext3D& AContext);
    bool IsDesigning() const;

    TTavolinRenderPassMaterialSource* FSource = nullptr;
    std::uint64_t FInstanceNumber = 0;

private:
    std::vector<std::string> FStageNames;
};

class TTavolinRenderPassMaterialSource : public Fw::TMaterialSource {
    FW_CLASS(TTavolinRenderPassMaterialSource, Fw::TMaterialSource)
public:
    explicit TTavolinRenderPassMaterialSource(TTavolinRenderPassController* AOwnerPass);

    TTavolinRenderPassController* OwnerPass() const { return FOwnerPass; }
    void SetOwnerPass(TTavolinRenderPassController* AValue) { FOwnerPass = AValue; }
    TTavolinRenderPassController* InputPass() const;
    virtual void SetInputPass(TTavolinRenderPassController* AValue);
    // Stores the input pass without running the change hook.
    void StoreInputPass(TTavolinRenderPassController* AValue);
    bool HasMaterial() const { return FHasMaterial; }
    void PassesChanged(Fw::TObject* ASender) {
        (void)ASender;
        InputPassChanged();
    }

protected:
    virtual void InputPassChanged() = 0;

    TTavolinRenderPassController* FOwnerPass = nullptr;
    // A reference of the owner pass (made with the source).
    Fw::TComponentRef<TTavolinRenderPassController, "InputPass"> FInputPass{this, FOwnerPass};
    bool FHasMaterial = false;
};

// The common vertex stage of the full-target passes and the texture lookup
// functions of their pixel stages.
namespace PassShaderText {
// "#version 430" vertex stage: _ModelViewProjMatrix rows, TEX0, v_Position.
std::string VertexStage();
// tex2D, tex2DProj, tex3D, texCube.
std::string_view LookupFunctions();
}  // namespace PassShaderText

namespace ControllerModule {
void Initialize();
void Finalize();
}  // namespace ControllerModule

}  // namespace Tavolin
