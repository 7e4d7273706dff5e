/*
 * Sets up the default material for Phong shading with light, highlights and a texture, and
 * registers its source class.
 */
#include "lib/materials/Tavolin.Material.Phong.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

void TTavolinPhongMaterial::DoInitialize() {
    // Runs first so that the presets below, the shininess of 50 among them, replace what it
    // assigned.
    TTavolinDefaultMaterial::DoInitialize();
    SetShadingModel(TTavolinShadingModel::smPhong);
    SetShininess(50.0f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TTavolinPhongMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinPhongMaterialSource> builder("Tavolin.Material.Phong");
    PublishSwitches(builder, true);
}

namespace MaterialPhong {
void Initialize() { TTavolinPhongMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinPhongMaterialSource::ClassInfo()); }
}  // namespace MaterialPhong

}  // namespace Tavolin
