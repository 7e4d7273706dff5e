/*
 * Puts a physically based material and its source on top of the parallax pair. The source makes
 * the material in CreateMaterial and keeps no copy of the six texture switches: their getters and
 * setters go straight to the material. The maps take another way, through bitmap entries found by
 * name.
 */
#pragma once
// The physically based material: albedo, metalness, roughness, ambient
// occlusion, emissive and specular maps over the parallax material.

#include "lib/materials/Tavolin.Material.POM.h"

namespace Tavolin {

class TTavolinPBRMaterial : public TTavolinPOMMaterial {
    FW_CLASS(TTavolinPBRMaterial, TTavolinPOMMaterial)
public:
    explicit TTavolinPBRMaterial(TTavolinDefaultMaterialSource* ASource) : TTavolinPOMMaterial(ASource) {}

protected:
    void DoInitialize() override;
    // Reached through the inherited builder methods, which tell the stage in AKind; the texture
    // defines depend on it.
    void AddCreationDefines(TTavolinNodeBuilder& ABuilder, Fw::TContextShaderKind AKind) override;
};

class TTavolinPBRMaterialSource : public TTavolinPOMMaterialSource {
    FW_CLASS(TTavolinPBRMaterialSource, TTavolinPOMMaterialSource)
public:
    explicit TTavolinPBRMaterialSource(Fw::TComponent* AOwner = nullptr) : TTavolinPOMMaterialSource(AOwner) {}

    // The bitmaps of "MetalnessTexture", "RoughnessTexture",
    // "AmbientOcclusionTexture", "SpecularMapTexture" and "EmissiveTexture".
    virtual TTavolinTextureBitmap* MetalnessTexture();
    virtual void SetMetalnessTexture(const Fw::TBitmap* AValue);
    virtual TTavolinTextureBitmap* RoughnessTexture();
    virtual void SetRoughnessTexture(const Fw::TBitmap* AValue);
    virtual TTavolinTextureBitmap* AmbientOcclusionTexture();
    virtual void SetAmbientOcclusionTexture(const Fw::TBitmap* AValue);
    virtual TTavolinTextureBitmap* SpecularMap();
    virtual void SetSpecularMap(const Fw::TBitmap* AValue);
    TTavolinTextureBitmap* EmissiveTexture();
    void SetEmissiveTexture(const Fw::TBitmap* AValue);

    // This and the switches below ask the material on every call, so a change made on the material
    // directly shows here at once.
    bool UsePBRAlbedoTexture() { return DefaultMaterial()->UsePBRAlbedoTexture(); }
    void SetUsePBRAlbedoTexture(bool AValue) { DefaultMaterial()->SetUsePBRAlbedoTexture(AValue); }
    bool UsePBRMetallicTexture() { return DefaultMaterial()->UsePBRMetallicTexture(); }
    void SetUsePBRMetallicTexture(bool AValue) { DefaultMaterial()->SetUsePBRMetallicTexture(AValue); }
    bool UsePBRRoughnessTexture() { return DefaultMaterial()->UsePBRRoughnessTexture(); }
    void SetUsePBRRoughnessTexture(bool AValue) { DefaultMaterial()->SetUsePBRRoughnessTexture(AValue); }
    bool UsePBRAOTexture() { return DefaultMaterial()->UsePBRAOTexture(); }
    void SetUsePBRAOTexture(bool AValue) { DefaultMaterial()->SetUsePBRAOTexture(AValue); }
    bool UsePBREmissiveTexture() { return DefaultMaterial()->UsePBREmissiveTexture(); }
    void SetUsePBREmissiveTexture(bool AValue) { DefaultMaterial()->SetUsePBREmissiveTexture(AValue); }
    bool UsePBRSpecularTexture() { return DefaultMaterial()->UsePBRSpecularTexture(); }
    void SetUsePBRSpecularTexture(bool AValue) { DefaultMaterial()->SetUsePBRSpecularTexture(AValue); }

    // The parallax entries, then the five maps.
    void UpdateBitmapPoolEntries() override;
    // The parallax keys, then the extension "PBR".
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Adds the extension when the definition lacks it, and also notes which maps hold an image.
    void StoreToDefinition(TCustomDef* ADef) override;

    static void RegisterClass();

protected:
    // The inherited POMMaterial() casts the material without a check, so what is made here must
    // descend from TTavolinPOMMaterial.
    Fw::TMaterial* CreateMaterial() override { return new TTavolinPBRMaterial(this); }
    // The same text that RegisterClass gives the class builder; the two should change together.
    std::string DefinitionUnitName() const override { return "Tavolin.Material.PBR"; }
};

namespace MaterialPBR {
// Registers the source class; Finalize takes that registration back.
void Initialize();
void Finalize();
}  // namespace MaterialPBR

}  // namespace Tavolin
