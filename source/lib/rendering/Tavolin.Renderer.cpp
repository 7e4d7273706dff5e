#include "lib/rendering/Tavolin.Renderer.h"

#include <cmath>
#include <exception>

#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

using Fw::TContextState;

void TRenderer::TContextFree::operator()(Fw::TContext3D* AContext) const {
    if (AContext != nullptr) AContext->Free();
}

TRenderer::TRenderer(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : OnCreateCompositeTexture(std::move(ACompositeTextureEvent)),
      FId(std::move(AId)),
      FFlags(AFlags),
      FRenderTargets({TRenderTarget::Color_0}),
      FOwner(AOwner) {}

TRenderer::~TRenderer() {
    try {
        DestroyResources(true);
    } catch (...) {
    }
    FCompositeTexture.reset();
    FreeContext();
}

void TRenderer::AfterConstruction() {
    if (auto* viewport = dynamic_cast<TTavolinViewport*>(FOwner)) {
        FSize = Fw::TPoint{static_cast<std::int32_t>(std::nearbyint(viewport->Width())),
                           static_cast<std::int32_t>(std::nearbyint(viewport->Height()))};
        FScale = viewport->ViewportScale();
        CreateContext();
    }
}

void TRenderer::SetSize(const Fw::TPoint& AValue) {
    if (AValue.X != FSize.X || AValue.Y != FSize.Y) UpdateSize(AValue, FScale);
}

void TRenderer::SetScale(float AValue) {
    if (AValue != FScale) UpdateSize(FSize, AValue);
}

void TRenderer::SetColor(const Fw::TAlphaColorF& AValue) { FColor = AValue; }

void TRenderer::UpdateSize(const Fw::TPoint& ASize, float AScale) {
    if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
        FSharedContext->Scale() == AScale)
        return;
    FSize = ASize;
    FScale = AScale;
    CreateContext();
    CreateResources();
}

void TRenderer::FreeContext() { FSharedContext.reset(); }

void TRenderer::CreateContext() {
    try {
        DestroyResources(false);
        FreeContext();
    } catch (const std::exception& e) {
        throw Fw::Exception(std::string("Failed to destroy renderer context, before creating a new one - ") +
                            e.what());
    }
    Fw::TTexture* texture = nullptr;
    try {
        texture = CreateCompositeTexture();
    } catch (const std::exception& e) {
        throw Fw::Exception(std::string("Failed to create renderer composite texture - ") + e.what());
    }
    Fw::TContext3D* context = nullptr;
    try {
        context = Fw::TContextManager::CreateFromTexture(texture, FMultisample, true);
    } catch (const std::exception& e) {
        throw Fw::Exception(std::string("Failed to create renderer context - ") + e.what());
    }
    FSharedContext.reset(context);
}

Fw::TTexture* TRenderer::CreateCompositeTexture() {
    FCompositeTexture.reset();
    if (OnCreateCompositeTexture) {
        std::unique_ptr<TTavolinTextureBitmap> bitmap;
        OnCreateCompositeTexture(this, FSize, FScale, bitmap);
        if (bitmap) {
            FCompositeTexture = std::move(bitmap);
            return FCompositeTexture->Texture();
        }
    }
    std::unique_ptr<TTavolinTextureBitmap> bitmap = TTavolinTextureBitmap::Create();
    bitmap->BeginSetup();
    bitmap->SetStyle({Fw::TTextureStyle::RenderTarget});
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TTavolinTextureDataType::dtUnsignedByte);
    bitmap->SetSize(FSize.X, FSize.Y);
    bitmap->SetBitmapScale(FScale);
    bitmap->EndSetup();
    FCompositeTexture = std::move(bitmap);
    Fw::TTexture* texture = FCompositeTexture->Texture();
    texture->SetTextureScale(FScale);
    return texture;
}

void TRenderer::CreateResources() { DestroyResources(false); }

void TRenderer::DestroyResources(bool) {}

TTavolinContext* TRenderer::EngineContext() const { return dynamic_cast<TTavolinContext*>(FSharedContext.get()); }

void TRenderer::Apply() {
    if (TTavolinContext* ctx = EngineContext()) {
        ApplyRenderTargets();
        ctx->LinkDepthBufferToTranslucentBuffer();
    }
}

void TRenderer::Reset() {
    if (TTavolinContext* ctx = EngineContext()) {
        if (ctx->DefaultFrameBuffer()) ctx->DefaultFrameBuffer()->Reset();
        if (ctx->TranslucentFrameBuffer()) ctx->TranslucentFrameBuffer()->Reset();
    }
}

TFrameBufferObject* TRenderer::DefaultFrameBuf() const {
    TTavolinContext* ctx = EngineContext();
    return ctx ? ctx->DefaultFrameBuffer() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const {
    TTavolinContext* ctx = EngineContext();
    return ctx ? ctx->TranslucentFrameBuffer() : nullptr;
}

void TRenderer::BeginMainRenderPass(const Fw::TMatrix3D& ACamera, float AAngleOfView) {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return;
    ctx->BeginSceneRendering();
    ctx->SetContextState(TContextState::csScissorOff);
    ctx->SetCameraMatrix(ACamera);
    ctx->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
    if (TTavolinContext* ctx = EngineContext()) ctx->EndSceneRendering();
}

bool TRenderer::BeginOpaqueRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->DisableBlendingBuffers();
    const TRenderTargets targets = FRenderTargets + TRenderTarget::Depth;
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    for (TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
        fbo->Clear(target, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    fbo->Prepare(FRenderTargets);
    return r;
}

void TRenderer::EndOpaqueRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return;
    ctx->DefaultFrameBuffer()->Unbind(ctx);
    ctx->EndSceneRendering();
}

bool TRenderer::BeginTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->FTranslucentRendering = true;
    ctx->SetContextState(TContextState::csZTestOn);
    TFrameBufferObject* fbo = ctx->TranslucentFrameBuffer();
    fbo->Bind(ctx);
    fbo->Clear(TRenderTarget::Color_0, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    fbo->Clear(TRenderTarget::Color_1, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    const bool r = ctx->BeginSceneRendering();
    ctx->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    ctx->EnableBlendingBuffers();
    const TBlendSetting additive = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                         TBlendFactor::bfOne, TBlendFactor::bfOne, TBlendFactor::bfOne);
    const TBlendSetting reveal =
        TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                              TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
    ctx->SetBlendingByIndex(0, additive);
    ctx->SetBlendingByIndex(1, reveal);
    for (std::int32_t i = 2; i <= 4; ++i) ctx->SetBlendingByIndex(i, additive);
    fbo->Prepare(FRenderTargets);
    return r;
}

void TRenderer::EndTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return;
    ctx->EndSceneRendering();
    ctx->TranslucentFrameBuffer()->Unbind(ctx);
    ctx->FTranslucentRendering = false;
    ctx->FetchMemoryBarrierBit();
    ctx->SetContextState(TContextState::csAlphaBlendOff);
}

// ---------------------------------------------------------------------------

bool TLegacyRenderer::BeginOpaqueRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->DisableBlendingBuffers();
    const TRenderTargets targets = FRenderTargets + TRenderTarget::Depth;
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    ctx->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    fbo->Prepare(FRenderTargets);
    return r;
}

bool TLegacyRenderer::BeginTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->FTranslucentRendering = true;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->EnableBlendingBuffers();
    ctx->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                     TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                     TBlendFactor::bfOneMinusSrcAlpha));
    fbo->Prepare(FRenderTargets);
    return r;
}

void TLegacyRenderer::EndTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return;
    ctx->DefaultFrameBuffer()->Unbind(ctx);
    ctx->EndSceneRendering();
    // The flag is cleared here as in the base renderer: left set, the next
    // frame's opaque phase would draw through the translucent path.
    ctx->FTranslucentRendering = false;
}

}  // namespace Tavolin
