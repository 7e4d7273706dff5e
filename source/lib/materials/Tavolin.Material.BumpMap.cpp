/*
 * Adds a specular map to the normal-map material in two halves: the source adds the pool entry
 * "SpecularMapTexture" and reads or sets its bitmap by that same name, while the material defines
 * SPECULARMAP for its shaders.
 */
#include "lib/materials/Tavolin.Material.BumpMap.h"

#include "framework/core/ClassBuilder.h"

namespace Tavolin {

namespace {
constexpr const char* SpecularMapMessage = "TTavolinBumpMapMaterialSource.GetSpecularMap not activated in material";
}

void TTavolinBumpMapMaterial::AddCreationDefines(TTavolinNodeBuilder& ABuilder) {
    // The base defines go in first. SPECULARMAP is the define the specular map snippet is tied to;
    // that snippet also wants the map's sampler declared before it writes anything.
    TTavolinNormalMapMaterial::AddCreationDefines(ABuilder);
    ABuilder.AddDefine("SPECULARMAP");
}

TTavolinTextureBitmap* TTavolinBumpMapMaterialSource::SpecularMap() {
    return NamedEntryBitmap("SpecularMapTexture", SpecularMapMessage);
}

void TTavolinBumpMapMaterialSource::SetSpecularMap(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("SpecularMapTexture", SpecularMapMessage, AValue);
}

void TTavolinBumpMapMaterialSource::UpdateBitmapPoolEntries() {
    AddVariantBitmapEntry("SpecularMapTexture", TPixelFormatEx::BGRA, true);
    TTavolinNormalMapMaterialSource::UpdateBitmapPoolEntries();
}

void TTavolinBumpMapMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinBumpMapMaterialSource> builder("Tavolin.Material.BumpMap");
    PublishSwitches(builder, true);
}

namespace MaterialBumpMap {
void Initialize() { TTavolinBumpMapMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinBumpMapMaterialSource::ClassInfo()); }
}  // namespace MaterialBumpMap

}  // namespace Tavolin
