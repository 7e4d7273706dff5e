#pragma once
// A Blinn-Phong material with a normal map and a displacement map.

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinNormalMapMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinNormalMapMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinNormalMapMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

protected:
    void DoInitialize() override;
    // The default builders with the normal-map defines added before any
    // text is built.
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
    virtual void AddCreationDefines(TTavolinNodeBuilder& ABuilder);
};

class TTavolinNormalMapMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinNormalMapMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinNormalMapMaterialSource(Fw::TComponent* AOwner = nullptr)
        : TTavolinDefaultMaterialSource(AOwner) {}

    // Index 0, 1, 2 and any other: x, y, z and w of Displacement.
    float GetDisplacementValue(std::int32_t AIndex);
    void SetDisplacementValue(std::int32_t AIndex, float AValue);
    float DisplacementX() { return GetDisplacementValue(0); }
    void SetDisplacementX(float AValue) { SetDisplacementValue(0, AValue); }
    float DisplacementY() { return GetDisplacementValue(1); }
    void SetDisplacementY(float AValue) { SetDisplacementValue(1, AValue); }
    float DisplacementZ() { return GetDisplacementValue(2); }
    void SetDisplacementZ(float AValue) { SetDisplacementValue(2, AValue); }
    float DisplacementDir() { return GetDisplacementValue(3); }
    void SetDisplacementDir(float AValue) { SetDisplacementValue(3, AValue); }

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinNormalMapMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.NormalMap"; }
};

// One component of a displacement vector (index 0..2: x..z, other: w), and
// the vector with that component replaced.
float DisplacementComponent(const Fw::TVector3D& AVector, std::int32_t AIndex);
Fw::TVector3D WithDisplacementComponent(Fw::TVector3D AVector, std::int32_t AIndex, float AValue);

namespace MaterialNormalMap {
void Initialize();
void Finalize();
}  // namespace MaterialNormalMap

}  // namespace Tavolin
