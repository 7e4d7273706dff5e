/*
 * Drives the render passes of a 3D viewport: a pass draws into a renderer with its own context,
 * and later passes, materials and meshes read that picture as a texture. A pass finds or is given
 * a viewport, makes its renderer, and is then listed under its id in the dictionary of the
 * viewport's main context, where the frame finds its callbacks. In a frame, control runs from
 * binding the renderer through the begin events and setup to the drawing, then back through the
 * end events in mirrored order. Pass, viewport and main context share raw renderer and context
 * pointers, so whatever replaces or frees a renderer must also refresh or remove the registered
 * entry. The rest serves this flow: lists that choose the controls drawn, a full-target quad,
 * cached matrices, and the base material with its shader text.
 */
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.HeldDraws.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/rendering/Tavolin.Controller.DrawnDigest.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {

// Rounds to the nearest integer, halves to even.
std::int32_t RoundHalfEven(double AValue) { return static_cast<std::int32_t>(std::nearbyint(AValue)); }

// Gives 0 when there is no platform class or the query throws; ClampViewportEdge reads 0 as "limit
// unknown" and then applies no upper bound.
std::int32_t GPUMaxTextureSize() {
    try {
        if (const TTavolinContextClass* cls = TTavolinContext::PlatformClass()) return cls->MaxTextureSize();
    } catch (...) {
    }
    return 0;
}

}  // namespace

// ===========================================================================
// TTavolinController

TTavolinController::TTavolinController(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) { FEnabled.store(true); }

TTavolinController::~TTavolinController() = default;

void TTavolinController::SetEnabled(bool AValue) { FEnabled.store(AValue); }

bool TTavolinController::GetEnabled() const { return FEnabled.load(); }

// The default matches the value the constructor stores. The two must change together, or an object
// whose setting was left unwritten would come back with the other value.
void TTavolinController::RegisterClass() {
    Fw::TClassBuilder<TTavolinController>("Tavolin.Controller")
        .Property("Enabled", &TTavolinController::GetEnabled, &TTavolinController::SetEnabled)
        .Default(true);
}

// ===========================================================================
// TTavolinManagedControls

TTavolinManagedControls::TTavolinManagedControls(Fw::TComponent* APass, std::string_view AName)
    : Fw::TComponentRefBase(APass), FName(AName) {
    // Static locals make both registrations run once, when the first list is built, whichever of
    // the two names that list has. The comma expression serves to give the initializer a value.
    static const bool allowed =
        (Register(TTavolinRenderPassController::ClassInfo(), "AllowedControls", Fw::TControl3D::ClassInfo(), true), true);
    static const bool ignored =
        (Register(TTavolinRenderPassController::ClassInfo(), "IgnoredControls", Fw::TControl3D::ClassInfo(), true), true);
    (void)allowed;
    (void)ignored;
}

TTavolinManagedControls::~TTavolinManagedControls() = default;

Fw::TClass TTavolinManagedControls::Accepts() const { return Fw::TControl3D::ClassInfo(); }

// Does not look for duplicates: ManageControl checks first, while Put adds directly. The reference
// returned points into the list's storage, so a later Add or Remove may invalidate it.
TTavolinManagedControl& TTavolinManagedControls::Add(Fw::TControl3D* AControl) {
    FItems.push_back(TTavolinManagedControl{{}, AControl});
    Link(AControl);
    return FItems.back();
}

// Finds the first match and gives -1 if there is none. A null argument can match an entry that
// Drop has emptied.
std::int32_t TTavolinManagedControls::IndexOf(const Fw::TControl3D* AControl) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].FControl == AControl) return static_cast<std::int32_t>(i);
    return -1;
}

// The pointer leads into the list's own storage: use it before the list changes again.
TTavolinManagedControl* TTavolinManagedControls::GetManagedControl(const Fw::TControl3D* AControl) {
    const std::int32_t i = IndexOf(AControl);
    return i >= 0 ? &FItems[static_cast<std::size_t>(i)] : nullptr;
}

// Removes the first matching entry; a duplicate further on stays. An unknown control is ignored.
void TTavolinManagedControls::Remove(const Fw::TControl3D* AControl) {
    const std::int32_t i = IndexOf(AControl);
    if (i < 0) return;
    // Copied out before the erase, because the entry that holds the pointer is gone afterwards. By
    // the time LetGo runs, Refers answers true just if a duplicate is still listed.
    Fw::TControl3D* control = FItems[static_cast<std::size_t>(i)].FControl;
    FItems.erase(FItems.begin() + i);
    LetGo(control);
}

bool TTavolinManagedControls::Refers(const Fw::TComponent* AComponent) const {
    // Needed because Drop leaves null entries behind: without this test a null question would
    // match one of them and be answered with true.
    if (AComponent == nullptr) return false;
    for (const TTavolinManagedControl& item : FItems)
        if (static_cast<const Fw::TComponent*>(item.FControl) == AComponent) return true;
    return false;
}

// Appends to what the caller already collected. Emptied entries and controls already in ATargets
// are skipped, so a control listed twice here is reported once.
void TTavolinManagedControls::Targets(std::vector<Fw::TComponent*>& ATargets) const {
    for (const TTavolinManagedControl& item : FItems)
        if (item.FControl != nullptr &&
            std::find(ATargets.begin(), ATargets.end(), item.FControl) == ATargets.end())
            ATargets.push_back(item.FControl);
}

// Refuses a null or a component that is not a 3D control by returning false, and leaves the list
// as it was.
bool TTavolinManagedControls::Put(Fw::TComponent* AComponent) {
    auto* control = dynamic_cast<Fw::TControl3D*>(AComponent);
    if (control == nullptr) return false;
    Add(control);
    return true;
}

void TTavolinManagedControls::Take(const Fw::TComponent* AComponent) {
    if (auto* control = dynamic_cast<const Fw::TControl3D*>(AComponent)) Remove(control);
}

// Empties the matching entries in place instead of erasing them, so the indices of the others stay
// valid. Dropping A from the list A, B, A leaves null, B, null and returns true; a component not
// listed returns false.
bool TTavolinManagedControls::Drop(const Fw::TComponent* AComponent) {
    bool any = false;
    for (TTavolinManagedControl& item : FItems)
        if (static_cast<Fw::TComponent*>(item.FControl) == AComponent) {
            item.FControl = nullptr;
            any = true;
        }
    return any;
}

// ===========================================================================
// TTavolinRenderPassController

TTavolinRenderPassController::TTavolinRenderPassController(Fw::TComponent* AOwner, std::string AId)
    : TTavolinController(AOwner), FId(std::move(AId)), FViewport(this) {}

TTavolinRenderPassController::~TTavolinRenderPassController() = default;

void TTavolinRenderPassController::AfterConstruction() {
    TTavolinController::AfterConstruction();
    InitializeRenderPass();
}

// The order matters: SetDefaults chooses the renderer type and may find the viewport, and
// CreatePassRenderer needs both. Without a viewport the two renderer calls do nothing, and the
// renderer is made later by SetViewport.
void TTavolinRenderPassController::InitializeRenderPass() {
    SetDefaults();
    CreatePassRenderer();
    RefreshRenderer();
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    FTextureMatrix = Fw::TMatrix3D::Identity();
    // Maps clip coordinates from -1..1 to the 0..1 of texture coordinates. Vectors multiply from
    // the left, so the scaling comes first: -1 becomes -0.5 and then 0, while 1 becomes 0.5 and
    // then 1.
    FBiasMatrix = Fw::TMatrix3D::CreateScaling({0.5f, 0.5f, 0.5f}) *
                  Fw::TMatrix3D::CreateTranslation({0.5f, 0.5f, 0.5f});
    EnsureAllowedControls();
    EnsureIgnoredControls();
}

// The viewport is left first, while the renderer still exists, because LeaveViewport hands
// FRenderer over to be forgotten. A viewport that is itself being destroyed is not called back;
// the reference to it is just dropped.
void TTavolinRenderPassController::BeforeDestruction() {
    SetEnabled(false);
    if (FViewport != nullptr && !FViewport->IsDestroying()) {
        SetViewport(nullptr);
    } else {
        FViewport.Reset();
    }
    FAllowedControls.reset();
    FIgnoredControls.reset();
    // Comes after the viewport is let go, so FreeRenderer finds FViewport empty and does not tell
    // the viewport a second time.
    FreeRenderer();
    FFullTarget.Release();
    TTavolinController::BeforeDestruction();
}

// Lets go of the renderer, and deletes it if the pass owns it. A borrowed renderer lives on with
// its owner. Calling this with no renderer is harmless, as deleting null does nothing.
void TTavolinRenderPassController::FreeRenderer() {
    TRenderer* renderer = FRenderer;
    // Cleared before the viewport is told and before the delete, so code that calls back into the
    // pass meanwhile finds no renderer instead of one on its way out.
    FRenderer = nullptr;
    if (FViewport != nullptr && !FViewport->IsDestroying()) FViewport->ForgetRenderer(renderer);
    if (FOwnsRenderer) delete renderer;
    FOwnsRenderer = false;
}

// Sets the values a new pass starts from. A viewport found among the owners is taken with its
// size, but the pass is not registered there: that is left to SetViewport and UpdateRenderPass.
void TTavolinRenderPassController::SetDefaults() {
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings = TBlendSettings{};
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 1;
    if (Fw::TFmxObject* viewport = FindViewport(this)) TakeViewport(viewport);
}

// Stores the viewport with its size and scale, without resizing the renderer or registering the
// pass. The size is kept unscaled, and halves round to even: a width of 300.5 is stored as 300,
// one of 301.5 as 302. A component of another class is ignored.
void TTavolinRenderPassController::TakeViewport(Fw::TComponent* AViewport) {
    auto* viewport = dynamic_cast<TTavolinViewport*>(AViewport);
    if (viewport == nullptr) return;
    FViewport = viewport;
    FViewportSize = Fw::TPoint{RoundHalfEven(viewport->Width()), RoundHalfEven(viewport->Height())};
    FViewportScale = viewport->ViewportScale();
}

// Null when there is no renderer or its context is not the engine's own class. The callers in this
// unit treat null as a reason to skip their context work.
TTavolinContext* TTavolinRenderPassController::RendererContext() const {
    return FRenderer != nullptr ? dynamic_cast<TTavolinContext*>(FRenderer->SharedContext()) : nullptr;
}

Fw::TMaterialSource* TTavolinRenderPassController::Shader() const { return FShader; }

TTavolinViewport* TTavolinRenderPassController::Viewport() const { return FViewport; }

// The context passed in does not matter: a pass draws through the context of its own renderer.
Fw::TContext3D* TTavolinRenderPassController::RenderingContext(Fw::TContext3D*) const {
    return FRenderer != nullptr ? FRenderer->SharedContext() : nullptr;
}

bool TTavolinRenderPassController::IsPrimitivesKindSupported(Fw::TPrimitivesKind) const { return true; }

// ---- renderer ----

void TTavolinRenderPassController::CreatePassRenderer() {
    // Tested before the old renderer is freed, so a call without a viewport keeps the renderer the
    // pass has.
    if (FViewport == nullptr) return;
    FreeRenderer();
    FOwnsRenderer = true;
    // The renderer keeps this callback, which holds a bare pointer to the pass. That holds up
    // because the pass frees its own renderer in BeforeDestruction, before it goes itself.
    auto event = [this](TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                        std::unique_ptr<TTavolinTextureBitmap>& ATexture) {
        DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
    };
    switch (FRendererType) {
        case TRendererType::ForwardRenderer:
            // Ownership leaves the unique pointer here. From now on FOwnsRenderer alone decides
            // whether FreeRenderer deletes the object, so the flag and the pointer must change
            // together.
            FRenderer = TRenderer::Make<TForwardRenderer>(FId, this, FRendererFlags, event).release();
            break;
        case TRendererType::LegacyRenderer:
            FRenderer = TRenderer::Make<TLegacyRenderer>(FId, this, FRendererFlags, event).release();
            break;
        default:
            // Put back before throwing: the old renderer is already freed and none has replaced
            // it, so the pass must not claim to own one.
            FOwnsRenderer = false;
            throw Fw::Exception("renderer type not supported in render-pass " + FId);
    }
}

// A pass that wants its own composite texture overrides this and fills ATexture; this version
// leaves the texture as it was passed in.
void TTavolinRenderPassController::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint&, float,
                                                            std::unique_ptr<TTavolinTextureBitmap>&) {}

void TTavolinRenderPassController::ApplyRenderer() {
    if (FRenderer != nullptr) FRenderer->Apply();
}

// A renderer that already has the size and scale is left alone, which keeps repeated calls cheap,
// such as those from GetViewportWidth. The registered entry is refreshed in both cases.
void TTavolinRenderPassController::ResizeRenderer(const Fw::TPoint& ASize, float AScale) {
    if (FRenderer != nullptr && !FRenderer->HasSize(ASize, AScale)) {
        FRenderer->Resize(ASize, AScale);
        // The new context's buffers hold none of the renderer's targets: a
        // forward renderer would draw its translucent objects into a buffer
        // with nothing attached, and its opaque ones into the albedo alone.
        // They are attached as when the renderer is made.
        ApplyRenderer();
    }
    RefreshRegisteredPassContext();
}

void TTavolinRenderPassController::RefreshRegisteredPassContext() {
    // A resized or recreated renderer has a new context: the pass registered
    // in the viewport context's dictionary must not keep the freed one.
    if (FViewport == nullptr || FId.empty() || FRenderer == nullptr) return;
    // The dictionary of passes belongs to the main renderer's context, not to the context this
    // pass draws with.
    TRenderer* main = FViewport->MainPassRenderer();
    auto* context = dynamic_cast<TTavolinContext*>(main != nullptr ? main->SharedContext() : nullptr);
    if (context == nullptr || context->Passes() == nullptr) return;
    // The owner is compared as well as the id: if another pass holds the same id, its entry must
    // not be pointed at this renderer's context.
    if (TRenderPass* pass = context->Passes()->TryGetValue(FId); pass != nullptr && pass->FController == this)
        pass->FContext = FRenderer->SharedContext();
}

void TTavolinRenderPassController::SetRendererColor(const Fw::TAlphaColorF& AColor) {
    if (FRenderer != nullptr) FRenderer->SetColor(AColor);
}

// Handles three cases: a missing renderer is made, an owned one is replaced, and a borrowed one is
// kept and just applied again. Needs FViewport to be set, since CreatePassRenderer makes nothing
// without it.
void TTavolinRenderPassController::RecreateRenderer(Fw::TContext3D*, std::int32_t, std::int32_t) {
    if (FRenderer == nullptr) {
        CreatePassRenderer();
    } else if (FOwnsRenderer) {
        FreeRenderer();
        CreatePassRenderer();
    }
    if (FRenderer != nullptr) ApplyRenderer();
    // An owned renderer has just been replaced, so the context pointer in the dictionary entry is
    // stale until this call.
    RefreshRegisteredPassContext();
}

// Rebuilds an existing renderer for the viewport's current state. It does not make a first one,
// which is why SetViewport calls CreatePassRenderer before it.
void TTavolinRenderPassController::RefreshRenderer() {
    if (FViewport == nullptr) return;
    if (FRenderer != nullptr) FRenderer->Reset();
    const float s = FViewport->ViewportScale();
    const std::int32_t w = RoundHalfEven(FViewport->Width() * s);
    const std::int32_t h = RoundHalfEven(FViewport->Height() * s);
    if (FRenderer != nullptr) RecreateRenderer(FRenderer->SharedContext(), w, h);
}

// Replacing an owned renderer ends the life of what it held: a frame buffer, context or output
// texture fetched from the pass earlier must be fetched again.
void TTavolinRenderPassController::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    // A renderer the pass does not own (a composite renderer that made the
    // pass) stays alive: only the type is stored.
    if (!FOwnsRenderer) return;
    FreeRenderer();
    CreatePassRenderer();
    // As RecreateRenderer: a composite renderer has its targets and its
    // internal passes only once it is applied.
    if (FRenderer != nullptr) ApplyRenderer();
    RefreshRegisteredPassContext();
}

void TTavolinRenderPassController::SetIterations(std::int32_t AValue) { FIterations = AValue; }

TFrameBufferObject* TTavolinRenderPassController::FBO() const {
    return FRenderer != nullptr ? FRenderer->DefaultFrameBuf() : nullptr;
}

// Null until the renderer has a composite texture, so callers have to test the result even when
// the pass has a renderer.
Fw::TTexture* TTavolinRenderPassController::FBOTexture() const {
    if (FRenderer == nullptr || FRenderer->CompositeTexture() == nullptr) return nullptr;
    return FRenderer->CompositeTexture()->Texture();
}

// Returns null silently without a viewport, and with a logged warning when there is a viewport but
// no composite texture yet.
Fw::TTexture* TTavolinRenderPassController::GetOutputTexture() {
    if (FViewport == nullptr) return nullptr;
    Fw::TTexture* texture = FBOTexture();
    if (texture == nullptr)
        Fw::Log::d(Fw::Format("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked",
                              std::string(ClassName())));
    return texture;
}

// ---- registration ----

void TTavolinRenderPassController::RemoveRenderPassIds(const std::string& AId) { RemoveRenderPassIdsOf(FViewport, AId); }

// Takes the viewport as an argument because the pass may already have moved on: ViewportWent
// cleans up a viewport the pass no longer refers to. The entry is looked up first, since other
// places hold its address.
void TTavolinRenderPassController::RemoveRenderPassIdsOf(TTavolinViewport* AViewport, const std::string& AId) {
    if (AViewport == nullptr) return;
    auto* context = dynamic_cast<TTavolinContext*>(AViewport->MainPassRenderer() != nullptr
                                                       ? AViewport->MainPassRenderer()->SharedContext()
                                                       : nullptr);
    if (context != nullptr && context->Passes() != nullptr) {
        TRenderPass* pass = context->Passes()->TryGetValue(AId);
        if (pass != nullptr) {
            // The intermediate list holds plain pointers, while the dictionary owns the pass. The
            // pointer has to leave the list before Remove destroys the object, or the list would
            // keep a dangling one. The cast is needed because the accessor gives a const
            // reference.
            std::vector<TRenderPass*>& intermediates = const_cast<std::vector<TRenderPass*>&>(context->IntermediatePasses());
            std::erase(intermediates, pass);
            // For the same reason the context must not go on holding the removed pass as its
            // current one.
            if (context->GetCurrentRenderPass() == pass) context->ResetRenderPasses();
        }
        context->Passes()->Remove(AId);
    }
}

// Clears the new id too, because UpdateRenderPass reuses an entry it finds under the id instead of
// making a fresh one. SetViewport passes the same id twice, and then a single removal is enough.
void TTavolinRenderPassController::ReleaseRenderPassIds(const std::string& AOldId, const std::string& ANewId) {
    RemoveRenderPassIds(AOldId);
    if (ANewId != AOldId) RemoveRenderPassIds(ANewId);
}

void TTavolinRenderPassController::SetId(const std::string& AValue) {
    // Copied before the assignment, as both ids are needed afterwards. Going from "A" to "B"
    // removes the entries of both, and then the viewport registers its passes anew. An empty id
    // asks for no update.
    const std::string old = FId;
    FId = AValue;
    if (old != AValue) ReleaseRenderPassIds(old, AValue);
    if (!FId.empty() && FViewport != nullptr) FViewport->UpdateRenderPasses();
}

void TTavolinRenderPassController::Set_Type(TRenderPassType AValue) {
    FType = AValue;
    // The type is copied into the registered entry by UpdateRenderPass, so storing it in the pass
    // alone would not reach the frame.
    if (!FId.empty() && FViewport != nullptr) FViewport->UpdateRenderPasses();
}

void TTavolinRenderPassController::DoSetName(const std::string& ANewName) {
    TTavolinController::DoSetName(ANewName);
    // While designing, the id follows the component's name. At run time a rename leaves the id
    // alone, so lookups by id still find the pass.
    if (IsDesigning()) SetId(ANewName);
}

// Undoes the three ties to a viewport: its list of passes, its references to the renderer, and the
// dictionary entry. FRenderer must still be valid here, so call this before FreeRenderer.
void TTavolinRenderPassController::LeaveViewport(TTavolinViewport* AViewport) {
    AViewport->RemoveRenderPass(this);
    AViewport->ForgetRenderer(FRenderer);
    RemoveRenderPassIdsOf(AViewport, FId);
}

// Moves the pass to another viewport, or to none. The old viewport is left completely before the
// reference changes, and the new one gets the pass last, when size and renderer are ready.
void TTavolinRenderPassController::SetViewport(TTavolinViewport* AValue) {
    TTavolinViewport* old = FViewport;
    if (old != nullptr && old != AValue) {
        LeaveViewport(old);
    } else {
        // With the same viewport set again, or none before, there is nothing to leave. The entry
        // under the current id is still removed, so that the registration below starts fresh.
        ReleaseRenderPassIds(FId, FId);
    }
    FViewport = AValue;
    // The internal passes of the renderer draw for the same viewport.
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer)) composite->FollowPassViewport();
    if (AValue == nullptr) return;
    // The viewport's size is taken just when the pass has none: a stored map size, say 1024 by
    // 1024, survives being bound to a viewport of 800 by 600. One zero among width, height and
    // scale is enough to replace them together.
    if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0.0f) TakeViewport(AValue);
    if (FRenderer == nullptr)
        CreatePassRenderer();
    else
        ResizeRenderer(FViewportSize, FViewportScale);
    RefreshRenderer();
    // Must come after the renderer is made: UpdateRenderPass returns without registering a pass
    // whose renderer has no context.
    AValue->AddRenderPass(this);
}

// Only records the values; the renderer keeps its buffers until something calls ResizeRenderer,
// for example GetViewportWidth. A component that is not a viewport leaves the pass with none, as
// the cast then gives null.
void TTavolinRenderPassController::SetViewportSizeAndScaleWithoutResize(Fw::TComponent* AViewport,
                                                                        const Fw::TPoint& ASize, float AScale) {
    FViewportSize = ASize;
    FViewportScale = AScale;
    FollowViewport(dynamic_cast<TTavolinViewport*>(AViewport));
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
}

// Changes the reference alone: the old viewport is not left and the new one does not register the
// pass. Use SetViewport where that is wanted.
void TTavolinRenderPassController::FollowViewport(TTavolinViewport* AViewport) { FViewport = AViewport; }

void TTavolinRenderPassController::ViewportWent(Fw::TComponent* AViewport) {
    // An unchecked cast, so the caller must hand in a viewport and nothing else.
    auto* viewport = static_cast<TTavolinViewport*>(AViewport);
    if (viewport->IsDestroying()) {
        // Its context and the pass's render pass go with it.
        FPreviousRenderer = nullptr;
        return;
    }
    // Taken out of the pass's sight, it stays: the pass leaves it whole.
    LeaveViewport(viewport);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer)) composite->FollowPassViewport();
}

// Makes or refreshes the pass's entry in the main context's dictionary. It can be called
// repeatedly: an existing entry is reused and its fields are written again, so changes of type,
// method or context reach the frame. It returns quietly while the main context or the pass's own
// context is still missing.
void TTavolinRenderPassController::UpdateRenderPass() {
    if (FViewport == nullptr) {
        auto* viewport = dynamic_cast<TTavolinViewport*>(FindViewport(this));
        if (viewport == nullptr) return;
        SetViewport(viewport);
        return;  // the viewport's registration runs this again
    }
    TRenderer* main = FViewport->MainPassRenderer();
    auto* context = dynamic_cast<TTavolinContext*>(main != nullptr ? main->SharedContext() : nullptr);
    if (context == nullptr || context->Passes() == nullptr) return;
    if (FRenderer == nullptr || FRenderer->SharedContext() == nullptr) return;
    // Passes internal to a renderer are not listed in the dictionary, so they stop here before an
    // entry is made.
    if (IsInternalRenderPass()) return;
    TRenderPass* pass = context->Passes()->TryGetValue(FId);
    if (pass == nullptr) {
        auto created = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
        // The dictionary takes over the object in the next step, so the plain pointer is kept to
        // fill in the fields.
        pass = created.get();
        context->Passes()->Add(FId, std::move(created));
        if (FType == TRenderPassType::Intermediate) context->AddIntermediatePass(pass);
    }
    pass->FId = FId;
    pass->FType = FType;
    pass->FMethod = FMethod;
    pass->FController = this;
    pass->FContext = FRenderer->SharedContext();
    // Both callbacks hold a bare pointer to this controller. The entry must therefore be removed
    // before the controller goes, which LeaveViewport does when BeforeDestruction clears the
    // viewport.
    pass->FOnBeginRendering = [this](Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass) {
        DoBeginRendering(AContext, ACount, APass);
    };
    pass->FOnEndRendering = [this](Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass) {
        DoEndRendering(AContext, ACount, APass);
    };
    // Called last, so an override sees the common fields filled in and can replace them.
    DoUpdateRenderPass(pass);
}

// Builds a pass with the same callbacks as a registered one, but hands it to the caller, who owns
// it. Nothing is entered in the dictionary. Gives null without a renderer context, and the result
// must not outlive this controller, which its callbacks point to.
std::unique_ptr<TRenderPass> TTavolinRenderPassController::CreateRenderPassInstance() {
    if (FRenderer == nullptr || FRenderer->SharedContext() == nullptr) return nullptr;
    auto pass = std::make_unique<TRenderPass>(FRenderer->SharedContext(), this);
    pass->FId = FId;
    pass->FType = FType;
    pass->FMethod = FMethod;
    pass->FOnBeginRendering = [this](Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass) {
        DoBeginRendering(AContext, ACount, APass);
    };
    pass->FOnEndRendering = [this](Fw::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass) {
        DoEndRendering(AContext, ACount, APass);
    };
    return pass;
}

// Here the viewport's size replaces the stored one, unlike in SetViewport, which keeps a size
// already set. The matrices are marked stale first, so that happens even without a viewport.
void TTavolinRenderPassController::UpdateOnResize() {
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    if (FViewport == nullptr) return;
    FViewportSize = Fw::TPoint{RoundHalfEven(FViewport->Width()), RoundHalfEven(FViewport->Height())};
    FViewportScale = FViewport->ViewportScale();
    RefreshRenderer();
}

// ---- sizes ----

std::int32_t TTavolinRenderPassController::ClampViewportEdge(std::int32_t AValue, const char* AWhat) const {
    // Asked on each call, and 0 means unknown. With a limit of 16384, a value of 20000 becomes
    // 16384 and -5 becomes 0; with an unknown limit 20000 passes through, and the negative case is
    // still caught.
    const std::int32_t max = GPUMaxTextureSize();
    if (max > 0 && AValue > max) {
        Fw::Log::d(Fw::Format("<WARNING> %s - %s %d exceeds the largest texture edge %d, clamped",
                              std::string(ClassName()), std::string(AWhat), AValue, max));
        return max;
    }
    if (AValue < 0) {
        Fw::Log::d(Fw::Format("<WARNING> %s - %s %d is negative, clamped to 0", std::string(ClassName()),
                              std::string(AWhat), AValue));
        return 0;
    }
    return AValue;
}

// Clamps both edges and resizes the renderer once, whereas the setters for a single edge leave the
// renderer alone.
void TTavolinRenderPassController::SetViewportSize(const Fw::TPoint& AValue) {
    FViewportSize = Fw::TPoint{ClampViewportEdge(AValue.X, "ViewportWidth"),
                               ClampViewportEdge(AValue.Y, "ViewportHeight")};
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    if (FRenderer != nullptr) ResizeRenderer(FViewportSize, FViewportScale);
}

// Reading the width has effects: it marks both matrices stale and brings the renderer to the
// stored size. This is where sizes set edge by edge reach the buffers. A resize replaces the
// renderer's context, so do not keep a context pointer across this call.
std::int32_t TTavolinRenderPassController::GetViewportWidth() {
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    if (FRenderer != nullptr) ResizeRenderer(FViewportSize, FViewportScale);
    return FViewportSize.X;
}

// Stores the edge without resizing, so setting width and then height does not build buffers for a
// size that is half old and half new.
void TTavolinRenderPassController::SetViewportWidth(std::int32_t AValue) {
    FViewportSize.X = ClampViewportEdge(AValue, "ViewportWidth");
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
}

// Marks the matrices stale like the width's getter, but does not resize the renderer.
std::int32_t TTavolinRenderPassController::GetViewportHeight() {
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    return FViewportSize.Y;
}

void TTavolinRenderPassController::SetViewportHeight(std::int32_t AValue) {
    FViewportSize.Y = ClampViewportEdge(AValue, "ViewportHeight");
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
}

// The size comes from the stored viewport size if that overrides, else from the arguments if both
// are positive, else from the context. Without an engine context the result is 0 by 0.
std::pair<std::int32_t, std::int32_t> TTavolinRenderPassController::ComputeRenderingSize(Fw::TContext3D*,
                                                                                         std::int32_t AWidth,
                                                                                         std::int32_t AHeight) {
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return {0, 0};
    double w, h;
    if (FOverwriteViewportSize) {
        w = FViewportSize.X;
        h = FViewportSize.Y;
    } else if (AWidth > 0 && AHeight > 0) {
        w = AWidth;
        h = AHeight;
    } else {
        w = rc->Width();
        h = rc->Height();
    }
    // Rounds here and again after the context's scale. A width of 801 at viewport scale 0.5 gives
    // 400.5, which rounds to 400, and a context scale of 2 then makes 800, not 801.
    if (FScaleViewportSize) {
        w = RoundHalfEven(w * FViewportScale);
        h = RoundHalfEven(h * FViewportScale);
    }
    return {RoundHalfEven(w * rc->Scale()), RoundHalfEven(h * rc->Scale())};
}

// ---- colours ----

void TTavolinRenderPassController::ApplyBackgroundColor() {
    // The pass's own colour wins if it overrides, then the viewport's, then opaque black.
    // BeginSetup calls this for each iteration, so a changed viewport colour is picked up without
    // being announced.
    if (FRenderer == nullptr) return;
    if (FOverwriteColor) {
        SetRendererColor(Fw::TAlphaColorF::Create(FBackgroundColor));
    } else if (FViewport != nullptr) {
        SetRendererColor(Fw::TAlphaColorF::Create(FViewport->Color()));
    } else {
        SetRendererColor(Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f});
    }
}

void TTavolinRenderPassController::SetOverwriteColor(bool AValue) {
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

// The colour is stored even when it does not override, and takes effect once SetOverwriteColor
// turns that on.
void TTavolinRenderPassController::SetBackgroundColor(Fw::TAlphaColor AValue) {
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

// ---- frame callbacks ----

void TTavolinRenderPassController::BindRenderer() {
    // The buffer is bound before the scene begins, and UnbindRenderer undoes the two in reverse.
    // The calls must stay paired.
    if (TTavolinContext* rc = RendererContext()) {
        rc->BindDefaultBuffer();
        rc->BeginSceneRendering();
    }
}

void TTavolinRenderPassController::UnbindRenderer() {
    if (TTavolinContext* rc = RendererContext()) {
        rc->EndSceneRendering();
        rc->UnbindDefaultBuffer();
    }
}

void TTavolinRenderPassController::BeginRenderPassRendering(Fw::TContext3D*, Fw::TAlphaColor, float, std::uint32_t) {
    if (FViewport == nullptr || RendererContext() == nullptr) return;
    // Kept so that EndRenderPassRendering can put it back. During the pass it also tells
    // GetPreviousRenderTexture whose picture came before.
    FPreviousRenderer = FViewport->CurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    // The pass has its own context, so the viewport's lights have to be handed to it before
    // anything is drawn there.
    FViewport->ApplyLightSettings(FRenderer->SharedContext());
    BindRenderer();
}

// Counterpart of BeginRenderPassRendering: ends the scene, unbinds the buffer and gives the
// viewport its former renderer back.
void TTavolinRenderPassController::EndRenderPassRendering(Fw::TContext3D*) {
    if (RendererContext() == nullptr) return;
    UnbindRenderer();
    if (FViewport != nullptr) {
        FViewport->SetCurrentRenderer(FPreviousRenderer);
        // Chains post passes: the former renderer now refers to this one, and
        // GetPreviousRenderTexture follows that link, so the next post pass reads this pass's
        // output. A renderer is not attached to itself, and without a former one there is nothing
        // to link.
        if (FType == TRenderPassType::Post && FPreviousRenderer != nullptr && FPreviousRenderer != FRenderer)
            FPreviousRenderer->SetAttachedRenderer(FRenderer);
    }
}

namespace {
// Raises one of a pass's frame events. The frame reads the pass and the
// viewport it draws for after it: a handler that freed either (or what they
// lie in) ends the frame.
template <typename E, typename... A>
void RaiseFrameEvent(TTavolinRenderPassController* APass, TTavolinViewport* AViewport, const E& AEvent,
                     A&&... AArgs) {
    // With no handler set, no foreign code runs, so there is nothing to guard against.
    if (!AEvent) return;
    // Must exist before the handler runs, since it is what notices that the viewport was freed
    // meanwhile. The exception then unwinds the frame before the callers touch the pass or the
    // viewport again.
    const Fw::TComponent::THold viewport(AViewport);
    if (!Fw::RaiseHeld(APass, AEvent, std::forward<A>(AArgs)...) || viewport.Gone()) throw TFrameEnded();
}
}  // namespace

void TTavolinRenderPassController::DoBeginRendering(Fw::TContext3D*, std::int32_t ACount, TRenderPass* APass) {
    // Each iteration draws the output anew, so each one takes a new stamp for its content.
    FOutputStamp = NewContentStamp();
    // The first iteration reads the input's picture: it is placed as the
    // input placed it then.
    if (ACount == 0) {
        // Cleared first, so a pass that has lost its input since the last frame does not go on
        // using the matrices of the old one.
        FHasInputTextureMatrix = false;
        TTavolinContext* rc = RendererContext();
        if (rc != nullptr && DrawsInputPicture()) {
            // Cannot be null here, because DrawsInputPicture has just asked for the same input.
            TTavolinRenderPassController* input = InputPassController();
            // Both forms are stored, with and without bias, as readers of this pass may ask for
            // either later, when the input may already have moved on.
            FInputTextureMatrix = input->GetTextureMatrix(*rc, false);
            FInputBiasedTextureMatrix = input->GetTextureMatrix(*rc, true);
            FHasInputTextureMatrix = true;
        }
    }
    if (FRenderer != nullptr)
        RaiseFrameEvent(this, FViewport, OnBeginRender, this, FRenderer->SharedContext(), ACount, APass);
    // Runs after OnBeginRender, so a background colour changed by that handler is still applied in
    // this iteration. If the handler freed the pass, the exception has already left this method.
    BeginSetup(ACount, APass);
}

void TTavolinRenderPassController::DoEndRendering(Fw::TContext3D*, std::int32_t ACount, TRenderPass* APass) {
    // The output now holds a picture, unless it was drawn from an input pass
    // that never drew (a blur of a mirror switched off before its first
    // frame): that holds nothing anyone drew either.
    if (FRenderer != nullptr) {
        TTavolinRenderPassController* input = InputPassController();
        // Set before the end events, so a handler that asks OutputDrawn gets the answer for the
        // picture just made.
        FRenderer->SetTargetsDrawn(input == nullptr || input->OutputDrawn());
    }
    // The events close in mirrored order: setup began after the rendering event, so it ends before
    // it.
    EndSetup(ACount, APass);
    if (FRenderer != nullptr)
        RaiseFrameEvent(this, FViewport, OnEndRender, this, FRenderer->SharedContext(), ACount, APass);
}

void TTavolinRenderPassController::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    // Both follow the frame: the camera may have moved, the clip planes
    // changed.
    FRecalcViewMatrix = true;
    // The cached projection is dropped too, and GetProjectionMatrix works it out again when first
    // asked in this iteration.
    FRecalcProjMatrix = true;
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // Saved before OnBeginSetup, whose handler may place its own camera, as a mirror or shadow
    // pass would. EndSetup puts this one back.
    FPrevViewMatrix = rc->CurrentCameraMatrix();
    FPrevProjMatrix = rc->CurrentProjectionMatrix();
    // Applied before the event, so a handler may still choose another colour through
    // SetRendererColor.
    ApplyBackgroundColor();
    RaiseFrameEvent(this, FViewport, OnBeginSetup, this, rc, ACount, APass);
}

void TTavolinRenderPassController::EndSetup(std::int32_t ACount, TRenderPass* APass) {
    if (FRenderer != nullptr)
        RaiseFrameEvent(this, FViewport, OnEndSetup, this, FRenderer->SharedContext(), ACount, APass);
    FRecalcViewMatrix = true;
    // The context is asked for again, as the handler above may have caused the renderer to be
    // replaced. The cached view was marked stale just before, since it belonged to the camera now
    // being taken away.
    if (TTavolinContext* rc = RendererContext()) rc->SetCameraMatrix(FPrevViewMatrix);
}

// Draws the pass's material as a quad over ARect. Just the RectToFBO method gets that far. Other
// methods, a missing destination or a missing material raise an exception at run time and are
// passed over while designing, so an unfinished form can still be shown.
void TTavolinRenderPassController::RenderToContext(Fw::TContext3D*, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                                                   const Fw::TPointF&) {
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    const bool designing = TTavolinContextDefaults::DesignTime() || IsDesigning();
    Fw::TTexture* dest = nullptr;
    switch (FMethod) {
        case TRenderPassMethod::RectToFBO: dest = ADest; break;
        case TRenderPassMethod::RenderListToFBO:
            if (!designing) throw Fw::Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
            return;
        default:
            if (!designing) throw Fw::Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
            return;
    }
    if (dest == nullptr) {
        if (!designing) throw Fw::Exception("RenderToContext failed - invalid destination texture");
        return;
    }
    // If the scene cannot begin, the method returns before the guard below exists, so no scene is
    // ended that was not begun.
    if (!rc->BeginSceneRendering()) return;
    // Ends the scene on each way out from here, including the return and the exception for a
    // missing material and an exception from the drawing.
    struct TEnd {
        TTavolinContext* Ctx;
        ~TEnd() { Ctx->EndSceneRendering(); }
    } end{rc};
    if (dynamic_cast<TTavolinRenderPassMaterial*>(Fw::TMaterialSource::ValidMaterial(FShader)) == nullptr) {
        if (!designing) throw Fw::Exception("pass-controller: failed to render to context - missing material shader");
        return;
    }
    FFullTarget.Draw(*rc, ARect, FBlendings);
}

// Prepares the context for a quad that covers the target. AClearOpaque also clears to opaque black
// with depth 1, for a caller that wants nothing of the earlier picture to remain.
void TTavolinRenderPassController::BeginFullTargetSetup(bool AClearOpaque) {
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    TFullTargetQuad::ApplyStates(*rc);
    if (AClearOpaque)
        if (TFrameBufferObject* fbo = rc->DefaultFrameBuffer()) {
            // Cleared as the one draw buffer it is drawn as (see
            // TRenderer::BeginOpaqueRendering): clear and quad in one go.
            fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
            fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth},
                       Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0, false);
        }
    // The quad is placed directly on the target, so the scene's camera must not move it. EndSetup
    // restores the saved camera afterwards.
    rc->SetCameraMatrix(Fw::TMatrix3D::Identity());
    ApplyViewportAngleOfView(rc);
}

// Adds what identifies a target. The address alone is not enough: a texture can be given new
// storage or another size while its object stays, so handle and size are added too. Null pointers
// are added as well, so "no target" gives a different digest from having one.
void TTavolinRenderPassController::AddTargetToDigest(TDrawDigest& ADigest, TTavolinContext* AContext,
                                                     Fw::TTexture* ATexture) {
    ADigest.AddValue(AContext);
    if (AContext != nullptr) {
        ADigest.AddValue(AContext->Width());
        ADigest.AddValue(AContext->Height());
    }
    ADigest.AddValue(ATexture);
    if (ATexture != nullptr) {
        ADigest.AddValue(ATexture->Handle());
        ADigest.AddValue(ATexture->Width());
        ADigest.AddValue(ATexture->Height());
    }
}

// Runs the draw list with a digest and a holder for the draws active, so the calls can be compared
// before they are carried out. KeepsOutput then decides what becomes of them. On success AHeld
// stays filled, and the camera is left as the list set it.
void TTavolinRenderPassController::WalkHeldDraws(TTavolinContext* AContext, const std::function<void()>& ADrawList,
                                                 TDrawDigest& ADigest, THeldDraws& AHeld, TDrawnDigest& ADigests,
                                                 const Fw::TMatrix3D& ACamera) {
    AHeld.Begin(AContext);
    TTavolinContext::BeginDrawDigest(&ADigest, &AHeld);
    try {
        ADrawList();
    } catch (...) {
        // The digest and the holder are installed globally for the contexts, so they must be taken
        // out even when the list fails. The held draws are incomplete then: they are dropped, the
        // camera is restored and the remembered digest forgotten, before the error goes on.
        TTavolinContext::EndDrawDigest();
        AHeld.Clear();
        AContext->SetCameraMatrix(ACamera);
        ADigests.Forget();
        throw;
    }
    TTavolinContext::EndDrawDigest();
}

// Compares this frame's digest with the one already drawn. If they match, the held draws are
// dropped and true says the old output still stands. Otherwise the new digest is noted, AHeldReady
// is set and false leaves the held draws to the caller. AHeldReady is not touched in the matching
// case.
bool TTavolinRenderPassController::KeepsOutput(const TDrawDigest& ADigest, TDrawnDigest& ADigests, THeldDraws& AHeld,
                                               bool& AHeldReady) {
    if (ADigests.Holds(ADigest)) {
        AHeld.Clear();
        return true;
    }
    ADigests.Drawing(ADigest);
    AHeldReady = true;
    return false;
}

// Falls back to 45 degrees without a camera. GetProjectionMatrix uses the same fallback, and the
// two should stay equal.
void TTavolinRenderPassController::ApplyViewportAngleOfView(Fw::TContext3D* AContext) {
    if (AContext == nullptr) return;
    Fw::TCamera* camera = FViewport != nullptr ? FViewport->CurrentCamera() : nullptr;
    AContext->SetCameraAngleOfView(camera != nullptr ? camera->AngleOfView() : 45.0f);
}

// ===========================================================================
// TFullTargetQuad

TFullTargetQuad::TFullTargetQuad() = default;

TFullTargetQuad::~TFullTargetQuad() = default;

// Frees the buffers but leaves the quad usable: Draw makes them again when they are missing.
void TFullTargetQuad::Release() {
    FVertices.reset();
    FIndices.reset();
}

// Turns off the depth test, depth writes, stencil and scissor, so nothing left over from the scene
// can cut into the quad. The engine's context takes the whole set in one call; for another context
// the loop goes through the state numbers and applies those in the set.
void TFullTargetQuad::ApplyStates(Fw::TContext3D& AContext) {
    const Fw::TContextStates states{Fw::TContextState::cs2DScene,     Fw::TContextState::csZTestOff,
                                    Fw::TContextState::csZWriteOff,   Fw::TContextState::csColorWriteOn,
                                    Fw::TContextState::csStencilOff,  Fw::TContextState::csScissorOff,
                                    Fw::TContextState::csFrontFace};
    if (auto* engine = dynamic_cast<TTavolinContext*>(&AContext))
        engine->SetContextStates(states);
    else
        for (int i = 0; i < Fw::ContextStateCount; ++i)
            if (states.Contains(static_cast<Fw::TContextState>(i)))
                AContext.SetContextState(static_cast<Fw::TContextState>(i));
}

// Turns pixels with the origin at the top left into clip coordinates. For a target of 800 by 600,
// x runs from 0 to 800 as -1 to 1, and y from 0 to 600 as 1 to -1. Depth is flattened to 0. A size
// of 0 uses factors of 1 and -1 to avoid dividing by zero.
Fw::TMatrix3D TFullTargetQuad::PixelsToClip(float AWidth, float AHeight) {
    Fw::TMatrix3D m = Fw::TMatrix3D::Identity();
    m.m11 = AWidth > 0.0f ? 2.0f / AWidth : 1.0f;
    m.m22 = AHeight > 0.0f ? -2.0f / AHeight : -1.0f;
    m.m33 = 0.0f;
    m.m41 = -1.0f;
    m.m42 = 1.0f;
    return m;
}

// Draws the rectangle, given in pixels of the context, with the material already prepared by the
// caller. The vertices are rebuilt just when the rectangle changes or Release has freed the
// buffers.
void TFullTargetQuad::Draw(TTavolinContext& AContext, const Fw::TRectF& ARect, const TBlendSettings& ABlendings) {
    if (!FVertices || !FIndices || ARect.Left != FRect.Left || ARect.Top != FRect.Top ||
        ARect.Right != FRect.Right || ARect.Bottom != FRect.Bottom) {
        FRect = ARect;
        FVertices = std::make_unique<Fw::TVertexBuffer>(
            Fw::TVertexFormats{Fw::TVertexFormat::Vertex, Fw::TVertexFormat::TexCoord0}, 4);
        // The corners run top left, top right, bottom left, bottom right, the order a strip needs
        // for its two triangles. The top edge gets v = 1 and the bottom edge v = 0, because
        // texture rows count from the bottom in OpenGL.
        FVertices->SetVertices(0, {ARect.Left, ARect.Top, 0.0f});
        FVertices->SetTexCoord0(0, {0.0f, 1.0f});
        FVertices->SetVertices(1, {ARect.Right, ARect.Top, 0.0f});
        FVertices->SetTexCoord0(1, {1.0f, 1.0f});
        FVertices->SetVertices(2, {ARect.Left, ARect.Bottom, 0.0f});
        FVertices->SetTexCoord0(2, {0.0f, 0.0f});
        FVertices->SetVertices(3, {ARect.Right, ARect.Bottom, 0.0f});
        FVertices->SetTexCoord0(3, {1.0f, 0.0f});
        // Holds no indices: the four vertices are drawn in order, and the draw call below passes
        // null for the index data. The object just supplies the index size that call asks for.
        FIndices = std::make_unique<Fw::TIndexBuffer>(0, Fw::TIndexFormat::UInt16);
    }
    // Computed for each draw, not with the vertices, because the context may have been resized
    // while the rectangle stayed the same.
    FMatrix = PixelsToClip(static_cast<float>(AContext.Width()), static_cast<float>(AContext.Height()));
    AContext.SetMatrix(Fw::TMatrix3D::Identity());
    ApplyStates(AContext);
    const TBlendSettings saved = AContext.GetBlendings();
    AContext.SetBlendings(ABlendings);
    // While this is set, the pass's GetCurrentModelViewProjectionMatrix answers with the quad's
    // matrix instead of the scene's. It must be reset on the error path too, or later objects
    // would be drawn with the quad's matrix.
    FDrawing = true;
    try {
        AContext.DirectDrawPrimitives(TTavolinPrimitivesKind::TriangleStrip, FVertices->Buffer(), nullptr,
                                      FVertices->VertexDeclarations(), static_cast<std::int32_t>(FVertices->VertexSize()),
                                      4, static_cast<std::int32_t>(FIndices->IndexSize()), 0);
    } catch (...) {
        FDrawing = false;
        // The caller's blending is restored here as on the normal path, so a failed quad does not
        // change how later objects are blended.
        AContext.SetBlendings(saved);
        throw;
    }
    FDrawing = false;
    AContext.SetBlendings(saved);
}

// ---- matrices ----

Fw::TMatrix3D TTavolinRenderPassController::GetViewMatrix(Fw::TContext3D* AContext) {
    // Worked out again only when marked stale. The viewport's camera comes first, then the
    // renderer's context, then AContext, and finally the identity. While the cache is valid, a
    // different AContext does not change the answer.
    if (FRecalcViewMatrix) {
        Fw::TCamera* camera = FViewport != nullptr ? FViewport->CurrentCamera() : nullptr;
        if (camera != nullptr)
            FViewMatrix = camera->CameraMatrix();
        else if (FRenderer != nullptr && FRenderer->SharedContext() != nullptr)
            FViewMatrix = FRenderer->SharedContext()->CurrentCameraMatrix();
        else if (AContext != nullptr)
            FViewMatrix = AContext->CurrentCameraMatrix();
        else
            FViewMatrix = Fw::TMatrix3D::Identity();
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

Fw::TMatrix3D TTavolinRenderPassController::GetViewMatrix() {
    if (FRenderer == nullptr) return Fw::TMatrix3D::Identity();
    return GetViewMatrix(FRenderer->SharedContext());
}

Fw::TMatrix3D TTavolinRenderPassController::GetProjectionMatrix(Fw::TContext3D*) {
    if (!FRecalcProjMatrix) return FProjMatrix;
    Fw::TContext3D* rc = FRenderer != nullptr ? FRenderer->SharedContext() : nullptr;
    // With a size of its own, the pass needs a projection with its own aspect: 1024 by 512 gives
    // 2. A height of 0 gives 1 to avoid the division. Without that setting, the context's current
    // projection is taken.
    if (FOverwriteViewportSize) {
        Fw::TCamera* camera = FViewport != nullptr ? FViewport->CurrentCamera() : nullptr;
        const float angle = camera != nullptr ? camera->AngleOfView() : 45.0f;
        const float aspect = FViewportSize.Y == 0 ? 1.0f
                                                  : static_cast<float>(FViewportSize.X) /
                                                        static_cast<float>(FViewportSize.Y);
        auto* engine = dynamic_cast<TTavolinContext*>(rc);
        // The planes come from the context the pass draws with, so its depth values agree with
        // that context; the defaults serve when it is not an engine context.
        const float nearPlane = engine != nullptr ? engine->FNearPlane : TTavolinContextDefaults::NearPlane();
        const float farPlane = engine != nullptr ? engine->FFarPlane : TTavolinContextDefaults::FarPlane();
        FProjMatrix = Fw::TMatrix3D::CreatePerspectiveFovRH(angle * static_cast<float>(std::numbers::pi) / 180.0f,
                                                           aspect, nearPlane, farPlane);
    } else {
        // Returns the old matrix and leaves it marked stale, so the next call tries again once
        // there is a context.
        if (rc == nullptr) return FProjMatrix;
        FProjMatrix = rc->CurrentProjectionMatrix();
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

Fw::TMatrix3D TTavolinRenderPassController::GetProjectionMatrix() {
    if (FRenderer == nullptr) return Fw::TMatrix3D::Identity();
    return GetProjectionMatrix(FRenderer->SharedContext());
}

Fw::TMatrix3D TTavolinRenderPassController::GetTextureMatrix(bool AUseBias) const {
    // The bias goes on the right, so it is applied last, after the texture matrix has brought the
    // point to clip space.
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

Fw::TMatrix3D TTavolinRenderPassController::GetTextureMatrix(TTavolinContext& AContext, bool ABias) {
    // Not drawn from its input yet: where the input places its picture now,
    // down a chain of such passes (which may lead back to itself).
    TTavolinRenderPassController* pass = this;
    // Follows the inputs for at most 17 passes. For a blur of a blur of a mirror, neither blur
    // drawn yet, it ends at the mirror and returns the mirror's matrix. A ring of passes uses up
    // the count, and this pass's own matrix is returned instead.
    for (int hops = 0; hops <= 16; ++hops) {
        // This pass answers with the simple overload, since calling this one on itself would
        // recurse without end. Another pass is asked through the overload with the context, so it
        // can give its own answer.
        if (!pass->DrawsInputPicture())
            return pass == this ? GetTextureMatrix(ABias) : pass->GetTextureMatrix(AContext, ABias);
        // Matrices stored when the pass was drawn win over the input's present ones, because they
        // match the picture the output holds.
        if (pass->FHasInputTextureMatrix)
            return ABias ? pass->FInputBiasedTextureMatrix : pass->FInputTextureMatrix;
        pass = pass->InputPassController();
    }
    return GetTextureMatrix(ABias);
}

// The method matters as well as the input: a pass that draws a list of objects makes a picture of
// its own, even if its shader has an input set.
bool TTavolinRenderPassController::DrawsInputPicture() const {
    return FMethod == TRenderPassMethod::RectToFBO && InputPassController() != nullptr;
}

// During the full-target quad its pixel matrix has to be used; the context's matrix describes the
// scene.
Fw::TMatrix3D TTavolinRenderPassController::GetCurrentModelViewProjectionMatrix() {
    if (FFullTarget.Drawing()) return FFullTarget.Matrix();
    if (TTavolinContext* rc = RendererContext()) return rc->CurrentModelViewProjectionMatrix();
    return Fw::TMatrix3D::Identity();
}

// ---- input pass ----

void TTavolinRenderPassController::SetInputPass(TTavolinRenderPassController* APass) {
    // Stores the input without calling InputPassChanged. A pass without a shader source has
    // nowhere to keep an input, so the call then does nothing.
    if (FShader != nullptr) FShader->StoreInputPass(APass);
}

TTavolinRenderPassController* TTavolinRenderPassController::InputPassController() const {
    return FShader != nullptr ? FShader->InputPass() : nullptr;
}

IMaterialRenderPass* TTavolinRenderPassController::GetInputPass() { return InputPassController(); }

// Tells whether the output holds a real picture; DoEndRendering decides that for each iteration. A
// pass reading this one passes the answer on to its own output.
bool TTavolinRenderPassController::OutputDrawn() const { return FRenderer != nullptr && FRenderer->TargetsDrawn(); }

// ---- controls ----

TTavolinManagedControls* TTavolinRenderPassController::AllowedControls() {
    EnsureAllowedControls();
    return FAllowedControls.get();
}

TTavolinManagedControls* TTavolinRenderPassController::IgnoredControls() {
    EnsureIgnoredControls();
    return FIgnoredControls.get();
}

// Makes the list on first need, so an accessor works even before InitializeRenderPass has run. The
// pointer stays the same until BeforeDestruction frees the list.
void TTavolinRenderPassController::EnsureAllowedControls() {
    if (!FAllowedControls) FAllowedControls = std::make_unique<TTavolinManagedControls>(this, "AllowedControls");
}

void TTavolinRenderPassController::EnsureIgnoredControls() {
    if (!FIgnoredControls) FIgnoredControls = std::make_unique<TTavolinManagedControls>(this, "IgnoredControls");
}

namespace {

// Adds a control together with a mesh's sub-meshes and the 3D controls among its owned components,
// at any depth. The control is added before its children are visited, and a listed one ends the
// descent, so a child reached by both ways is listed once and a cycle cannot loop.
void ManageControl(TTavolinManagedControls& AList, Fw::TControl3D* ACtrl) {
    if (ACtrl == nullptr || AList.Contains(ACtrl)) return;
    AList.Add(ACtrl);
    if (auto* mesh = dynamic_cast<TTavolinMesh*>(ACtrl))
        for (TTavolinMesh* sub : mesh->Meshes()) ManageControl(AList, sub);
    for (Fw::TComponent* owned : ACtrl->ComponentList())
        if (auto* control = dynamic_cast<Fw::TControl3D*>(owned)) ManageControl(AList, control);
}

}  // namespace

void TTavolinRenderPassController::AllowControl(Fw::TControl3D* ACtrl) { ManageControl(*AllowedControls(), ACtrl); }

void TTavolinRenderPassController::IgnoreControl(Fw::TControl3D* ACtrl) { ManageControl(*IgnoredControls(), ACtrl); }

// An empty allowed list lets everything through; once it has an entry, what is not in it is
// ignored. The ignored list wins over the allowed one: a control in both is ignored. Null counts
// as ignored, so the caller can skip it without a test of its own.
bool TTavolinRenderPassController::IsControlIgnored(Fw::TControl3D* ACtrl) {
    if (ACtrl == nullptr) return true;
    const bool ignored = FIgnoredControls && FIgnoredControls->Contains(ACtrl);
    if (FAllowedControls && FAllowedControls->Count() > 0) {
        if (!FAllowedControls->Contains(ACtrl)) return true;
        return ignored;
    }
    return ignored;
}

namespace {

// Whether ASource's material samples APass's picture: a default material
// source (or a variant of it) through a link whose term it draws, a layered
// one through its layers' sources (a layered layer draws its base pass
// alone, which samples nothing). The source's ancestry is walked once, up to
// the framework's base source, as this runs for each object a pass draws.
bool SamplesPass(const Fw::TMaterialSource* ASource, const IMaterialRenderPass* APass, bool ALayer = false) {
    if (ASource == nullptr) return false;
    const Fw::TClass base = Fw::TMaterialSource::ClassInfo();
    const Fw::TClass defaults = TTavolinDefaultMaterialSource::ClassInfo();
    const Fw::TClass layered = TTavolinLayeredMaterialSource::ClassInfo();
    for (Fw::TClass c = ASource->ClassType(); c != nullptr && c != base; c = c->ClassParent()) {
        // The nearest known class decides, so a variant derived from the default source is caught
        // here too. The class walk has proved the type, which is what makes the static cast valid.
        if (c == defaults) return static_cast<const TTavolinDefaultMaterialSource*>(ASource)->SamplesPass(APass);
        if (c != layered) continue;
        // Reached for a layered source used as a layer of another. It counts as sampling nothing,
        // and this also limits the recursion to one level.
        if (ALayer) return false;
        const TTavolinLayeredMaterialCollection* layers =
            static_cast<const TTavolinLayeredMaterialSource*>(ASource)->Materials();
        if (layers == nullptr) return false;
        const Fw::TClass layer = TTavolinLayeredMaterialItem::ClassInfo();
        for (const Fw::TCollectionItem* item : layers->ItemList())
            if (item->InheritsFrom(layer) &&
                SamplesPass(static_cast<const TTavolinLayeredMaterialItem*>(item)->Material(), APass, true))
                return true;
        return false;
    }
    return false;
}

}  // namespace

// Tells whether drawing the control would sample this very pass's output, which would mean reading
// a texture while it is being drawn to.
bool TTavolinRenderPassController::ReadsOutput(const Fw::TControl3D* ACtrl) const {
    // A mesh draws with its material source; a proxy draws its source object
    // with that object's (a chain that leads back to a proxy draws nothing
    // more). Each control's ancestry is walked once, up to the 3D control.
    const Fw::TClass control3D = Fw::TControl3D::ClassInfo();
    const Fw::TClass mesh = TTavolinMesh::ClassInfo();
    const Fw::TClass proxy = Fw::TProxyObject::ClassInfo();
    // Looks at no more than 17 objects, so proxies that point at each other come to an end and
    // give false.
    for (int hops = 0; ACtrl != nullptr && hops <= 16; ++hops) {
        bool isProxy = false;
        for (Fw::TClass c = ACtrl->ClassType(); c != nullptr && c != control3D && !isProxy; c = c->ClassParent()) {
            if (c == mesh) return SamplesPass(static_cast<const TTavolinMesh*>(ACtrl)->MaterialSource(), this);
            isProxy = c == proxy;
        }
        // Neither a mesh nor a proxy: such a control has no material source this test knows, so it
        // counts as not reading the output.
        if (!isProxy) return false;
        ACtrl = static_cast<const Fw::TProxyObject*>(ACtrl)->SourceObject();
    }
    return false;
}

// Stored forms keep every setting. Passes give these their own values in
// SetDefaults, so none has a default that would leave it unwritten. The
// sizes come before the viewport: a pass bound while its form is read keeps
// the map size it was stored with (the viewport reference itself is set
// after the whole form is read).
void TTavolinRenderPassController::RegisterClass() {
    using T = TTavolinRenderPassController;
    Fw::TClassBuilder<T>("Tavolin.Controller")
        .Property("Id", &T::Id, &T::SetId)
        .Property("_Type", &T::_Type, &T::Set_Type)
        .Property("RenderProc", &T::RenderProc, &T::SetRenderProc)
        .Property("Method", &T::Method, &T::SetMethod)
        .Property("Iterations", &T::Iterations, &T::SetIterations)
        .Property("OverwriteColor", &T::OverwriteColor, &T::SetOverwriteColor)
        .Property("BackgroundColor", &T::BackgroundColor, &T::SetBackgroundColor)
        .Property("OverwriteViewportSize", &T::OverwriteViewportSize, &T::SetOverwriteViewportSize)
        .Property("ScaleViewportSize", &T::ScaleViewportSize, &T::SetScaleViewportSize)
        .Property("ViewportScale", &T::ViewportScale, &T::SetViewportScale)
        .Property("ViewportWidth", &T::GetViewportWidth, &T::SetViewportWidth)
        .Property("ViewportHeight", &T::GetViewportHeight, &T::SetViewportHeight)
        .Property("Viewport", &T::Viewport, &T::SetViewport)
        .Event("OnBeginSetup", &T::OnBeginSetup)
        .Event("OnEndSetup", &T::OnEndSetup)
        .Event("OnBeginRender", &T::OnBeginRender)
        .Event("OnEndRender", &T::OnEndRender);
}

// ===========================================================================
// TTavolinRenderPassMaterial

TTavolinRenderPassMaterial::TTavolinRenderPassMaterial(TTavolinRenderPassMaterialSource* ASource)
    : FSource(ASource), FInstanceNumber(NextShaderInstanceNumber()) {}

// Takes the stages registered by this material out of the manager again. A name whose shader is no
// longer found is still unregistered.
TTavolinRenderPassMaterial::~TTavolinRenderPassMaterial() {
    for (const std::string& name : FStageNames) {
        // The linked programs have to go first, because the stage's handle is needed to find them
        // and is out of reach once the shader is unregistered. A handle of 0 means there is no
        // compiled stage to look for.
        if (Fw::TContextShader* shader = Fw::TShaderManager::GetShader(name))
            if (shader->Handle() != 0) TTavolinContext::RemoveProgramsOfStage(shader->Handle());
        Fw::TShaderManager::UnregisterShader(name);
    }
}

// The instance number keeps the stages of two materials of the same kind apart in the shared
// manager. The word "Blur" with the suffix ".fs" in instance 7 gives "Blur-7.fs".
std::string TTavolinRenderPassMaterial::StageName(std::string_view AWord, std::string_view ASuffix) const {
    return Fw::Format("%s-%d%s", std::string(AWord), static_cast<std::int64_t>(FInstanceNumber),
                      std::string(ASuffix));
}

// Registers GLSL text as one shader stage and remembers its name for the destructor.
Fw::TContextShader* TTavolinRenderPassMaterial::RegisterStage(const std::string& AName, Fw::TContextShaderKind AKind,
                                                              std::string_view AText,
                                                              Fw::TContextShaderVariables AVariables) {
    std::vector<std::uint8_t> code(AText.begin(), AText.end());
    // The text arrives as a view without a terminator; the zero lets the bytes be read as a C
    // string.
    code.push_back(0);
    // A stage may be registered again under the same name. Listing it once keeps the destructor
    // from unregistering it twice.
    if (std::find(FStageNames.begin(), FStageNames.end(), AName) == FStageNames.end()) FStageNames.push_back(AName);
    return Fw::TShaderManager::RegisterShaderFromData(
        AName, AKind, AText,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

TTavolinContext* TTavolinRenderPassMaterial::EngineContext(Fw::TContext3D& AContext) {
    return dynamic_cast<TTavolinContext*>(&AContext);
}

bool TTavolinRenderPassMaterial::IsDesigning() const {
    return TTavolinContextDefaults::DesignTime() || (FSource != nullptr && FSource->IsDesigning());
}

// Finds the picture drawn before the owning pass. With a viewport it starts from the previous
// renderer, or from the main one if there is none, and null comes back if that has no composite
// yet. The context's current texture is used just when no renderer is found.
Fw::TTexture* TTavolinRenderPassMaterial::GetPreviousRenderTexture(Fw::TContext3D& AContext) {
    if (FSource == nullptr || FSource->OwnerPass() == nullptr) return nullptr;
    TTavolinRenderPassController* pass = FSource->OwnerPass();
    if (pass->Viewport() != nullptr) {
        TRenderer* r = pass->PreviousRenderer() != nullptr ? pass->PreviousRenderer()
                                                           : pass->Viewport()->MainPassRenderer();
        if (r != nullptr) {
            // An attached renderer is a post pass that has already worked on r's picture, so its
            // result is the newer one to read.
            TRenderer* source = r->AttachedRenderer() != nullptr ? r->AttachedRenderer() : r;
            return source->CompositeTexture() != nullptr ? source->CompositeTexture()->Texture() : nullptr;
        }
    }
    if (TTavolinContext* context = EngineContext(AContext)) return context->GetCurrentTexture();
    return nullptr;
}

// ===========================================================================
// TTavolinRenderPassMaterialSource

TTavolinRenderPassMaterialSource::TTavolinRenderPassMaterialSource(TTavolinRenderPassController* AOwnerPass)
    : Fw::TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {}

TTavolinRenderPassController* TTavolinRenderPassMaterialSource::InputPass() const { return FInputPass; }

// Stores without notifying, for callers that do not want InputPassChanged to run;
// TTavolinRenderPassController::SetInputPass takes this way.
void TTavolinRenderPassMaterialSource::StoreInputPass(TTavolinRenderPassController* AValue) { FInputPass = AValue; }

// Notifies on a real change only, and after the new value is stored, so InputPassChanged can
// already read it through InputPass.
void TTavolinRenderPassMaterialSource::SetInputPass(TTavolinRenderPassController* AValue) {
    if (AValue == FInputPass) return;
    FInputPass = AValue;
    InputPassChanged();
}

// ===========================================================================
// Shader text shared by the full-target passes

namespace PassShaderText {

// The matrix arrives as four vectors, and each dot product gives one component of the position, so
// each vector must hold the factors for one output component. The texture coordinate is widened
// with w = 1, so the projective lookup divides by 1 and leaves it unchanged. v_Position passes on
// the untransformed vertex.
std::string VertexStage() {
    return "#version 430\r\n"
           "in vec3 a_Position;\r\n"
           "in vec2 a_TexCoord0;\r\n"
           "uniform vec4 _ModelViewProjMatrix[4];\r\n"
           "out vec4 TEX0;\r\n"
           "out vec4 v_Position;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
           "  gl_Position = vec4(dot(l_Position, _ModelViewProjMatrix[0]), dot(l_Position, _ModelViewProjMatrix[1]),\r\n"
           "    dot(l_Position, _ModelViewProjMatrix[2]), dot(l_Position, _ModelViewProjMatrix[3]));\r\n"
           "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\r\n"
           "  v_Position = l_Position;\r\n"
           "}\r\n";
}

// Defines lookups under Cg-style names on top of the GLSL calls, so fragment text can use those
// names. It has no version line and must be placed after one. The view points at a string literal
// and stays valid for the whole run.
std::string_view LookupFunctions() {
    return "vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord)\r\n"
           "{\r\n"
           "  return texture(p_Sampler, p_Coord);\r\n"
           "}\r\n"
           "vec4 tex2DProj(sampler2D p_Sampler, vec4 p_Coord)\r\n"
           "{\r\n"
           "  return textureProj(p_Sampler, p_Coord);\r\n"
           "}\r\n"
           "vec4 tex3D(sampler3D p_Sampler, vec3 p_Coord)\r\n"
           "{\r\n"
           "  return texture(p_Sampler, p_Coord);\r\n"
           "}\r\n"
           "vec4 texCube(samplerCube p_Sampler, vec3 p_Coord)\r\n"
           "{\r\n"
           "  return texture(p_Sampler, p_Coord);\r\n"
           "}\r\n";
}

}  // namespace PassShaderText

// ===========================================================================

namespace ControllerModule {

void Initialize() {
    Fw::RegisterEnum<TRenderPassType>({"Pre", "Intermediate", "Post"});
    Fw::RegisterEnum<TRenderPassMethod>({"RenderListToFBO", "RectToFBO"});
    Fw::RegisterEnum<TRenderPassRenderingProc>({"DefaultRendering", "ListRendering"});
    // The base class is registered before the class derived from it, and Finalize undoes the two
    // in the opposite order.
    TTavolinController::RegisterClass();
    TTavolinRenderPassController::RegisterClass();
    // Gives the mesh code a way to recognise a render pass by its component, without needing this
    // class itself.
    SetMeshRenderPassTest(
        [](Fw::TComponent* AComponent) { return dynamic_cast<TTavolinRenderPassController*>(AComponent) != nullptr; });
}

void Finalize() {
    // Withdrawn first, so the mesh code no longer calls the test while the classes it asks about
    // are being unregistered.
    SetMeshRenderPassTest(nullptr);
    Fw::UnregisterClass(TTavolinRenderPassController::ClassInfo());
    Fw::UnregisterClass(TTavolinController::ClassInfo());
}

}  // namespace ControllerModule

}  // namespace Tavolin
