/*
 * Extends the normal-map pair on both sides: the source's CreateMaterial makes the material that
 * adds its own shader define, and the source adds the texture entry that SpecularMap and
 * SetSpecularMap work on.
 */
#pragma once
// The normal-map material with a specular map.

#include "lib/materials/Tavolin.Material.NormalMap.h"

namespace Tavolin {

class TTavolinBumpMapMaterial : public TTavolinNormalMapMaterial {
    FW_CLASS(TTavolinBumpMapMaterial, TTavolinNormalMapMaterial)
public:
    explicit TTavolinBumpMapMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinNormalMapMaterial(ASource) {}

protected:
    void AddCreationDefines(TTavolinNodeBuilder& ABuilder) override;
};

class TTavolinBumpMapMaterialSource : public TTavolinNormalMapMaterialSource {
    FW_CLASS(TTavolinBumpMapMaterialSource, TTavolinNormalMapMaterialSource)
public:
    explicit TTavolinBumpMapMaterialSource(Fw::TComponent* AOwner = nullptr)
        : TTavolinNormalMapMaterialSource(AOwner) {}

    // The bitmap of "SpecularMapTexture".
    virtual TTavolinTextureBitmap* SpecularMap();
    // Takes the bitmap by const pointer and hands it on under the entry's name; like the getter it
    // is virtual, so a derived source can redirect both.
    virtual void SetSpecularMap(const Fw::TBitmap* AValue);

    // Adds "SpecularMapTexture", then the default entries.
    void UpdateBitmapPoolEntries() override;

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinBumpMapMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.BumpMap"; }
};

namespace MaterialBumpMap {
void Initialize();
void Finalize();
}  // namespace MaterialBumpMap

}  // namespace Tavolin
