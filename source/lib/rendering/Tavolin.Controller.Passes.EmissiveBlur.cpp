/*
 * Blurs whatever texture SetEmissiveTexture hands to the pass: the texture is stored on the pass's
 * material, and the material returns it as input unless a blur iteration has put its own input in
 * place.
 */
#include "lib/rendering/Tavolin.Controller.Passes.EmissiveBlur.h"

namespace Tavolin {

Fw::TTexture* TEmissiveBlurMaterial::GetInputTexture(Fw::TContext3D&) {
    return FIterationInput != nullptr ? FIterationInput : FInputTexture;
}

Fw::TMaterial* TEmissiveBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TEmissiveBlurMaterial(this);
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassEmissiveBlur::CreateMaterialSource() {
    auto* source = new TEmissiveBlurMaterialSource(this);
    source->AfterConstruction();
    return source;
}

Fw::TTexture* TTavolinRenderPassEmissiveBlur::EmissiveTexture() const {
    return Material() != nullptr ? Material()->InputTexture() : nullptr;
}

void TTavolinRenderPassEmissiveBlur::SetEmissiveTexture(Fw::TTexture* AValue) {
    if (FShader == nullptr) return;
    // The base texture is dropped even when the emissive texture stays the same.
    FBaseTexture = nullptr;
    if (Material()->InputTexture() != AValue) Material()->SetInputTexture(AValue);
}

namespace EmissiveBlurModule {
void Initialize() {}
void Finalize() {}
}  // namespace EmissiveBlurModule

}  // namespace Tavolin
