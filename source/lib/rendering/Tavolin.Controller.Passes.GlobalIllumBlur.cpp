/*
 * Feeds the output of a global-illumination pass into the blur pass. Setting the pass takes its
 * output at once; a later UpdateTexture call just raises a flag, and the next BeginSetup takes the
 * output again. Without a shader or a pass the input stays as it was.
 */
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"

namespace Tavolin {

TGlobalIllumBlurMaterial::TGlobalIllumBlurMaterial(TTavolinRenderPassMaterialSource* ASource)
    : TBlurMaterial(ASource) {
    FBlurAmount = 1.0f;
}

Fw::TTexture* TGlobalIllumBlurMaterial::GetInputTexture(Fw::TContext3D&) {
    return FIterationInput != nullptr ? FIterationInput : FInputTexture;
}

Fw::TMaterial* TGlobalIllumBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TGlobalIllumBlurMaterial(this);
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassGlobalIllumBlur::CreateMaterialSource() {
    auto* source = new TGlobalIllumBlurMaterialSource(this);
    source->AfterConstruction();
    return source;
}

void TTavolinRenderPassGlobalIllumBlur::ApplyGlobalIllumTexture() {
    if (FShader == nullptr || FGlobalIllumPass == nullptr) return;
    FBaseTexture = nullptr;
    Material()->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TTavolinRenderPassGlobalIllumBlur::SetGlobalIllumPass(TTavolinRenderPassController* AValue) {
    FGlobalIllumPass = AValue;
    // The output is taken right below, so a refresh still pending would only repeat it.
    FDoUpdateTexture = false;
    ApplyGlobalIllumTexture();
}

void TTavolinRenderPassGlobalIllumBlur::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassBlur::BeginSetup(ACount, APass);
    if (FDoUpdateTexture) {
        // Lowered here so that one request gives one refresh, not one at every iteration.
        FDoUpdateTexture = false;
        ApplyGlobalIllumTexture();
    }
}

namespace GlobalIllumBlurModule {
void Initialize() {}
void Finalize() {}
}  // namespace GlobalIllumBlurModule

}  // namespace Tavolin
