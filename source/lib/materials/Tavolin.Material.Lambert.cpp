/*
 * Applies the Lambert presets on top of the default material and registers the source class with
 * the framework.
 */
#include "lib/materials/Tavolin.Material.Lambert.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

void TTavolinLambertMaterial::DoInitialize() {
    // The base set-up runs first so that the presets below have the last word over the values it
    // sets.
    TTavolinDefaultMaterial::DoInitialize();
    SetShadingModel(TTavolinShadingModel::smLambert);
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TTavolinLambertMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinLambertMaterialSource> builder("Tavolin.Material.Lambert");
    PublishSwitches(builder, true);
}

namespace MaterialLambert {
void Initialize() { TTavolinLambertMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinLambertMaterialSource::ClassInfo()); }
}  // namespace MaterialLambert

}  // namespace Tavolin
