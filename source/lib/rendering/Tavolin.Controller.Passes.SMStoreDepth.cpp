/*
 * Sets up a depth pass that looks from a light and writes a 1024 by 1024 map. The light is kept in
 * the pass's material source, so Light and SetLight go through FShader and do nothing useful until
 * a source of the right class is there.
 */
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"

#include "framework/controls3d/Objects3D.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

Fw::TMaterial* TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TSMStoreDepthMaterial(this);
}

TTavolinRenderPassSMStoreDepth::TTavolinRenderPassSMStoreDepth(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassCustomDepth(AOwner, std::move(AId)) {}

void TTavolinRenderPassSMStoreDepth::SetDefaults() {
    TTavolinRenderPassCustomDepth::SetDefaults();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetMapSize(Fw::TPoint{1024, 1024});
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassSMStoreDepth::CreateMaterialSource() {
    auto* source = new TSMStoreDepthMaterialSource(this);
    source->AfterConstruction();
    return source;
}

Fw::TLight* TTavolinRenderPassSMStoreDepth::Light() const {
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader);
    return source != nullptr ? source->Light() : nullptr;
}

void TTavolinRenderPassSMStoreDepth::SetLight(Fw::TLight* AValue) {
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FShader);
    if (source == nullptr) return;
    source->SetLight(AValue);
    FRecalcViewMatrix = true;
}

Fw::TMatrix3D TTavolinRenderPassSMStoreDepth::GetViewMatrix(Fw::TContext3D* AContext) {
    // With a light the matrix is computed on every call, whatever the recalculation flag says, so
    // a moved light is followed without notice.
    Fw::TLight* light = Light();
    if (light == nullptr) return TTavolinRenderPassCustomDepth::GetViewMatrix(AContext);
    ComputeLightViewMatrix(light, FViewMatrix);
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

// Makes the cached view stale; otherwise the inherited GetViewMatrix, used once Light is null,
// could return the lost light's matrix.
void ShadowLightWent(Fw::TComponent* APass, Fw::TComponent*) {
    static_cast<TTavolinRenderPassController*>(APass)->RecalcViewMatrix();
}

}  // namespace Tavolin
