/*
 * Brackets the drawing of a render pass and keeps a context's passes in insertion order.
 * BeginScene settles which context to draw into, lets the controller start, resizes the viewport
 * and pushes the pass on the context; EndScene takes these steps back, so it belongs only after a
 * BeginScene that returned true. The two share FContext and FOldViewport.
 */
#include "lib/context/Tavolin.Context.Rendering.h"

#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.h"

namespace Tavolin {

namespace {
constexpr std::string_view SCannotBeginScene = "Cannot begin with rendering scene: %s";
constexpr std::string_view SFailedToEndScene = "Failed to end rendering scene: %s";
constexpr Fw::TAlphaColor OpaqueBlue = 0xFF0000FF;
}  // namespace

// ---------------------------------------------------------------------------
// TRenderPass

bool TRenderPass::BeginScene() {
    // Asked before anything touches FContext, since the controller may have made its renderer anew
    // and the old context be gone. The answer is stored, so EndScene works on the same context.
    if (FController != nullptr) FContext = FController->RenderingContext(FContext);
    if (FContext == nullptr) RaiseContextError(nullptr, SCannotBeginScene, ClassName());
    auto* context = dynamic_cast<TTavolinContext*>(FContext);
    // GetEnabled is false without a controller, so the lines below can use FController unchecked.
    if (context == nullptr || !GetEnabled()) return false;
    // A frame that is then skipped is counted too.
    FController->IncFrameCount();
    if (FController->DoSkipRendering()) {
        FController->ResetSkippedRendering();
        return false;
    }
    // Saved before the controller starts and the size changes: the catch block and EndScene both
    // restore from it.
    FOldViewport = context->GetContextSize();
    FController->BeginRenderPassRendering(context, OpaqueBlue, 1.0f, 0);
    try {
        const auto [width, height] = FController->ComputeRenderingSize(context, context->Width(), context->Height());
        context->SetContextSize(0, 0, width, height);
        if (TTavolinContext::HasAnyErrors()) RaiseContextError(nullptr, SCannotBeginScene, ClassName());
    } catch (...) {
        // The controller swapped renderers and the viewport changed: undo
        // both before the failure goes on.
        try {
            FController->EndRenderPassRendering(context);
            context->SetContextSize(FOldViewport);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    // Pushed last, outside the try, so a failed begin has no pass to pop.
    context->BeginRenderPass(this);
    return true;
}

void TRenderPass::EndScene() {
    auto* context = dynamic_cast<TTavolinContext*>(FContext);
    if (context == nullptr || !GetEnabled()) return;
    // Read before the restoring calls, so errors they leave don't count against the pass.
    const bool failed = TTavolinContext::HasAnyErrors();
    // The controller, the viewport and the pass stack are restored also when
    // the pass left a GL error, so the next pass starts from a sound state.
    FController->EndRenderPassRendering(context);
    context->SetContextSize(FOldViewport);
    context->EndRenderPass();
    if (failed) RaiseContextError(nullptr, SFailedToEndScene, ClassName());
}

// ---------------------------------------------------------------------------
// TRenderPasses

void TRenderPasses::Add(const std::string& AKey, std::unique_ptr<TRenderPass> APass) {
    if (ContainsKey(AKey)) throw Fw::EListError("Duplicates not allowed");
    FItems.emplace_back(AKey, std::move(APass));
}

void TRenderPasses::AddOrSetValue(const std::string& AKey, std::unique_ptr<TRenderPass> APass) {
    for (auto& [key, pass] : FItems)
        if (key == AKey) {
            // Replaced in place: the key keeps its position in the enumeration order.
            pass = std::move(APass);
            return;
        }
    FItems.emplace_back(AKey, std::move(APass));
}

void TRenderPasses::Remove(std::string_view AKey) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (it->first == AKey) {
            // Held until return, so the pass is destroyed only after its entry has left the list.
            std::unique_ptr<TRenderPass> pass = std::move(it->second);
            FItems.erase(it);
            return;
        }
}

void TRenderPasses::Clear() {
    // As in Remove, the passes die after the list is already empty.
    std::vector<std::pair<std::string, std::unique_ptr<TRenderPass>>> items = std::move(FItems);
    FItems.clear();
}

TRenderPass* TRenderPasses::TryGetValue(std::string_view AKey) const {
    for (const auto& [key, pass] : FItems)
        if (key == AKey) return pass.get();
    return nullptr;
}

std::vector<TRenderPass*> TRenderPasses::GetPasses(TRenderPassType AType) const {
    std::vector<TRenderPass*> result;
    for (const auto& [key, pass] : FItems)
        if (pass && pass->GetEnabled() && pass->FType == AType) result.push_back(pass.get());
    return result;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const { return GetPasses(TRenderPassType::Pre); }
std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const { return GetPasses(TRenderPassType::Post); }

}  // namespace Tavolin
