/*
 * Drives the frame of an offscreen renderer: it builds a composite texture, opens a 3D context on
 * it, and then runs an opaque phase, a translucent phase and, in TCompositeRenderer, a composite
 * step that merges the results. Changing size or scale rebuilds the context first and the
 * size-dependent resources second, because the context is bound to the composite texture.
 * TCompositeRenderer draws into several intermediate textures and keeps pass controllers that
 * blur, light, merge and smooth them, while TLegacyRenderer blends translucent objects straight
 * over the opaque picture. TForwardRenderer decides which textures sit in which slot of the two
 * frame buffers. Most frame methods ask EngineContext() first and do nothing when it returns null.
 */
#include "lib/rendering/Tavolin.Renderer.h"

#include <cmath>
#include <exception>

#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Tavolin.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.FXAA.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

using Fw::TContextState;

// Lets a context go through its own Free() instead of delete, and accepts null.
void TRenderer::TContextFree::operator()(Fw::TContext3D* AContext) const {
    if (AContext != nullptr) AContext->Free();
}

// Stores the settings and builds nothing. The context waits for AfterConstruction, since a virtual
// call made from a constructor would not reach the override of a derived renderer.
TRenderer::TRenderer(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : OnCreateCompositeTexture(std::move(ACompositeTextureEvent)),
      FId(std::move(AId)),
      FFlags(AFlags),
      FRenderTargets({TRenderTarget::Color_0}),
      FOwner(AOwner) {}

// An exception leaving a destructor would end the program, so it is swallowed. Derived parts are
// already gone here, so this call reaches the base DestroyResources only; TCompositeRenderer
// cleans up in its own destructor.
TRenderer::~TRenderer() {
    try {
        DestroyResources(true);
    } catch (...) {
    }
    FCompositeTexture.reset();
    FreeContext();
}

// Takes the first size and scale from the owner and opens the context, but leaves the resources
// for later. Viewport sizes are rounded to the nearest integer, halves going to the even one under
// the default rounding mode: 100.5 becomes 100 and 101.5 becomes 102. With any other owner no
// context is made here.
void TRenderer::AfterConstruction() {
    if (auto* viewport = dynamic_cast<TTavolinViewport*>(FOwner)) {
        FSize = Fw::TPoint{static_cast<std::int32_t>(std::nearbyint(viewport->Width())),
                           static_cast<std::int32_t>(std::nearbyint(viewport->Height()))};
        FScale = viewport->ViewportScale();
        CreateContext();
    } else if (auto* pass = dynamic_cast<TTavolinRenderPassController*>(FOwner)) {
        FSize = pass->ViewportSize();
        FScale = pass->ViewportScale();
        CreateContext();
    }
}

// Compares with the stored size, so setting the same value again costs nothing and does not create
// a context that is absent.
void TRenderer::SetSize(const Fw::TPoint& AValue) {
    if (AValue.X != FSize.X || AValue.Y != FSize.Y) UpdateSize(AValue, FScale);
}

void TRenderer::SetScale(float AValue) {
    if (AValue != FScale) UpdateSize(FSize, AValue);
}

// Takes effect at the next BeginOpaqueRendering, which clears the colour targets with it.
void TRenderer::SetColor(const Fw::TAlphaColorF& AValue) { FColor = AValue; }

// Asks the live context rather than FSize and FScale. Without a context the answer is false, which
// makes UpdateSize build one.
bool TRenderer::HasSize(const Fw::TPoint& ASize, float AScale) const {
    return FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
           FSharedContext->Scale() == AScale;
}

// The fields are written before the rebuild because CreateContext and CreateResources read the new
// size from them.
void TRenderer::UpdateSize(const Fw::TPoint& ASize, float AScale) {
    if (HasSize(ASize, AScale)) return;
    FSize = ASize;
    FScale = AScale;
    CreateContext();
    CreateResources();
}

void TRenderer::FreeContext() { FSharedContext.reset(); }

// Tears down in the order resources, context, then composite texture, and builds the new texture
// before the context that draws into it. Each stage rethrows with its own prefix, so the message
// tells which one failed. If a stage after FreeContext fails, FSharedContext stays null and the
// frame methods that test EngineContext() do nothing.
void TRenderer::CreateContext() {
    // The new targets hold no picture yet.
    FTargetsDrawn = false;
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
        // The context draws into this texture but does not take it over: FCompositeTexture keeps
        // the ownership, so it has to outlive the context's use of it.
        context = Fw::TContextManager::CreateFromTexture(texture, FMultisample, true);
    } catch (const std::exception& e) {
        throw Fw::Exception(std::string("Failed to create renderer context - ") + e.what());
    }
    FSharedContext.reset(context);
}

// Gives the event handler the first chance to supply the bitmap and builds a default one if there
// is no handler or it leaves the pointer null. The returned texture is borrowed from
// FCompositeTexture and is gone once that is reset.
Fw::TTexture* TRenderer::CreateCompositeTexture() {
    FCompositeTexture.reset();
    if (OnCreateCompositeTexture) {
        std::unique_ptr<TTavolinTextureBitmap> bitmap;
        OnCreateCompositeTexture(this, FSize, FScale, bitmap);
        if (bitmap) {
            // A bitmap from the handler is used as it comes: the format, size and scale settings
            // below are not applied to it.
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
    // Fetched only after EndSetup, when size and format are in place.
    Fw::TTexture* texture = FCompositeTexture->Texture();
    texture->SetTextureScale(FScale);
    return texture;
}

// The base has no resources to build, so it only drops the old ones; a derived renderer calls this
// first and then creates its own.
void TRenderer::CreateResources() {
    FTargetsDrawn = false;
    DestroyResources(false);
}

// Nothing to release at this level. CreateContext and CreateResources call it so that a derived
// renderer can let go of its passes and targets before the context goes.
void TRenderer::DestroyResources(bool) {}

// Null both when there is no context and when the context is of another class, so callers need
// just one test for the two cases.
TTavolinContext* TRenderer::EngineContext() const { return dynamic_cast<TTavolinContext*>(FSharedContext.get()); }

// The colour targets are attached first and the depth buffer is linked afterwards. The context
// pointer is fetched once, so ApplyRenderTargets must not replace an existing context.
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

// Null without an engine context, so callers must test the result.
TFrameBufferObject* TRenderer::DefaultFrameBuf() const {
    TTavolinContext* ctx = EngineContext();
    return ctx ? ctx->DefaultFrameBuffer() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const {
    TTavolinContext* ctx = EngineContext();
    return ctx ? ctx->TranslucentFrameBuffer() : nullptr;
}

// Opens a scene that EndMainRenderPass closes. The opaque and translucent phases make their own
// begin and end calls, so each begin needs its matching end.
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

// Returns false without a context, and otherwise what the context's BeginSceneRendering reports.
// EndOpaqueRendering must follow to unbind the buffer and end the scene.
bool TRenderer::BeginOpaqueRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->DisableBlendingBuffers();
    // The targets to draw are made the draw buffers first, so that they are
    // cleared where they are drawn: a clear of a target that is no draw
    // buffer switches the draw buffers for it, and every switch makes the
    // driver finish what it holds (here, each clear on its own).
    fbo->Prepare(FRenderTargets);
    const TRenderTargets targets = FRenderTargets + TRenderTarget::Depth;
    // Clears the colour targets to the background colour and depth to 1.0, so that the first
    // object drawn at a pixel passes the depth test.
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    // These slots hold data rather than a picture (TForwardRenderer puts positions, normals and
    // emission there), so the background colour must not stay in them: zero marks pixels where
    // nothing was drawn.
    for (TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
        fbo->Clear(target, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    // The clears above may have switched the draw buffers, for instance when FRenderTargets holds
    // only Color_0 while Color_2 to Color_4 were cleared. Without this second call the objects
    // could be drawn to the wrong set.
    fbo->Prepare(FRenderTargets);
    return r;
}

void TRenderer::EndOpaqueRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return;
    ctx->DefaultFrameBuffer()->Unbind(ctx);
    ctx->EndSceneRendering();
}

// Sets up blending that needs no sorting of the objects: colours are summed in slot 0 and coverage
// is gathered in slot 1, and the composite pass later merges both with the opaque picture.
bool TRenderer::BeginTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->FTranslucentRendering = true;
    ctx->SetContextState(TContextState::csZTestOn);
    TFrameBufferObject* fbo = ctx->TranslucentFrameBuffer();
    fbo->Bind(ctx);
    // Only slots 0 and 1 are cleared. In TForwardRenderer slots 2 to 4 are the same textures the
    // opaque phase has just filled, so clearing them would lose its positions, normals and
    // emission. Slot 1 is shared as well, and starts again from zero here.
    fbo->Clear(TRenderTarget::Color_0, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    fbo->Clear(TRenderTarget::Color_1, Fw::TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
    const bool r = ctx->BeginSceneRendering();
    ctx->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    ctx->EnableBlendingBuffers();
    const TBlendSetting additive = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                         TBlendFactor::bfOne, TBlendFactor::bfOne, TBlendFactor::bfOne);
    // Gives source + stored * (1 - source), which does not depend on drawing order. From zero,
    // coverages 0.5 and 0.2 give 0.5 and then 0.2 + 0.5 * 0.8 = 0.6; in the other order they give
    // 0.2 and then 0.5 + 0.2 * 0.5 = 0.6.
    const TBlendSetting reveal =
        TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                              TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
    ctx->SetBlendingByIndex(0, additive);
    ctx->SetBlendingByIndex(1, reveal);
    // Whatever translucent objects write to the data slots is added to what the slots already
    // hold.
    for (std::int32_t i = 2; i <= 4; ++i) ctx->SetBlendingByIndex(i, additive);
    fbo->Prepare(FRenderTargets);
    return r;
}

// Undoes what the begin call switched on. The flag and the blending have to go, or the next opaque
// phase would still be treated as translucent.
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
    // Same start as in the base renderer, but without the extra clears of slots 2 to 4, as this
    // renderer keeps no data targets for a later composite.
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->DisableBlendingBuffers();
    const TRenderTargets targets = FRenderTargets + TRenderTarget::Depth;
    fbo->Clear(targets, FColor, 1.0f, 0, false);
    // The composite texture itself becomes the draw target, so the objects land directly in the
    // picture that is shown.
    ctx->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    fbo->Prepare(FRenderTargets);
    return r;
}

bool TLegacyRenderer::BeginTranslucentRendering() {
    TTavolinContext* ctx = EngineContext();
    if (!ctx) return false;
    ctx->FTranslucentRendering = true;
    // No composite follows: the objects blend straight over the opaque
    // picture, their pre-multiplied colour over what is behind it.
    ctx->FTranslucentBlendsOver = true;
    ctx->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    // Works on the default buffer, not the translucent one, and clears nothing: the opaque picture
    // and its depth must stay, as they are what the objects blend over and are tested against.
    TFrameBufferObject* fbo = ctx->DefaultFrameBuffer();
    fbo->Bind(ctx);
    const bool r = ctx->BeginSceneRendering();
    ctx->EnableBlendingBuffers();
    // Computes source + stored * (1 - source alpha). A pre-multiplied value of 0.4 with alpha 0.5
    // over a stored 0.8 gives 0.4 + 0.8 * 0.5 = 0.8. Unlike the summed blending of the base
    // renderer, the result depends on the drawing order.
    ctx->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                     TBlendFactor::bfOneMinusSrcAlpha, TBlendFactor::bfOne,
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
    ctx->FTranslucentBlendsOver = false;
}

// ---------------------------------------------------------------------------
// Render-target textures

std::unique_ptr<Fw::TTexture> CreateRenderTargetTexture(const Fw::TPoint& ASize, float AScale,
                                                        TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                        TTavolinTextureDataType ADataType,
                                                        const TTavolinTexture* ABorderOf) {
    // Builds a texture that can be drawn into, and hands it to the caller. Each side is raised to
    // at least 1, so a size of 0 x 600 gives a 1 x 600 texture instead of a failing one.
    std::unique_ptr<TTavolinTexture> texture = TTavolinTexture::Create();
    texture->SetStyle({Fw::TTextureStyle::RenderTarget});
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetDataType(ADataType);
    // Picks the wrap mode of one axis, named by a pointer to its getter. Only a border clamp is
    // taken over from ABorderOf; any other mode, such as repeating, becomes an edge clamp, so
    // reads past one side do not bring in pixels from the opposite side.
    const auto clamp = [&](TTavolinTextureWrap (TTavolinTexture::*AAxis)() const) {
        return ABorderOf != nullptr && (ABorderOf->*AAxis)() == TTavolinTextureWrap::ClampToBorder
                   ? TTavolinTextureWrap::ClampToBorder
                   : TTavolinTextureWrap::ClampToEdge;
    };
    texture->SetWrapS(clamp(&TTavolinTexture::WrapS));
    texture->SetWrapT(clamp(&TTavolinTexture::WrapT));
    // Copied whatever the wrap modes are, but it shows only on an axis that clamps to the border.
    if (ABorderOf != nullptr) texture->SetBorderColor(ABorderOf->BorderColor());
    // Every target of one frame buffer has the renderer's pixel size (the
    // buffer draws only where all its attachments are); the scale is the
    // texture's own setting.
    texture->SetSize(std::max(1, ASize.X), std::max(1, ASize.Y));
    texture->SetTextureScale(AScale);
    return texture;
}

// Prepares one iteration of a multi-step filter: attaches the texture to write to and returns the
// one to read from, which is the result of the iteration before. Null means that there is no
// earlier result, either because this is the first iteration or because the renderer has no
// composite texture or engine context; FCurrent tells the cases apart, being set only on success.
Fw::TTexture* TTavolinPingPongTargets::Begin(TRenderer* ARenderer, std::int32_t AIndex, std::int32_t ACount) {
    FCurrent = nullptr;
    if (ARenderer == nullptr || ARenderer->CompositeTexture() == nullptr) return nullptr;
    auto* ctx = dynamic_cast<TTavolinContext*>(ARenderer->SharedContext());
    if (ctx == nullptr) return nullptr;
    Fw::TTexture* first = ARenderer->CompositeTexture()->Texture();
    // True means the second texture. Counting back from the end makes the last iteration land in
    // the composite texture: with ACount 3 the targets are composite, second, composite, and with
    // ACount 2 they are second, composite.
    const auto targetOf = [&](std::int32_t AIteration) -> bool { return ((ACount - 1 - AIteration) % 2) != 0; };
    // The range test matters because in C++ -1 % 2 is -1, not 0: an AIndex equal to ACount would
    // otherwise pick the second texture.
    const bool second = AIndex < ACount && targetOf(AIndex);
    // Made only when an iteration needs it, so a single-step filter does without the extra memory,
    // and made again when the composite texture has changed size.
    if (second && (!FSecond || FSecond->Width() != first->Width() || FSecond->Height() != first->Height())) {
        FSecond.reset();
        // The layout of the composite texture, so an iteration's result
        // keeps its precision (half-float moments stay half floats), and its
        // border where it has one (a variance map's, far away), so the next
        // iteration reads past the edges what the finished map gives there.
        TPixelFormatEx components = TPixelFormatEx::RGBA8, format = TPixelFormatEx::BGRA;
        TTavolinTextureDataType type = TTavolinTextureDataType::dtUnsignedByte;
        const auto* engine = dynamic_cast<const TTavolinTexture*>(first);
        // If the composite texture is of another class its layout is unknown here, and the 8-bit
        // defaults above stay in force.
        if (engine != nullptr) {
            components = engine->Components();
            format = engine->Format();
            type = engine->DataType();
        }
        FSecond = CreateRenderTargetTexture(Fw::TPoint{first->Width(), first->Height()}, 1.0f, components, format, type,
                                            engine);
    }
    // Attached afresh: the buffer may still name a texture object the
    // texture has since replaced.
    Fw::TTexture* target = second ? FSecond.get() : first;
    if (TFrameBufferObject* fbo = ctx->DefaultFrameBuffer()) fbo->DetachTexture(target);
    ctx->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
    FCurrent = target;
    if (AIndex <= 0) return nullptr;
    // Within the range of ACount neighbouring iterations have different targets, so the texture
    // read here is not the one just attached for writing.
    return targetOf(AIndex - 1) && FSecond ? FSecond.get() : first;
}

// ---------------------------------------------------------------------------
// TCompositeRenderer

TCompositeRenderer::TCompositeRenderer(std::string AId, Fw::TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(std::move(AId), AOwner, AFlags, std::move(ACompositeTextureEvent)) {
    // Five colour slots, matching the five attachments per buffer that TForwardRenderer makes.
    // Both drawing phases hand this set to Prepare.
    FRenderTargets = TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                                    TRenderTarget::Color_3, TRenderTarget::Color_4};
}

// Runs before the base destructor, while the context still exists, so the targets can still be
// detached from its frame buffers. Exceptions must not leave a destructor.
TCompositeRenderer::~TCompositeRenderer() {
    try {
        // While the owner lives (a new main renderer replaces this one) the
        // internal controllers go with the renderer; a dying owner frees them.
        DestroyResources(FOwner == nullptr || FOwner->IsDestroying());
    } catch (...) {
    }
}

// The renderer may belong to a viewport or to a pass controller; in the second case the viewport
// of that controller is used. The result is null for any other owner.
Fw::TComponent* TCompositeRenderer::PassViewport() const {
    if (dynamic_cast<TTavolinViewport*>(FOwner) != nullptr) return FOwner;
    if (auto* pass = dynamic_cast<TTavolinRenderPassController*>(FOwner)) return pass->Viewport();
    return nullptr;
}

// Points the internal passes to the viewport the owner has now, which may be null. Controllers
// that were not created are skipped.
void TCompositeRenderer::FollowPassViewport() {
    auto* viewport = dynamic_cast<TTavolinViewport*>(PassViewport());
    for (TTavolinRenderPassController* ctrl :
         std::initializer_list<TTavolinRenderPassController*>{FDeferredCompositeCtrl, FEmissiveBlurCtrl,
                                                              FGlobalIllumCtrl, FGlobalIllumBlurCtrl, FFXAACtrl})
        if (ctrl != nullptr) ctrl->FollowViewport(viewport);
    // The voxelize pass is registered with its viewport.
    if (FVoxelizeCtrl != nullptr && FVoxelizeCtrl->Viewport() != viewport) FVoxelizeCtrl->SetViewport(viewport);
}

// The object's address keeps ids apart when two renderers with the same FId live under one owner,
// as when a new one replaces the old. With FId "R", part "_FXAA_" and address 4096 the id is
// "R_FXAA_4096". It holds for the current run only.
std::string TCompositeRenderer::InternalId(std::string_view APart) const {
    return Fw::Format("%s%s%d", FId, std::string(APart),
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
}

// With AFinal set it leaves the controller alone, since the owner frees it and a second Free would
// hit a dead object. Otherwise the viewport drops the pass first, so that it does not keep a
// pointer to freed memory; a viewport that is itself being destroyed is not touched.
void TCompositeRenderer::DisposeController(TTavolinRenderPassController* AController, bool AFinal) {
    if (AController == nullptr || AFinal) return;
    auto* viewport = dynamic_cast<TTavolinViewport*>(PassViewport());
    if (viewport != nullptr && !viewport->IsDestroying()) viewport->RemoveRenderPass(AController);
    AController->Free();
}

// The distance is stored in the context, so a new context has to be given the renderer's value
// again.
void TCompositeRenderer::CreateContext() {
    TRenderer::CreateContext();
    if (TTavolinContext* ctx = EngineContext()) ctx->FTranslucentDistance = FTranslucentDistance;
}

// Rebuilds controllers and target textures for the present size. The composite pass must come
// before the FXAA pass, which is not created without it. With IgnoreRenderTargets set the
// controllers are still made but the textures are not.
void TCompositeRenderer::CreateResources() {
    TRenderer::CreateResources();
    CreateDeferredCompositePass(false);
    CreateEmissiveBlurPass(false);
    CreateGlobalIllumPasses(false);
    CreateFXAAPass(false);
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
    using PF = TPixelFormatEx;
    using DT = TTavolinTextureDataType;
    FAlbedoTexture = CreateRenderTargetTexture(FSize, FScale, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
    // Half floats because translucent colours are summed here: four layers of 0.5 add up to 2.0,
    // which an 8-bit target would cut to 1.0.
    FTranslucentAlbedoTexture = CreateRenderTargetTexture(FSize, FScale, PF::RGBA16F, PF::BGRA, DT::dtHalfFloat);
    FAlphaTexture = CreateRenderTargetTexture(FSize, FScale, PF::R16F, PF::Alpha, DT::dtHalfFloat);
    // Positions and normals have negative components and positions go beyond 1, so both need float
    // formats.
    FPositionTexture = CreateRenderTargetTexture(FSize, FScale, PF::RGBA16F, PF::BGRA, DT::dtHalfFloat);
    FNormalsTexture = CreateRenderTargetTexture(FSize, FScale, PF::RGB16F, PF::BGR, DT::dtHalfFloat);
    // The 0.25 is only the texture's scale setting. The pixel size stays FSize, so at 800 x 600
    // this texture also has 800 x 600 pixels and fits the other attachments.
    FEmissiveTexture = CreateRenderTargetTexture(FSize, 0.25f, PF::RGB8, PF::BGR, DT::dtUnsignedByte);
}

// The passes go first because their controllers were given plain pointers to the textures released
// below. Repeated calls do no harm, as each pointer is null after the first.
void TCompositeRenderer::DestroyResources(bool AFinal) {
    TRenderer::DestroyResources(AFinal);
    DestroyDeferredCompositePass(AFinal);
    DestroyEmissiveBlurPass(AFinal);
    DestroyGlobalIllumPasses(AFinal);
    DestroyFXAAPass(AFinal);
    // The targets leave the context's buffers before they are freed.
    if (TTavolinContext* ctx = EngineContext()) {
        // Some textures are attached to both buffers, so each buffer is asked to drop every one of
        // them.
        for (TFrameBufferObject* fbo : {ctx->DefaultFrameBuffer(), ctx->TranslucentFrameBuffer()})
            if (fbo != nullptr)
                for (Fw::TTexture* t : {FEmissiveTexture.get(), FNormalsTexture.get(), FPositionTexture.get(),
                                        FAlphaTexture.get(), FAlbedoTexture.get(), FTranslucentAlbedoTexture.get()})
                    if (t != nullptr) fbo->DetachTexture(t);
    }
    FEmissiveTexture.reset();
    FNormalsTexture.reset();
    FPositionTexture.reset();
    FAlphaTexture.reset();
    FAlbedoTexture.reset();
    FTranslucentAlbedoTexture.reset();
}

// The owner component owns the new controller and the field only points to it. A controller left
// from before is disposed of first, so that a rebuild does not pile them up under the owner.
void TCompositeRenderer::CreateDeferredCompositePass(bool AFinal) {
    if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl) || FOwner == nullptr) return;
    DestroyDeferredCompositePass(AFinal);
    auto* ctrl = Fw::Create<TTavolinRenderPassDeferredComposite>(FOwner, InternalId("_DeferredComposite_"));
    ctrl->SetCompositeRenderer(this);
    ctrl->SetSaturation(FSaturation);
    ctrl->SetEmissiveBlur(FEmissiveBlur);
    ctrl->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
    FDeferredCompositeCtrl = ctrl;
}

// Created even when the blur amount is 0. RenderEmissiveBlur then skips the pass, and raising the
// amount later needs no rebuild.
void TCompositeRenderer::CreateEmissiveBlurPass(bool AFinal) {
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FOwner == nullptr) return;
    DestroyEmissiveBlurPass(AFinal);
    auto* ctrl = Fw::Create<TTavolinRenderPassEmissiveBlur>(FOwner, InternalId("_EmissiveBlur_"));
    ctrl->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
    ctrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
    FEmissiveBlurCtrl = ctrl;
}

// Builds a chain in which each pass takes the one before as input: voxelize, illumination, blur.
// At detail 0 the controllers exist but are disabled, so SetGlobalIllumDetail can switch them on
// later.
void TCompositeRenderer::CreateGlobalIllumPasses(bool AFinal) {
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FOwner == nullptr) return;
    DestroyGlobalIllumPasses(AFinal);
    const bool enabled = FGlobalIllumDetail > 0;
    auto* voxelize = Fw::Create<TTavolinRenderPassEmbeddedVoxelize>(FOwner, InternalId("_Voxelize_"));
    // Stored before the setters run, so DestroyGlobalIllumPasses can still find the controller if
    // one of them throws.
    FVoxelizeCtrl = voxelize;
    voxelize->SetEnabled(enabled);
    voxelize->SetVoxelSize(TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(SharedContext(), FGlobalIllumDetail));
    // Through the viewport setter: the pass joins the viewport's registry.
    voxelize->SetViewport(dynamic_cast<TTavolinViewport*>(PassViewport()));

    auto* gi = Fw::Create<TTavolinRenderPassEmbeddedGlobalIllum>(FOwner, InternalId("_GlobalIllum_"));
    FGlobalIllumCtrl = gi;
    gi->SetEnabled(enabled);
    gi->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
    gi->SetVoxelGeometry(voxelize);
    gi->SetShadowStrength(FShadowStrength);
    gi->SetReflectionStrength(FReflectionStrength);

    auto* blur = Fw::Create<TTavolinRenderPassGlobalIllumBlur>(FOwner, InternalId("_GlobalIllumBlur_"));
    FGlobalIllumBlurCtrl = blur;
    blur->SetEnabled(enabled);
    blur->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
    blur->SetBlurAmount(FGlobalIllumSoftness);
    blur->SetGlobalIllumPass(gi);
}

// Takes the output of the composite pass as its input, so without that controller there is nothing
// to smooth and any old FXAA pass is simply removed.
void TCompositeRenderer::CreateFXAAPass(bool AFinal) {
    DestroyFXAAPass(AFinal);
    if (FDeferredCompositeCtrl == nullptr || FOwner == nullptr) return;
    auto* ctrl = Fw::Create<TTavolinRenderPassFXAA>(FOwner, InternalId("_FXAA_"));
    ctrl->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
    ctrl->SetIterations(FXAASteps);
    ctrl->SetInputPass(FDeferredCompositeCtrl);
    FFXAACtrl = ctrl;
}

// The pass instance goes before the controller that made it, and the field is nulled before the
// controller is freed, so nothing reached during Free can pick up a dying controller through this
// renderer.
void TCompositeRenderer::DestroyDeferredCompositePass(bool AFinal) {
    FDeferredCompositePass.reset();
    TTavolinRenderPassDeferredComposite* ctrl = FDeferredCompositeCtrl;
    FDeferredCompositeCtrl = nullptr;
    // Cuts the link back to this renderer before the viewport removes and frees the controller.
    if (ctrl != nullptr && !AFinal) ctrl->SetCompositeRenderer(nullptr);
    DisposeController(ctrl, AFinal);
}

void TCompositeRenderer::DestroyEmissiveBlurPass(bool AFinal) {
    FEmissiveBlurPass.reset();
    TTavolinRenderPassEmissiveBlur* ctrl = FEmissiveBlurCtrl;
    FEmissiveBlurCtrl = nullptr;
    DisposeController(ctrl, AFinal);
}

// Disposes in the reverse order of creation, so a pass does not outlive the one that feeds it.
void TCompositeRenderer::DestroyGlobalIllumPasses(bool AFinal) {
    FGlobalIllumBlurPass.reset();
    FGlobalIllumPass.reset();
    FVoxelizePass.reset();
    TTavolinRenderPassGlobalIllumBlur* blur = FGlobalIllumBlurCtrl;
    TTavolinRenderPassEmbeddedGlobalIllum* gi = FGlobalIllumCtrl;
    TTavolinRenderPassEmbeddedVoxelize* voxelize = FVoxelizeCtrl;
    FGlobalIllumBlurCtrl = nullptr;
    FGlobalIllumCtrl = nullptr;
    FVoxelizeCtrl = nullptr;
    DisposeController(blur, AFinal);
    DisposeController(gi, AFinal);
    DisposeController(voxelize, AFinal);
}

void TCompositeRenderer::DestroyFXAAPass(bool AFinal) {
    FFXAAPass.reset();
    TTavolinRenderPassFXAA* ctrl = FFXAACtrl;
    FFXAACtrl = nullptr;
    DisposeController(ctrl, AFinal);
}

bool TCompositeRenderer::BeginOpaqueRendering() {
    // Composite() leaves the composite texture in slot 0, so the albedo texture has to be put back
    // before each opaque phase. Otherwise the objects would be drawn into the finished picture and
    // the composite would read stale albedo.
    if (TTavolinContext* ctx = EngineContext())
        if (FAlbedoTexture) ctx->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    return TRenderer::BeginOpaqueRendering();
}

// Runs voxelize, illumination and blur in that order, each needing the result of the one before.
// Pass instances are created at first use and kept until the passes are destroyed.
void TCompositeRenderer::RenderGlobalIllum(TRenderContext* ARenderContext) {
    TTavolinContext* ctx = EngineContext();
    if (ctx == nullptr || FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail == 0) return;
    // The passes run inside the composite: none of them may become the
    // picture the viewport shows.
    TRenderer* const attached = FAttachedRenderer;
    if (!FVoxelizePass) {
        if (FVoxelizeCtrl == nullptr)
            throw Fw::Exception("renderer do not contain global illumination voxelize render-pass");
        FVoxelizePass = FVoxelizeCtrl->CreateRenderPassInstance();
    }
    ctx->ExecuteRenderPass(FVoxelizePass.get(), ARenderContext);
    if (!FGlobalIllumPass) {
        if (FGlobalIllumCtrl == nullptr) throw Fw::Exception("renderer do not contain global illumination render-pass");
        FGlobalIllumPass = FGlobalIllumCtrl->CreateRenderPassInstance();
    }
    // Set on each run, so that the pass reads the targets the renderer holds now.
    FGlobalIllumCtrl->SetPosition(FPositionTexture.get());
    FGlobalIllumCtrl->SetNormals(FNormalsTexture.get());
    FGlobalIllumCtrl->SetVoxelGeometry(FVoxelizeCtrl);
    ctx->ExecuteRenderPass(FGlobalIllumPass.get(), ARenderContext);
    if (!FGlobalIllumBlurPass) {
        if (FGlobalIllumBlurCtrl == nullptr)
            throw Fw::Exception("renderer do not contain global illumination blurring render-pass");
        FGlobalIllumBlurPass = FGlobalIllumBlurCtrl->CreateRenderPassInstance();
    }
    FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
    // At softness 0 the blur is skipped, and Composite() then picks the unblurred illumination
    // pass as its input.
    if (FGlobalIllumSoftness > 0.0f) ctx->ExecuteRenderPass(FGlobalIllumBlurPass.get(), ARenderContext);
    FAttachedRenderer = attached;
}

// Returns the texture the composite should read as emission: null without a context, the plain
// emissive target when blurring is off, otherwise the blurred output. The caller does not own it.
Fw::TTexture* TCompositeRenderer::RenderEmissiveBlur(TRenderContext* ARenderContext) {
    TTavolinContext* ctx = EngineContext();
    if (ctx == nullptr) return nullptr;
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1) return FEmissiveTexture.get();
    if (!FEmissiveBlurPass) {
        if (FEmissiveBlurCtrl == nullptr) throw Fw::Exception("renderer do not contain emissive blur render-pass");
        FEmissiveBlurPass = FEmissiveBlurCtrl->CreateRenderPassInstance();
    }
    FEmissiveBlurCtrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
    FEmissiveBlurCtrl->SetEmissiveTexture(FEmissiveTexture.get());
    // The blur is an input of the composite, not the picture the viewport
    // shows: its end must not leave it attached.
    TRenderer* const attached = FAttachedRenderer;
    // FAttachedRenderer is put back on the failure path too, before the exception travels on.
    try {
        ctx->ExecuteRenderPass(FEmissiveBlurPass.get(), ARenderContext);
    } catch (...) {
        FAttachedRenderer = attached;
        throw;
    }
    FAttachedRenderer = attached;
    return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

// Runs last, because it reads the output of the composite pass. FAttachedRenderer is not restored
// here: this result is a picture to show and not an input of another pass.
void TCompositeRenderer::RenderFXAA(TRenderContext* ARenderContext) {
    TTavolinContext* ctx = EngineContext();
    if (ctx == nullptr || FXAASteps == 0) return;
    if (!FFXAAPass) {
        if (FFXAACtrl == nullptr) throw Fw::Exception("renderer do not contain fxaa render-pass");
        FFXAAPass = FFXAACtrl->CreateRenderPassInstance();
    }
    FFXAACtrl->SetIterations(FXAASteps);
    if (FDeferredCompositeCtrl != nullptr) FFXAACtrl->SetCompositeInputTexture(FDeferredCompositeCtrl->GetOutputTexture());
    ctx->ExecuteRenderPass(FFXAAPass.get(), ARenderContext);
}

// Merges the drawn targets into the final picture. Illumination and emissive blur come first since
// the composite reads them, and FXAA comes after it. It has to follow both drawing phases, whose
// textures are its inputs.
void TCompositeRenderer::Composite(TRenderContext* ARenderContext) {
    TTavolinContext* ctx = EngineContext();
    if (ctx == nullptr) return;
    // Sets the low 13 barrier bits in one go (8192 - 1 = 8191), ahead of the passes that read what
    // the drawing phases wrote.
    ctx->SetMemoryBarrierBits(TMemoryBarrierFlags::FromBits((1u << 13) - 1));
    RenderGlobalIllum(ARenderContext);
    Fw::TTexture* emissive = RenderEmissiveBlur(ARenderContext);
    if (!FDeferredCompositePass) {
        if (FDeferredCompositeCtrl == nullptr) throw Fw::Exception("renderer do not contain composite render-pass");
        FDeferredCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance();
    }
    // Takes the albedo texture out of slot 0 before it is used as an input: reading a texture that
    // is also being drawn to gives undefined results.
    ctx->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    TTavolinRenderPassDeferredComposite* dc = FDeferredCompositeCtrl;
    dc->SetAlbedo(FAlbedoTexture.get());
    dc->SetTranslucentAlbedo(FTranslucentAlbedoTexture.get());
    dc->SetAlpha(FAlphaTexture.get());
    dc->SetPosition(FPositionTexture.get());
    dc->SetNormals(FNormalsTexture.get());
    dc->SetEmissive(emissive);
    dc->SetEmissiveBlur(FEmissiveBlur);
    // Chooses the illumination input: detail 0 gives none, detail 3 with softness 0 gives the raw
    // illumination pass, and detail 3 with softness 1 gives the blurred one. The choice must match
    // the passes RenderGlobalIllum has run.
    TTavolinRenderPassController* gi = nullptr;
    if (FGlobalIllumDetail > 0)
        gi = FGlobalIllumSoftness > 0.0f ? static_cast<TTavolinRenderPassController*>(FGlobalIllumBlurCtrl)
                                         : static_cast<TTavolinRenderPassController*>(FGlobalIllumCtrl);
    dc->SetGlobalIllumPass(gi);
    ctx->ExecuteRenderPass(FDeferredCompositePass.get(), ARenderContext);
    RenderFXAA(ARenderContext);
}

// Kept between 1 and 10000, so 0 becomes 1. The value goes to the present context at once, and
// CreateContext passes it to later ones.
void TCompositeRenderer::SetTranslucentDistance(float AValue) {
    FTranslucentDistance = std::clamp(AValue, 1.0f, 10000.0f);
    if (TTavolinContext* ctx = EngineContext()) ctx->FTranslucentDistance = FTranslucentDistance;
}

// Taken without limits. If there is no composite controller yet, CreateDeferredCompositePass picks
// up the stored value.
void TCompositeRenderer::SetSaturation(const Fw::TPoint3D& AValue) {
    FSaturation = AValue;
    if (FDeferredCompositeCtrl != nullptr) FDeferredCompositeCtrl->SetSaturation(AValue);
}

// Kept between 0 and 15, so 20 becomes 15. At 0 the composite reads the emissive target unblurred.
void TCompositeRenderer::SetEmissiveBlur(std::int32_t AValue) {
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (FDeferredCompositeCtrl != nullptr) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    if (FEmissiveBlurCtrl != nullptr) FEmissiveBlurCtrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
}

// Limits the detail to 0 to 7 and switches the three illumination passes together, as none of them
// is of use without the others.
void TCompositeRenderer::SetGlobalIllumDetail(std::int32_t AValue) {
    FGlobalIllumDetail = std::clamp(AValue, 0, 7);
    if (FVoxelizeCtrl != nullptr) {
        if (FGlobalIllumDetail < 1) {
            FVoxelizeCtrl->SetEnabled(false);
        } else {
            // The detail may come down to what the GPU's 3D textures hold.
            FVoxelizeCtrl->SetVoxelSize(
                TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(SharedContext(), FGlobalIllumDetail));
            // Enabled only after the voxel size is set, so the pass does not become active with
            // the size of the old detail.
            FVoxelizeCtrl->SetEnabled(true);
        }
    }
    const bool enabled = FGlobalIllumDetail >= 1;
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetEnabled(enabled);
    if (FGlobalIllumBlurCtrl != nullptr) FGlobalIllumBlurCtrl->SetEnabled(enabled);
}

// Kept between 0 and 5. At 0 the blur pass is left out altogether.
void TCompositeRenderer::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (FGlobalIllumBlurCtrl != nullptr) FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

// The stored value is also applied by CreateGlobalIllumPasses, so it survives a rebuild and may be
// set before any controller exists.
void TCompositeRenderer::SetShadowStrength(float AValue) {
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float AValue) {
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetReflectionStrength(FReflectionStrength);
}

// Kept between 0 and 8. At 0 RenderFXAA returns at once and the composite output stays as it is.
void TCompositeRenderer::SetFXAA(std::int32_t AValue) {
    FXAASteps = std::clamp(AValue, 0, 8);
    if (FFXAACtrl != nullptr) FFXAACtrl->SetIterations(FXAASteps);
}

// ---------------------------------------------------------------------------
// TForwardRenderer

void TForwardRenderer::ApplyRenderTargets() {
    // Called directly, this can create a missing context; through Apply() it is reached only when
    // there is one.
    if (!FSharedContext) CreateContext();
    TTavolinContext* ctx = EngineContext();
    if (ctx == nullptr) return;
    const bool noTargets = FFlags.Contains(TRendererFlag::IgnoreRenderTargets);
    // Testing three textures is enough, because CreateResources makes all six together. The call
    // also rebuilds the pass controllers.
    if (!noTargets && (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture)) CreateResources();
    // With neither targets nor a composite pass, both phases draw straight into the composite
    // texture. With only the targets ignored, nothing is attached here.
    if (noTargets && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
        ctx->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
        ctx->AttachTextureToTranslucentBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
        return;
    }
    if (noTargets) return;
    // Slot 0 differs between the buffers because the composite reads opaque and translucent colour
    // separately. Slots 1 to 4 share their textures, so translucent objects add to the positions,
    // normals and emission of the opaque phase.
    ctx->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    ctx->AttachTextureToDefaultBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    ctx->AttachTextureToDefaultBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    ctx->AttachTextureToDefaultBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
    ctx->AttachTextureToDefaultBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
    ctx->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
    ctx->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    ctx->AttachTextureToTranslucentBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    ctx->AttachTextureToTranslucentBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
    ctx->AttachTextureToTranslucentBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
}

}  // namespace Tavolin
