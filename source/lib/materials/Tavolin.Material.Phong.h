/*
 * Differs from the default pair in two places: the material applies its presets in DoInitialize,
 * and the source's CreateMaterial makes that material instead of the default one.
 */
#pragma once
// A lit, textured material with Phong highlights.

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinPhongMaterialSource;

class TTavolinPhongMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinPhongMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinPhongMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

protected:
    // The default material's set-up, then the presets.
    void DoInitialize() override;
};

class TTavolinPhongMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinPhongMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinPhongMaterialSource(Fw::TComponent* AOwner = nullptr) : TTavolinDefaultMaterialSource(AOwner) {}

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinPhongMaterial(this); }
    // Matches the text RegisterClass gives the class builder, so a rename has to touch both.
    std::string DefinitionUnitName() const override { return "Tavolin.Material.Phong"; }
};

namespace MaterialPhong {
void Initialize();
// Undoes Initialize by unregistering the source class.
void Finalize();
}  // namespace MaterialPhong

}  // namespace Tavolin
