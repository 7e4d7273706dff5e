/*
 * Pairs a material with the source component that makes it: CreateMaterial builds the Blinn
 * material with the source as its argument, and the material's DoInitialize supplies the presets.
 */
#pragma once
// A lit, textured material with Blinn-Phong highlights.

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinBlinnMaterialSource;

class TTavolinBlinnMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinBlinnMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinBlinnMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

protected:
    // The default material's set-up, then the presets.
    void DoInitialize() override;
};

class TTavolinBlinnMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinBlinnMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinBlinnMaterialSource(Fw::TComponent* AOwner = nullptr) : TTavolinDefaultMaterialSource(AOwner) {}

    static void RegisterClass();

protected:
    // Nothing of the new object is kept here: the raw pointer goes to the caller. This override is
    // what makes the inherited source yield the Blinn presets.
    Fw::TMaterial* CreateMaterial() override { return new TTavolinBlinnMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.Blinn"; }
};

namespace MaterialBlinn {
void Initialize();
void Finalize();
}  // namespace MaterialBlinn

}  // namespace Tavolin
