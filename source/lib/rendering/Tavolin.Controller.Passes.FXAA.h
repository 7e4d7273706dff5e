#pragma once
// The FXAA pass: smooths the edges of the composite renderer's final picture
// with fast approximate anti-aliasing, once per step, into a target of its
// own. Each step after the first reads the previous step's result from the
// other of two alternating targets; the last step always writes the pass
// renderer's composite texture.

#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

class TFXAAMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TFXAAMaterial, TTavolinRenderPassMaterial)
public:
    using TTavolinRenderPassMaterial::TTavolinRenderPassMaterial;

    Fw::TTexture* InputTexture() const { return FInputTexture; }
    // Signals a change in every case.
    void SetInputTexture(Fw::TTexture* AValue);
    void SetIterationInput(Fw::TTexture* AValue) { FIterationInput = AValue; }
    // The step's input, else the stored input, else the input pass's output,
    // else the picture drawn before the pass.
    virtual Fw::TTexture* GetInputTexture(Fw::TContext3D& AContext);

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;

    Fw::TTexture* FInputTexture = nullptr;
    Fw::TTexture* FIterationInput = nullptr;
};

class TFXAAMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TFXAAMaterialSource, TTavolinRenderPassMaterialSource)
public:
    explicit TFXAAMaterialSource(TTavolinRenderPassController* AOwnerPass);
    ~TFXAAMaterialSource() override;

protected:
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override;

    std::int32_t FContextResetOvrId = -1;
};

class TTavolinRenderPassFXAA : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassFXAA, TTavolinRenderPassController)
public:
    TTavolinRenderPassFXAA(Fw::TComponent* AOwner, std::string AId = {});
    void BeforeDestruction() override;

    bool IsInternalRenderPass() const override { return true; }
    TFXAAMaterial* Material() const;
    void SetCompositeInputTexture(Fw::TTexture* ATexture);
    virtual Fw::TTexture* GetFinalOutputTexture();

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;

    Fw::TTexture* FBaseTexture = nullptr;
    TTavolinPingPongTargets FTargets;
};

namespace FXAAModule {
void Initialize();
void Finalize();
}  // namespace FXAAModule

}  // namespace Tavolin
