#pragma once
// A pass event that calls a lambda: the event is a method of this object,
// which the test keeps alive while the pass may call it.

#include <cstdint>
#include <functional>
#include <utility>

#include "lib/rendering/Tavolin.Controller.h"

namespace TavolinTest {

class TPassEventSink : public Fw::TObject {
public:
    using TCall = std::function<void(Fw::TObject*, Fw::TContext3D*, std::int32_t, Tavolin::TRenderPass*)>;

    explicit TPassEventSink(TCall ACall) : FCall(std::move(ACall)) {}

    void Handle(Fw::TObject* ASender, Fw::TContext3D* AContext, std::int32_t ACount, Tavolin::TRenderPass* APass) {
        FCall(ASender, AContext, ACount, APass);
    }
    Tavolin::TRenderPassEvent Event() { return Tavolin::TRenderPassEvent::Bind<&TPassEventSink::Handle>(this); }

private:
    TCall FCall;
};

}  // namespace TavolinTest
