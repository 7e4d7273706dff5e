/*
 * Presets the default material for lit, textured Blinn-Phong drawing, writing its values after the
 * base set-up so that they replace what that left, and registers the source class in Initialize
 * until Finalize takes it out again.
 */
#include "lib/materials/Tavolin.Material.Blinn.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

void TTavolinBlinnMaterial::DoInitialize() {
    TTavolinDefaultMaterial::DoInitialize();
    SetShadingModel(TTavolinShadingModel::smBlinnPhong);
    SetShininess(50.0f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TTavolinBlinnMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinBlinnMaterialSource> builder("Tavolin.Material.Blinn");
    PublishSwitches(builder, true);
}

namespace MaterialBlinn {
void Initialize() { TTavolinBlinnMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinBlinnMaterialSource::ClassInfo()); }
}  // namespace MaterialBlinn

}  // namespace Tavolin
