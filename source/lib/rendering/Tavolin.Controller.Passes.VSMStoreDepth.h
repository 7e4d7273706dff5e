#pragma once
// The variance depth pass: renders the scene from a light like the
// shadow-map pass but stores two moments of the depth per pixel (the depth
// and its square, widened by the depth's screen-space slope) in a
// two-channel half-float target, for soft variance shadows once blurred.

#include <functional>

#include "framework/controls3d/Objects3D.h"
#include "lib/context/Tavolin.Context.Digest.h"
#include "lib/context/Tavolin.Context.HeldDraws.h"
#include "lib/rendering/Tavolin.Controller.DrawnDigest.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"

namespace Tavolin {

// The pass the light is taken from hears when the light goes.
void VarianceLightWent(Fw::TComponent* APass, Fw::TComponent* ALight);

class TVSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
    FW_CLASS(TVSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    Fw::TLight* Light() const { return FLight; }
    void SetLight(Fw::TLight* AValue) { FLight = AValue; }

protected:
    Fw::TMaterial* CreateMaterial() override;

    // A reference of the pass (a move of the pass lets go of a light of its
    // old owner).
    Fw::TComponentRef<Fw::TLight, "Light", &VarianceLightWent> FLight{this, FOwnerPass};
};

// Ignores the depth method: it always stores the two moments.
class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
    FW_CLASS(TVSMStoreDepthMaterial, TCustomDepthMaterial)
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;

    static std::string VertexText();
    static std::string PixelText();

protected:
    void DoInitialize() override;
    // Raises EInvalidCast for a context that is not an engine context.
    void DoApply(Fw::TContext3D& AContext) override;
};

class TTavolinRenderPassVSMStoreDepth : public TTavolinRenderPassCustomDepth {
    FW_CLASS(TTavolinRenderPassVSMStoreDepth, TTavolinRenderPassCustomDepth)
public:
    TTavolinRenderPassVSMStoreDepth(Fw::TComponent* AOwner, std::string AId = {});

    TTavolinRenderPassKind GetRenderPassKind() const override { return TTavolinRenderPassKind::VarianceStoreDepth; }
    Fw::TLight* ViewLight() const override { return Light(); }
    Fw::TLight* Light() const;
    void SetLight(Fw::TLight* AValue);
    void SetInputPass(TTavolinRenderPassController* APass) override { (void)APass; }

    using TTavolinRenderPassController::GetViewMatrix;
    // The shadow-map pass's light view.
    Fw::TMatrix3D GetViewMatrix(Fw::TContext3D* AContext) override;
    // The map is kept, and nothing drawn, while nothing it is drawn from
    // changed since the frame that drew it: the target and its clear
    // values, the light's view and projection (which follow the light, the
    // camera and the boxes of what the pass sees), and every draw of the
    // render list with what it reads (see TTavolinContext::BeginDrawDigest).
    // A pass with setup or render events, or with more than one iteration,
    // draws every frame. The walk holds its draws back; when the map is
    // drawn, it is drawn from them (DrawHeldList), so the render code of the
    // list runs once a frame, kept map or not.
    bool OutputUpToDate(Fw::TContext3D* AContext, const std::function<void()>& ADrawList) override;
    bool DrawHeldList(Fw::TContext3D* AContext) override;

protected:
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void EndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void SetDefaults() override;

    // The digest of the frame the map holds, and that of the frame being
    // drawn (taken when it is found changed, kept once it is drawn).
    TDrawnDigest FDigests;
    // The draws of this frame's walk, while the map is to be drawn from them.
    THeldDraws FHeld;
    bool FHeldReady = false;
};

}  // namespace Tavolin
