#pragma once
// Material definitions: the format-neutral description of one surface
// material of a model (kind, colours, lighting and texturing switches,
// reflection and refraction, physically based values, tone mapping, textures
// by colour channel, shader sources, behaviour references, extensions and,
// for layered materials, sub-materials), with shader source definitions and
// references to material behaviours.

#include <memory>
#include <string>
#include <vector>

#include "lib/context/Tavolin.Context.Types.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"

namespace Tavolin {

class TTextureDef;
class TTavolinTextureAsset;
enum class TColorChannelDef : std::uint8_t;

enum class TMaterialDefKind : std::uint8_t {
    mkDefault, mkColor, mkLambert, mkPhong, mkBlinnPhong, mkNormalMap, mkBumpMap, mkLayered, mkVertexColor, mkCustom,
    mkPBR
};
enum class TTavolinShadingModel : std::uint8_t { smLambert, smPhong, smBlinnPhong, smPBR };
enum class TTavolinTonemapping : std::uint8_t {
    tmNone, tmExposure, tmNarkowicz, tmHill, tmHillBoost, tmReinhard, tmLumaBasedReinhard,
    tmWhitePreservingLumaBasedReinhard, tmRomBinDaHouse, tmFilmic, tmUncharted2
};
enum class TShaderLanguage : std::uint8_t { GLSL, HLSL, MSL };

// A shader source of a material; the id names the shader.
class TShaderDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TShaderDef)
public:
    TShaderDef() = default;

    TContextShaderKindEx Kind = TContextShaderKindEx::VertexShader;
    TShaderLanguage Language = TShaderLanguage::GLSL;
    const std::vector<std::string>& SourceCode() const { return FSourceCode; }
    void SetSourceCode(const std::vector<std::string>& ALines) { FSourceCode = ALines; }
    // The text split into lines.
    void SetSourceText(std::string_view AText);
    std::string SourceText() const;

    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    std::vector<std::string> FSourceCode;
};

// A material's reference to a behaviour of its model.
class TBehaviourRefDef : public TRefDef<TBehaviourDef> {
    TAVOLIN_DEF_CLASS(TBehaviourRefDef)
public:
    std::string DisplayName;

    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

class TMaterialDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TMaterialDef)
public:
    // Levels of sub-materials a document may nest.
    static constexpr int MaxLayeredMaterialDepth = 32;

    // Registers itself in AModel under AId when both are given (an id already
    // there raises the duplicate-key error).
    TMaterialDef(TModelDef* AModel, std::string AId);
    ~TMaterialDef() override;

    TModelDef* GetModel() const { return FModel; }
    TModelDef* Model() const { return FModel; }
    // The layered material holding this one, or null.
    TMaterialDef* Parent() const { return FParent; }

    std::string TypeName;
    TMaterialDefKind Kind = TMaterialDefKind::mkDefault;
    TTavolinShadingModel ShadingModel = TTavolinShadingModel::smLambert;
    bool UseTexturing = true;
    bool UseTexture0 = true;
    bool UseLighting = true;
    bool UseVertexColor = false;
    bool UseSpecular = false;
    TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1.0f};
    TAlphaColorF Ambient{0.35f, 0.35f, 0.35f, 1.0f};
    TAlphaColorF Emissive{0.0f, 0.0f, 0.0f, 1.0f};
    TAlphaColorF Specular{0.15f, 0.15f, 0.15f, 1.0f};
    float SpecPow = 0.5f;
    float Brightness = 1.0f;
    TAlphaColorF ReflectionColor{1.0f, 1.0f, 1.0f, 1.0f};
    float ReflectionPower = 0.0f;
    bool UseReflection = false;
    TAlphaColorF RefractionColor{1.0f, 1.0f, 1.0f, 1.0f};
    float RefractionPower = 0.0f;
    bool UseRefraction = false;
    float Metallic = 1.0f;
    float Roughness = 1.0f;
    float AO = 1.0f;
    bool UseClipping = false;
    TAlphaColorF Clipping{0.0f, 0.0f, 0.0f, 0.0f};
    bool UseAlphaCutoff = false;
    float AlphaCutoff = 0.0f;
    bool ParallaxOcclusionMapping = false;
    std::int32_t ParallaxLevels = 0;
    float NormalIntensity = 0.0f;
    TTavolinTonemapping Tonemapping = TTavolinTonemapping::tmNone;
    float TonemappingExposure = 0.0f;
    bool UseOpacity = false;
    float Opacity = 1.0f;
    bool DoubleSided = false;

    // Each list is null until its first element is added or read.
    Fw::TObjectList<TTextureDef>* Textures() const { return FTextures.get(); }
    Fw::TObjectList<TShaderDef>* Shaders() const { return FShaders.get(); }
    Fw::TObjectList<TBehaviourRefDef>* BehaviourRefs() const { return FBehaviourRefs.get(); }
    TExtensionDefList* Extensions() const { return FExtensions.get(); }
    Fw::TObjectList<TMaterialDef>* Materials() const { return FMaterials.get(); }

    // ---- textures (takes ownership)
    TTextureDef* AddTexture(TTextureDef* ATexDef);
    TTextureDef* AddTexture(TColorChannelDef AChannel, TTavolinTextureAsset* AAsset, bool AIsAssetOwner);
    TTextureDef* GetTexture(TColorChannelDef AChannel) const;
    bool TextureChannelExists(TColorChannelDef AChannel) const;
    void ClearTextures();

    // ---- shaders
    TShaderDef* AddShader(const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                          TShaderLanguage ALanguage);
    TShaderDef* GetShader(std::string_view AId) const;
    TShaderDef* GetShader(TContextShaderKindEx AKind) const;
    void RemoveShader(std::string_view AId);
    void RemoveShaders(TContextShaderKindEx AKind);
    void ClearShaders();

    // ---- behaviour references (searched from the last one)
    TBehaviourRefDef* AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour);
    TBehaviourRefDef* GetMaterialBehaviourRef(std::string_view AUniqueID) const;
    TBehaviourRefDef* GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const;
    TBehaviourRefDef* GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const;
    void RemoveMaterialBehaviourRef(std::string_view AId);
    void RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour);
    void ClearMaterialBehaviourRefs();

    // ---- extensions (searched from the last one)
    TExtensionDef* AddExtension(const std::string& AId);
    TExtensionDef* GetExtension(std::string_view AId) const;
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    // ---- sub-materials of a layered material (takes ownership); each
    // raises unless Kind is mkLayered.
    virtual void AddLayeredMaterial(TMaterialDef* AMaterial);
    virtual TMaterialDef* GetLayeredMaterial(std::string_view AId) const;
    virtual TMaterialDef* GetLayeredMaterialByIndex(int AIdx) const;
    virtual void ClearLayeredMaterials();

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    // Registers the material under its id: a top-level one in the model's
    // dictionary, a sub-material as a lookup entry only.
    void RegisterInModel();

    TModelDef* FModel;
    TMaterialDef* FParent = nullptr;
    bool FRegistered = false;
    std::unique_ptr<Fw::TObjectList<TTextureDef>> FTextures;
    std::unique_ptr<Fw::TObjectList<TShaderDef>> FShaders;
    std::unique_ptr<Fw::TObjectList<TBehaviourRefDef>> FBehaviourRefs;
    std::unique_ptr<TExtensionDefList> FExtensions;
    std::unique_ptr<Fw::TObjectList<TMaterialDef>> FMaterials;
};

}  // namespace Tavolin
