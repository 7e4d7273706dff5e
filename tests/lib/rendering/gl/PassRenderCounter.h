#pragma once
// Counts a control's render events per render pass: bound to a control's
// OnRender, it counts each call under the controller of the pass current in
// the context (the main pass under nullptr).

#include <map>

#include "lib/context/Tavolin.Context.h"

namespace TavolinTest {

class TPassRenderCounter : public Fw::TObject {
public:
    void Rendered(Fw::TObject*, Fw::TContext3D* AContext) {
        const Tavolin::IRenderPassController* pass = nullptr;
        if (auto* context = dynamic_cast<Tavolin::TTavolinContext*>(AContext))
            if (Tavolin::TRenderPass* current = context->GetCurrentRenderPass()) pass = current->FController;
        ++Calls[pass];
    }
    std::map<const Tavolin::IRenderPassController*, int> Calls;
};

}  // namespace TavolinTest
