#pragma once
// Renderers: each owns one off-screen engine context that draws into the
// renderer's composite texture, and fixes the order of a frame: begin main
// pass, opaque phase, translucent phase, (composite), end main pass.
// TRenderer is the base with the multi-target phases; TLegacyRenderer draws
// opaque and translucent objects straight into the composite texture.
//
// Creation is two-phase: construct, then AfterConstruction(), which takes the
// owner's size and makes the context (use TRenderer::Make<T>).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/Classes.h"
#include "framework/graphics/Context3D.h"
#include "framework/math/Types.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Texturing.h"

namespace Tavolin {

class TTavolinTextureBitmap;
class TFrameBufferObject;
class TTavolinContext;
class TRenderer;

enum class TRendererType : std::uint8_t { ForwardRenderer, LegacyRenderer };

enum class TRendererFlag : std::uint8_t { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };
using TRendererFlags = Fw::TSet<TRendererFlag>;

// Sender, pixel size, scale; the handler may hand back a bitmap the renderer
// then owns.
using TOnRendererCreateCompositeTexture =
    std::function<void(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                       std::unique_ptr<TTavolinTextureBitmap>& ATexture)>;

class TRenderer {
public:
    TRenderer(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags,
              TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    // Resources released (final), composite texture freed, then the context.
    virtual ~TRenderer();
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    template <typename T>
    static std::unique_ptr<T> Make(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags = {},
                                   TOnRendererCreateCompositeTexture AEvent = nullptr) {
        auto renderer = std::make_unique<T>(std::move(AId), AOwner, AFlags, std::move(AEvent));
        renderer->AfterConstruction();
        return renderer;
    }
    // Takes the owner's size and scale and makes the context (a viewport
    // owner); without a known owner no context is made.
    virtual void AfterConstruction();

    const std::string& Id() const { return FId; }
    TRendererFlags Flags() const { return FFlags; }
    Fw::TContext3D* SharedContext() const { return FSharedContext.get(); }
    TRenderTargets RenderTargets() const { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
    TTavolinTextureBitmap* CompositeTexture() const { return FCompositeTexture.get(); }
    Fw::TComponent* Owner() const { return FOwner; }
    void SetOwner(Fw::TComponent* AValue) { FOwner = AValue; }
    Fw::TPoint Size() const { return FSize; }
    float Scale() const { return FScale; }
    Fw::TAlphaColorF Color() const { return FColor; }
    TRenderer* AttachedRenderer() const { return FAttachedRenderer; }
    void SetAttachedRenderer(TRenderer* AValue) { FAttachedRenderer = AValue; }
    // Whether the targets hold a picture their owner drew: false from when
    // they are made (a new renderer, a resize) until the owner says it drew
    // into them; until then they hold nothing anyone drew.
    bool TargetsDrawn() const { return FTargetsDrawn; }
    void SetTargetsDrawn(bool AValue) { FTargetsDrawn = AValue; }

    virtual void SetSize(const Fw::TPoint& AValue);
    virtual void SetScale(float AValue);
    virtual void SetColor(const Fw::TAlphaColorF& AValue);

    void Resize(const Fw::TPoint& ASize, float AScale) { UpdateSize(ASize, AScale); }
    // Whether the context is of ASize and AScale already, so that Resize
    // keeps it; otherwise Resize makes a new context and new resources, which
    // Apply attaches to its buffers.
    bool HasSize(const Fw::TPoint& ASize, float AScale) const;
    void FreeContext();
    virtual void Apply();
    virtual void Reset();

    virtual void BeginMainRenderPass(const Fw::TMatrix3D& ACamera, float AAngleOfView);
    virtual void EndMainRenderPass();
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();

    TFrameBufferObject* DefaultFrameBuf() const;
    TFrameBufferObject* TranslucentBuf() const;

    TOnRendererCreateCompositeTexture OnCreateCompositeTexture;

protected:
    virtual void UpdateSize(const Fw::TPoint& ASize, float AScale);
    virtual void CreateContext();
    // The texture the context draws into (owned through FCompositeTexture).
    virtual Fw::TTexture* CreateCompositeTexture();
    virtual void CreateResources();
    virtual void DestroyResources(bool AFinal);
    virtual void ApplyRenderTargets() {}

    // The context as an engine context, or null.
    TTavolinContext* EngineContext() const;

    std::string FId;
    TRendererFlags FFlags;
    Fw::TMultisample FMultisample = Fw::TMultisample::TwoSamples;
    struct TContextFree {
        void operator()(Fw::TContext3D* AContext) const;
    };
    std::unique_ptr<Fw::TContext3D, TContextFree> FSharedContext;
    TRenderTargets FRenderTargets;
    std::unique_ptr<TTavolinTextureBitmap> FCompositeTexture;
    Fw::TComponent* FOwner = nullptr;
    Fw::TPoint FSize{64, 64};
    float FScale = 1.0f;
    Fw::TAlphaColorF FColor{0.0f, 0.0f, 0.0f, 0.0f};
    TRenderer* FAttachedRenderer = nullptr;
    bool FTargetsDrawn = false;
};

class TLegacyRenderer : public TRenderer {
public:
    using TRenderer::TRenderer;

    bool BeginOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
};

// A render-target texture (style render target) of the pixel size ASize with
// the texture scale AScale, clamped to its edges; along the axes where
// ABorderOf (when given) is clamped to a border, clamped to that border.
std::unique_ptr<Fw::TTexture> CreateRenderTargetTexture(const Fw::TPoint& ASize, float AScale,
                                                        TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                        TTavolinTextureDataType ADataType,
                                                        const TTavolinTexture* ABorderOf = nullptr);

// Two targets a pass alternates between when each iteration reads the
// previous one's result, so no iteration samples the texture it draws into.
// The last iteration always writes the renderer's composite texture.
class TTavolinPingPongTargets {
public:
    // Attaches the target of iteration AIndex of ACount to the renderer's
    // default buffer and answers the texture iteration AIndex - 1 wrote
    // (nullptr for the first).
    Fw::TTexture* Begin(TRenderer* ARenderer, std::int32_t AIndex, std::int32_t ACount);
    Fw::TTexture* Second() const { return FSecond.get(); }
    // The target the last Begin attached (nullptr when it attached none).
    Fw::TTexture* Current() const { return FCurrent; }

private:
    std::unique_ptr<Fw::TTexture> FSecond;
    Fw::TTexture* FCurrent = nullptr;
};

class TTavolinRenderPassController;
class TTavolinRenderPassDeferredComposite;
class TTavolinRenderPassEmissiveBlur;
class TTavolinRenderPassGlobalIllumBlur;
class TTavolinRenderPassEmbeddedVoxelize;
class TTavolinRenderPassEmbeddedGlobalIllum;
class TTavolinRenderPassFXAA;
class TRenderPass;
struct TRenderContext;

// Draws opaque and translucent objects into five targets at once (albedo,
// alpha, position, normals, emissive; a separate albedo target for the
// translucent objects) and merges them into the composite texture through
// internal passes it creates and runs itself: voxelization with voxel global
// illumination and its blur, the emissive blur, the deferred composite and
// FXAA.
class TCompositeRenderer : public TRenderer {
public:
    TCompositeRenderer(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags,
                       TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    ~TCompositeRenderer() override;

    Fw::TTexture* AlbedoTexture() const { return FAlbedoTexture.get(); }
    Fw::TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture.get(); }
    Fw::TTexture* AlphaTexture() const { return FAlphaTexture.get(); }
    Fw::TTexture* PositionTexture() const { return FPositionTexture.get(); }
    Fw::TTexture* NormalsTexture() const { return FNormalsTexture.get(); }
    Fw::TTexture* EmissiveTexture() const { return FEmissiveTexture.get(); }
    TTavolinRenderPassEmissiveBlur* EmissiveBlurCtrl() const { return FEmissiveBlurCtrl; }
    TTavolinRenderPassEmbeddedGlobalIllum* GlobalIllumCtrl() const { return FGlobalIllumCtrl; }
    TTavolinRenderPassEmbeddedVoxelize* VoxelizeCtrl() const { return FVoxelizeCtrl; }
    TTavolinRenderPassGlobalIllumBlur* GlobalIllumBlurCtrl() const { return FGlobalIllumBlurCtrl; }
    TTavolinRenderPassDeferredComposite* DeferredCompositeCtrl() const { return FDeferredCompositeCtrl; }
    TTavolinRenderPassFXAA* FXAACtrl() const { return FFXAACtrl; }

    float TranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue);
    const Fw::TPoint3D& Saturation() const { return FSaturation; }
    void SetSaturation(const Fw::TPoint3D& AValue);
    std::int32_t EmissiveBlur() const { return FEmissiveBlur; }
    void SetEmissiveBlur(std::int32_t AValue);
    std::int32_t GlobalIllumDetail() const { return FGlobalIllumDetail; }
    void SetGlobalIllumDetail(std::int32_t AValue);
    float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    void SetGlobalIllumSoftness(float AValue);
    float ShadowStrength() const { return FShadowStrength; }
    void SetShadowStrength(float AValue);
    float ReflectionStrength() const { return FReflectionStrength; }
    void SetReflectionStrength(float AValue);
    std::int32_t FXAA() const { return FXAASteps; }
    void SetFXAA(std::int32_t AValue);

    bool BeginOpaqueRendering() override;
    // Global illumination, emissive blur, deferred composite, FXAA, in this
    // order.
    virtual void Composite(TRenderContext* ARenderContext);
    // The owner pass took another viewport, or none: the internal passes
    // draw for it (each told when it goes).
    void FollowPassViewport();

protected:
    void CreateContext() override;
    void CreateResources() override;
    void DestroyResources(bool AFinal) override;

    virtual void CreateDeferredCompositePass(bool AFinal);
    virtual void CreateEmissiveBlurPass(bool AFinal);
    virtual void CreateGlobalIllumPasses(bool AFinal);
    virtual void CreateFXAAPass(bool AFinal);
    virtual void DestroyDeferredCompositePass(bool AFinal);
    virtual void DestroyEmissiveBlurPass(bool AFinal);
    virtual void DestroyGlobalIllumPasses(bool AFinal);
    virtual void DestroyFXAAPass(bool AFinal);
    virtual Fw::TTexture* RenderEmissiveBlur(TRenderContext* ARenderContext);
    virtual void RenderGlobalIllum(TRenderContext* ARenderContext);
    virtual void RenderFXAA(TRenderContext* ARenderContext);

    // The viewport the internal passes draw for: the owner when it is one,
    // else the owner pass's viewport.
    Fw::TComponent* PassViewport() const;
    std::string InternalId(std::string_view APart) const;
    // Unregisters the controller from the viewport and frees it (not when
    // final: the owner then frees it).
    void DisposeController(TTavolinRenderPassController* AController, bool AFinal);

    std::unique_ptr<Fw::TTexture> FAlbedoTexture;
    std::unique_ptr<Fw::TTexture> FTranslucentAlbedoTexture;
    std::unique_ptr<Fw::TTexture> FAlphaTexture;
    std::unique_ptr<Fw::TTexture> FPositionTexture;
    std::unique_ptr<Fw::TTexture> FNormalsTexture;
    std::unique_ptr<Fw::TTexture> FEmissiveTexture;
    TTavolinRenderPassEmissiveBlur* FEmissiveBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FEmissiveBlurPass;
    TTavolinRenderPassDeferredComposite* FDeferredCompositeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FDeferredCompositePass;
    TTavolinRenderPassFXAA* FFXAACtrl = nullptr;
    std::unique_ptr<TRenderPass> FFXAAPass;
    TTavolinRenderPassEmbeddedVoxelize* FVoxelizeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FVoxelizePass;
    TTavolinRenderPassEmbeddedGlobalIllum* FGlobalIllumCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumPass;
    TTavolinRenderPassGlobalIllumBlur* FGlobalIllumBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumBlurPass;
    float FTranslucentDistance = 10.0f;
    Fw::TPoint3D FSaturation{0.0f, 0.0f, 0.0f};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    std::int32_t FXAASteps = 1;
};

// The composite renderer the viewport and the render passes use: it binds
// the targets to the context's default and translucent buffers.
class TForwardRenderer : public TCompositeRenderer {
public:
    using TCompositeRenderer::TCompositeRenderer;

protected:
    void ApplyRenderTargets() override;
};

}  // namespace Tavolin
