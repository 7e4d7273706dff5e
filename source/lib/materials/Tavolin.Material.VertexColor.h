#pragma once
// A lit material coloured by its vertices' colours instead of a texture.

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinVertexColorMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinVertexColorMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinVertexColorMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

protected:
    void DoInitialize() override;
    // Each rebuild of a stage's text puts the vertex-colour defines back on
    // that stage for the next one: vertex colours and lighting on, texturing
    // off (it stays while a switch that turns it on is on).
    void BuildVertexShaderSource() override;
    void BuildFragmentShaderSource() override;

private:
    void RestoreDefines(TTavolinNodeBuilder* ABuilder);
};

class TTavolinVertexColorMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinVertexColorMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinVertexColorMaterialSource(Fw::TComponent* AOwner = nullptr)
        : TTavolinDefaultMaterialSource(AOwner) {}

    bool UseVertexColor() { return DefaultMaterial()->UseVertexColor(); }
    void SetUseVertexColor(bool AValue) { DefaultMaterial()->SetUseVertexColor(AValue); }

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinVertexColorMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.VertexColor"; }
};

namespace MaterialVertexColor {
void Initialize();
void Finalize();
}  // namespace MaterialVertexColor

}  // namespace Tavolin
