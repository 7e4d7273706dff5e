/*
 * Pairs a material holding the Lambert presets with the source component that makes it: the
 * source's CreateMaterial override returns a material bound to that source, so a caller only has
 * to create the source.
 */
#pragma once
// A lit, textured material without specular highlights (Lambert shading).

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinLambertMaterialSource;

class TTavolinLambertMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinLambertMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinLambertMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

protected:
    // The default material's set-up, then the presets.
    void DoInitialize() override;
};

class TTavolinLambertMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinLambertMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinLambertMaterialSource(Fw::TComponent* AOwner = nullptr) : TTavolinDefaultMaterialSource(AOwner) {}

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinLambertMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.Lambert"; }
};

namespace MaterialLambert {
// Registers the source class; Finalize unregisters the same class, so it belongs after Initialize.
void Initialize();
void Finalize();
}  // namespace MaterialLambert

}  // namespace Tavolin
