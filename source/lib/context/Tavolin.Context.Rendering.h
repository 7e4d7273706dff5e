#pragma once
// Render passes as the render context sees them: the pass (`TRenderPass`),
// the dictionary of passes of a context (`TRenderPasses`), the record that
// carries one frame's render callbacks (`TRenderContext`), the fog settings,
// and the interface through which the context calls back into a pass's
// controller (the viewport's render-pass controllers implement it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"
#include "lib/context/Tavolin.Context.Types.h"

namespace Fw {
class TContext3D;
class TMaterial;
class TMaterialSource;
class TTexture;
}  // namespace Fw

namespace Tavolin {

class TRenderPass;

// Raised inside a frame by a step that finds a handler freed what the frame
// draws with (the viewport, a pass, what they lie in): the viewport's
// Render ends the frame there, quietly.
struct TFrameEnded {};

enum class TRenderPassType : std::uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : std::uint8_t { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc : std::uint8_t { DefaultRendering, ListRendering };

// Fog handed to the materials. Mode bits: 2 linear, 4 exponential, 8 squared
// exponential.
struct TTavolinFogSettings {
    bool Enabled = false;
    std::uint8_t Mode = 0;
    float Density = 0.0f;
    float FogStart = 0.0f;
    float FogEnd = 0.0f;
    Fw::TAlphaColorF Color{0.0f, 0.0f, 0.0f, 0.0f};

    // Colour opaque black.
    static TTavolinFogSettings Create(bool AEnabled, std::uint8_t AMode, float ADensity, float AStart, float AEnd) {
        return {AEnabled, AMode, ADensity, AStart, AEnd, Fw::TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f}};
    }
};

struct TRenderContext;
using TRenderListProc = std::function<void(TRenderContext* AContext)>;

// One frame's render callbacks, built by the viewport.
struct TRenderContext {
    void* Viewport = nullptr;
    TRenderListProc DefaultRenderingProc;
    TRenderListProc ListRenderingProc;

    // The context argument is not stored.
    static TRenderContext Create(Fw::TContext3D* AContext, void* AViewport, TRenderListProc ADefault,
                                 TRenderListProc AList) {
        (void)AContext;
        return {AViewport, std::move(ADefault), std::move(AList)};
    }
};

// What the render context reads from and calls on a pass's controller.
class IRenderPassController {
public:
    virtual ~IRenderPassController() = default;

    // Which callback of the render context a RenderListToFBO pass uses.
    virtual TRenderPassRenderingProc RenderProc() const = 0;
    virtual TRenderPassMethod Method() const = 0;
    // 0 is treated as 1.
    virtual std::int32_t Iterations() const = 0;
    // Skip the next frame.
    virtual bool DoSkipRendering() const = 0;
    virtual bool GetEnabled() const = 0;
    virtual void SetEnabled(bool AValue) = 0;
    // The pass material source; nullptr when unset.
    virtual Fw::TMaterialSource* Shader() const = 0;
    virtual bool IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const = 0;
    virtual void IncFrameCount() = 0;
    virtual void ResetSkippedRendering() = 0;
    virtual void BeginRenderPassRendering(Fw::TContext3D* AContext, Fw::TAlphaColor AColor, float ADepth,
                                          std::uint32_t AStencil) = 0;
    virtual void EndRenderPassRendering(Fw::TContext3D* AContext) = 0;
    // Width and height of the pass's target.
    virtual std::pair<std::int32_t, std::int32_t> ComputeRenderingSize(Fw::TContext3D* AContext, std::int32_t AWidth,
                                                                       std::int32_t AHeight) = 0;
    virtual void RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                                 const Fw::TPointF& APoint) = 0;
    virtual Fw::TTexture* GetOutputTexture() = 0;
    // The context a pass made with AMadeWith draws into when it begins: a
    // controller that makes its renderer anew (another size, renderer type
    // or setting) draws into the new renderer's context from then on, and
    // the one the pass was made with is gone. Here: AMadeWith.
    virtual Fw::TContext3D* RenderingContext(Fw::TContext3D* AMadeWith) const { return AMadeWith; }
    // Asked once a frame after the pass began: whether the output of its
    // last frame still holds, so nothing need be drawn this frame. ADrawList
    // walks what the pass would draw (nothing for a rectangle pass); the
    // answer may probe it. False here: the pass draws every frame.
    virtual bool OutputUpToDate(Fw::TContext3D* AContext, const std::function<void()>& ADrawList) {
        (void)AContext;
        (void)ADrawList;
        return false;
    }
    // Asked in place of walking the list when the pass draws it: True when
    // the pass drew what its OutputUpToDate walk held back instead (so the
    // list's render code runs once a frame); False: the list is walked.
    virtual bool DrawHeldList(Fw::TContext3D* AContext) {
        (void)AContext;
        return false;
    }
};

using TOnRenderingPass = std::function<void(Fw::TContext3D* AContext, std::int32_t AIteration, TRenderPass* APass)>;
using TOnRenderPassApplyMaterial = std::function<void(Fw::TMaterial* AOriginal, Fw::TMaterial* ANew)>;

class TRenderPass {
public:
    TRenderPass(Fw::TContext3D* AContext, IRenderPassController* AController)
        : FContext(AContext), FController(AController) {}
    TRenderPass(const TRenderPass&) = delete;
    TRenderPass& operator=(const TRenderPass&) = delete;
    virtual ~TRenderPass() = default;

    virtual std::string_view ClassName() const { return "TRenderPass"; }

    // The controller's Enabled; False without controller.
    bool GetEnabled() const { return FController != nullptr && FController->GetEnabled(); }
    void SetEnabled(bool AValue) {
        if (FController != nullptr) FController->SetEnabled(AValue);
    }
    // The controller's iterations; 0 without controller.
    std::int32_t GetIterations() const { return FController != nullptr ? FController->Iterations() : 0; }
    // The controller's pass material source; nullptr without controller.
    Fw::TMaterialSource* GetControllerShader() const {
        return FController != nullptr ? FController->Shader() : nullptr;
    }
    // True without controller.
    bool IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const {
        return FController == nullptr || FController->IsPrimitivesKindSupported(AKind);
    }

    // Begins the pass on its context (the controller's current one, see
    // IRenderPassController::RenderingContext): False when it is skipped or
    // disabled.
    // A failure after the controller began rendering ends the controller's
    // rendering and restores the viewport before it raises.
    bool BeginScene();
    void EndScene();

    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    Fw::TContext3D* FContext = nullptr;
    IRenderPassController* FController = nullptr;
    TTavolinContextSize FOldViewport{};
    TOnRenderingPass FOnBeginRendering;
    TOnRenderingPass FOnEndRendering;
    TOnRenderPassApplyMaterial FOnApplyMaterial;
};

// The passes of a context by identifier, in the order they were added. The
// dictionary owns its passes: removing one frees it.
class TRenderPasses {
public:
    explicit TRenderPasses(Fw::TContext3D* AContext) : FContext(AContext) {}
    TRenderPasses(const TRenderPasses&) = delete;
    TRenderPasses& operator=(const TRenderPasses&) = delete;

    Fw::TContext3D* Context() const { return FContext; }

    // Adds the pass under the key (taking it over); a key already present
    // raises EListError and the pass is freed.
    void Add(const std::string& AKey, std::unique_ptr<TRenderPass> APass);
    // Adds or replaces (the replaced pass is freed).
    void AddOrSetValue(const std::string& AKey, std::unique_ptr<TRenderPass> APass);
    // Frees the pass of the key; nothing when absent.
    void Remove(std::string_view AKey);
    void Clear();
    TRenderPass* TryGetValue(std::string_view AKey) const;
    bool ContainsKey(std::string_view AKey) const { return TryGetValue(AKey) != nullptr; }
    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    // In enumeration order.
    const std::vector<std::pair<std::string, std::unique_ptr<TRenderPass>>>& Items() const { return FItems; }

    // The enabled passes of type Pre (Post), in enumeration order.
    std::vector<TRenderPass*> GetPreProcessingPasses() const;
    std::vector<TRenderPass*> GetPostProcessingPasses() const;
    std::vector<TRenderPass*> GetPasses(TRenderPassType AType) const;

private:
    Fw::TContext3D* FContext;
    std::vector<std::pair<std::string, std::unique_ptr<TRenderPass>>> FItems;
};

}  // namespace Tavolin
