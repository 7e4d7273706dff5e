#pragma once
// The shadow-map pass: a depth pass that looks from a light, so that its
// output is the shadow map the materials sample with their shadow-mapping
// method. Without a light it renders the viewport camera's view. Like the
// variance passes, it registers no class for form streaming.

#include "framework/controls3d/Objects3D.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"

namespace Tavolin {

// The pass the light is taken from hears when the light goes.
void ShadowLightWent(Fw::TComponent* APass, Fw::TComponent* ALight);

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
    FW_CLASS(TSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    Fw::TLight* Light() const { return FLight; }
    void SetLight(Fw::TLight* AValue) { FLight = AValue; }

protected:
    Fw::TMaterial* CreateMaterial() override;

    // A reference of the pass (a move of the pass lets go of a light of its
    // old owner).
    Fw::TComponentRef<Fw::TLight, "Light", &ShadowLightWent> FLight{this, FOwnerPass};
};

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
    FW_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TTavolinRenderPassSMStoreDepth : public TTavolinRenderPassCustomDepth {
    FW_CLASS(TTavolinRenderPassSMStoreDepth, TTavolinRenderPassCustomDepth)
public:
    TTavolinRenderPassSMStoreDepth(Fw::TComponent* AOwner, std::string AId = {});

    TTavolinRenderPassKind GetRenderPassKind() const override {
        return TTavolinRenderPassKind::ShadowMapStoreDepth;
    }
    // Kept in the material source; nullptr without one.
    Fw::TLight* ViewLight() const override { return Light(); }
    Fw::TLight* Light() const;
    void SetLight(Fw::TLight* AValue);
    // A shadow map has no input.
    void SetInputPass(TTavolinRenderPassController* APass) override { (void)APass; }

    using TTavolinRenderPassController::GetViewMatrix;
    // The light's view (see ComputeLightViewMatrix); the depth pass's view
    // without a light.
    Fw::TMatrix3D GetViewMatrix(Fw::TContext3D* AContext) override;

protected:
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void SetDefaults() override;
};

}  // namespace Tavolin
