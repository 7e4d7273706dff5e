#pragma once
// A material with parallax occlusion mapping: the surface's relief is
// traced through a depth map, with normal and displacement maps.

#include "lib/materials/Tavolin.Material.Default.h"

namespace Tavolin {

class TTavolinPOMMaterial : public TTavolinDefaultMaterial {
    FW_CLASS(TTavolinPOMMaterial, TTavolinDefaultMaterial)
public:
    explicit TTavolinPOMMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinDefaultMaterial(ASource) {}

    // Whether fragments traced off the surface's edges are discarded
    // ("POM_DISCARD" on both stages); a change rebuilds the texts.
    virtual bool ParallaxDiscardEdges() const;
    virtual void SetParallaxDiscardEdges(bool AValue);

protected:
    void DoInitialize() override;
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
    virtual void AddCreationDefines(TTavolinNodeBuilder& ABuilder, Fw::TContextShaderKind AKind);
};

class TTavolinPOMMaterialSource : public TTavolinDefaultMaterialSource {
    FW_CLASS(TTavolinPOMMaterialSource, TTavolinDefaultMaterialSource)
public:
    explicit TTavolinPOMMaterialSource(Fw::TComponent* AOwner = nullptr) : TTavolinDefaultMaterialSource(AOwner) {}

    TTavolinPOMMaterial* POMMaterial() { return static_cast<TTavolinPOMMaterial*>(Material()); }

    // The bitmap of "POMTexture".
    virtual TTavolinTextureBitmap* ParallaxOcclusionMap();
    virtual void SetParallaxOcclusionMap(const Fw::TBitmap* AValue);
    virtual bool ParallaxDiscardEdges() { return POMMaterial()->ParallaxDiscardEdges(); }
    virtual void SetParallaxDiscardEdges(bool AValue) { POMMaterial()->SetParallaxDiscardEdges(AValue); }
    bool UseParallaxOcclusion() { return DefaultMaterial()->UseParallaxOcclusion(); }
    void SetUseParallaxOcclusion(bool AValue) { DefaultMaterial()->SetUseParallaxOcclusion(AValue); }
    std::int32_t ParallaxLevels() { return DefaultMaterial()->ParallaxLevels(); }
    void SetParallaxLevels(std::int32_t AValue) { DefaultMaterial()->SetParallaxLevels(AValue); }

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

    // The default entries, then "POMTexture".
    void UpdateBitmapPoolEntries() override;
    // The default keys, then the extension "ParallaxOcclusionMapping".
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

    static void RegisterClass();

protected:
    Fw::TMaterial* CreateMaterial() override { return new TTavolinPOMMaterial(this); }
    std::string DefinitionUnitName() const override { return "Tavolin.Material.POM"; }
};

namespace MaterialPOM {
void Initialize();
void Finalize();
}  // namespace MaterialPOM

}  // namespace Tavolin
