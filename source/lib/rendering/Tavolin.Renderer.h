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

#include "framework/core/Classes.h"
#include "framework/graphics/Context3D.h"
#include "framework/math/Types.h"
#include "lib/context/Tavolin.Context.Buffers.h"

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

    virtual void SetSize(const Fw::TPoint& AValue);
    virtual void SetScale(float AValue);
    virtual void SetColor(const Fw::TAlphaColorF& AValue);

    void Resize(const Fw::TPoint& ASize, float AScale) { UpdateSize(ASize, AScale); }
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
};

class TLegacyRenderer : public TRenderer {
public:
    using TRenderer::TRenderer;

    bool BeginOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
};

}  // namespace Tavolin
