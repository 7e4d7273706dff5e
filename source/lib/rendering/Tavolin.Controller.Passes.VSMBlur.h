#pragma once
// The variance blur pass: blurs a variance depth pass's two moments with
// the blur pass family (two ping-pong iterations, one direction each), so
// that variance shadows come out soft.

#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"

namespace Tavolin {

class TVSMBlurMaterial : public TBlurMaterial {
    FW_CLASS(TVSMBlurMaterial, TBlurMaterial)
public:
    // Blur amount 5.
    explicit TVSMBlurMaterial(TTavolinRenderPassMaterialSource* ASource);
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
    FW_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
};

class TTavolinRenderPassVSMBlur : public TTavolinRenderPassBlur {
    FW_CLASS(TTavolinRenderPassVSMBlur, TTavolinRenderPassBlur)
public:
    TTavolinRenderPassVSMBlur(Fw::TComponent* AOwner, std::string AId = {});

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::VarianceBlur; }
    // The blur's input pass.
    TTavolinRenderPassController* VSMStoreDepth() const { return InputPassController(); }
    void SetVSMStoreDepth(TTavolinRenderPassController* AValue) { SetInputPass(AValue); }

protected:
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void SetDefaults() override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
};

}  // namespace Tavolin
