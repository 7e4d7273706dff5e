#pragma once
// The blur of a global-illumination pass's result: a blur pass whose input is
// the output of the pass it is given (default blur amount 1); internal, so it
// never enters a context's pass dictionary.

#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"

namespace Tavolin {

class TGlobalIllumBlurMaterial : public TBlurMaterial {
    FW_CLASS(TGlobalIllumBlurMaterial, TBlurMaterial)
public:
    explicit TGlobalIllumBlurMaterial(TTavolinRenderPassMaterialSource* ASource);
    // The iteration's input, else the stored input unchanged.
    Fw::TTexture* GetInputTexture(Fw::TContext3D& AContext) override;
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
    FW_CLASS(TGlobalIllumBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
};

class TTavolinRenderPassGlobalIllumBlur : public TTavolinRenderPassBlur {
    FW_CLASS(TTavolinRenderPassGlobalIllumBlur, TTavolinRenderPassBlur)
public:
    using TTavolinRenderPassBlur::TTavolinRenderPassBlur;

    bool IsInternalRenderPass() const override { return true; }
    TTavolinRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
    // Stores the pass and takes its output as input at once.
    void SetGlobalIllumPass(TTavolinRenderPassController* AValue);
    // The next iteration setup takes the pass's output again.
    void UpdateTexture() { FDoUpdateTexture = true; }

protected:
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void ApplyGlobalIllumTexture();

    void GlobalIllumPassWent(Fw::TComponent*) { FDoUpdateTexture = false; }
    Fw::TComponentRef<TTavolinRenderPassController, "GlobalIllumPass",
                      &TTavolinRenderPassGlobalIllumBlur::GlobalIllumPassWent>
        FGlobalIllumPass{this};
    bool FDoUpdateTexture = false;
};

namespace GlobalIllumBlurModule {
void Initialize();
void Finalize();
}  // namespace GlobalIllumBlurModule

}  // namespace Tavolin
