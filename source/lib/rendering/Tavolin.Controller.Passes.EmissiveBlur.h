#pragma once
// The composite renderer's blur of its emissive target: a blur pass whose
// input is set as the emissive texture; internal, so it never enters a
// context's pass dictionary.

#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"

namespace Tavolin {

class TEmissiveBlurMaterial : public TBlurMaterial {
    FW_CLASS(TEmissiveBlurMaterial, TBlurMaterial)
public:
    using TBlurMaterial::TBlurMaterial;
    // The iteration's input, else the stored input unchanged.
    Fw::TTexture* GetInputTexture(Fw::TContext3D& AContext) override;
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
    FW_CLASS(TEmissiveBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
};

class TTavolinRenderPassEmissiveBlur : public TTavolinRenderPassBlur {
    FW_CLASS(TTavolinRenderPassEmissiveBlur, TTavolinRenderPassBlur)
public:
    using TTavolinRenderPassBlur::TTavolinRenderPassBlur;

    bool IsInternalRenderPass() const override { return true; }
    Fw::TTexture* EmissiveTexture() const;
    void SetEmissiveTexture(Fw::TTexture* AValue);

protected:
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
};

namespace EmissiveBlurModule {
void Initialize();
void Finalize();
}  // namespace EmissiveBlurModule

}  // namespace Tavolin
