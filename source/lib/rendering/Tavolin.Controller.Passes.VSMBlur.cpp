#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"

namespace Tavolin {

TVSMBlurMaterial::TVSMBlurMaterial(TTavolinRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
    FBlurAmount = 5.0f;
    // The moments are blurred one direction per iteration: the radial kind
    // would tone-map them.
    FBlurType = TPassBlurType::FastBlur;
}

Fw::TMaterial* TVSMBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TVSMBlurMaterial(this);
}

TTavolinRenderPassVSMBlur::TTavolinRenderPassVSMBlur(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassBlur(AOwner, std::move(AId)) {}

TTavolinRenderPassMaterialSource* TTavolinRenderPassVSMBlur::CreateMaterialSource() {
    auto* source = new TVSMBlurMaterialSource(this);
    source->AfterConstruction();
    return source;
}

void TTavolinRenderPassVSMBlur::SetDefaults() {
    TTavolinRenderPassBlur::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RectToFBO;
    FOverwriteViewportSize = true;
    SetViewportSize(Fw::TPoint{1024, 1024});
    FIterations = 2;
    FPingPongMode = true;
}

void TTavolinRenderPassVSMBlur::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    if (AOperation == Fw::TOperation::opRemove && AComponent != nullptr &&
        AComponent == static_cast<Fw::TComponent*>(InputPassController()))
        SetInputPass(nullptr);
    TTavolinRenderPassBlur::Notification(AComponent, AOperation);
}

}  // namespace Tavolin
