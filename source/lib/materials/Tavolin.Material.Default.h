#pragma once
// The engine's default material and its source. The material owns a vertex
// and a fragment shader builder, turns them into GLSL whenever a define
// changes, registers the texts under names of its own ("default-%s.fvs",
// "default-%s.fps") and fills its host copy of the "ShaderData" block at
// every draw. The source is the component forms and models hold: it owns the
// bitmap pool, the links to render passes and the attached behaviours.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/ComponentRef.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Default.GLSL.h"
#include "lib/materials/Tavolin.Material.Types.h"

namespace Tavolin {

class TTavolinContext;
class TTavolinDefaultMaterial;
class TTavolinDefaultMaterialSource;
class TCustomDef;


// The shininess a definition's specular exponent gives: an exponent below 1
// counts in hundredths (0.5 gives 50), then the next whole number, limited
// to 0..100 in double precision before any conversion (NaN gives 0).
float ShininessFromSpecPow(double ASpecPow);

// A persistent holder that points back to its material.
class TTavolinDefaultMaterialRef {
public:
    explicit TTavolinDefaultMaterialRef(TTavolinDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}
    TTavolinDefaultMaterial* Material() const { return FMaterial; }

private:
    TTavolinDefaultMaterial* FMaterial;
};

class TTavolinDefaultMaterial : public Fw::TCustomMaterial {
    FW_CLASS(TTavolinDefaultMaterial, Fw::TCustomMaterial)
public:
    explicit TTavolinDefaultMaterial(TTavolinDefaultMaterialSource* ASource);
    // Frees behaviours, texture pool, builders; unregisters its two shader
    // names and drops their linked program.
    ~TTavolinDefaultMaterial() override;

    TTavolinDefaultMaterialRef* Ref() const { return FRef.get(); }
    TTavolinDefaultMaterialSource* Source() const { return FSource; }
    TTavolinTexturePool* Textures() const { return FTextures.get(); }
    TTavolinGLSLVertexShader* VertexShaderNode() const { return FVSNode.get(); }
    TTavolinGLSLFragmentShader* FragmentShaderNode() const { return FFSNode.get(); }
    TTavolinMaterialBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
    virtual void SetBehaviours(const TTavolinMaterialBehaviourCollection* AValue);
    TTavolinShaderData& ShaderData() { return FShaderData; }
    const TTavolinShaderData& ShaderData() const { return FShaderData; }
    const Fw::TContextShaderSource& VertexShaderSource() const { return FVSShaderSource; }
    const Fw::TContextShaderSource& FragmentShaderSource() const { return FFSShaderSource; }
    // The names of the two registered stages.
    std::string VertexShaderName() const;
    std::string PixelShaderName() const;
    bool ErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
    bool UpdateShaderProgramPending() const { return FUpdateShaderProgram; }

    // Marks the texts for registration and rebuilds both.
    void UpdateShaderProgram();
    TTavolinTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;

    // ---- properties ----
    TTavolinShadingModel ShadingModel() const;
    virtual void SetShadingModel(TTavolinShadingModel AValue);
    float ShadingIntensity() const { return FShaderData.ShadingIntensity; }
    virtual void SetShadingIntensity(float AValue);
    float Brightness() const { return FShaderData.Brightness; }
    virtual void SetBrightness(float AValue);
    bool MeasureTime() const { return FMeasureTime; }
    virtual void SetMeasureTime(bool AValue);
    double StartTime() const { return FShaderData.TimeInfo.X; }
    void SetStartTime(double AValue) { FShaderData.TimeInfo.X = static_cast<float>(AValue); }
    double RenderTime() const { return FShaderData.TimeInfo.Y; }
    void SetRenderTime(double AValue) { FShaderData.TimeInfo.Y = static_cast<float>(AValue); }
    double LastTime() const { return FShaderData.TimeInfo.Z; }
    void SetLastTime(double AValue) { FShaderData.TimeInfo.Z = static_cast<float>(AValue); }
    double DeltaTime() const { return FShaderData.TimeInfo.W; }
    Fw::TAlphaColorF Emissive() const { return FShaderData.Material[0].Emissive; }
    void SetEmissive(const Fw::TAlphaColorF& AValue) { FShaderData.Material[0].Emissive = AValue; }
    Fw::TAlphaColorF Diffuse() const { return FShaderData.Material[0].Diffuse; }
    void SetDiffuse(const Fw::TAlphaColorF& AValue) { FShaderData.Material[0].Diffuse = AValue; }
    Fw::TAlphaColorF Ambient() const { return FShaderData.Material[0].Ambient; }
    void SetAmbient(const Fw::TAlphaColorF& AValue) { FShaderData.Material[0].Ambient = AValue; }
    Fw::TAlphaColorF Specular() const { return FShaderData.Material[0].Specular; }
    void SetSpecular(const Fw::TAlphaColorF& AValue) { FShaderData.Material[0].Specular = AValue; }
    Fw::TAlphaColorF ClippingColor() const { return FShaderData.Material[0].Clipping; }
    void SetClippingColor(const Fw::TAlphaColorF& AValue) { FShaderData.Material[0].Clipping = AValue; }
    float Shininess() const { return FShaderData.Material[0].Shininess; }
    virtual void SetShininess(float AValue);

    bool UseLighting() const { return DefinedBoth("LIGHTING"); }
    virtual void SetUseLighting(bool AValue) { SwitchBoth({"LIGHTING"}, AValue, false); }
    bool UseSpecular() const { return DefinedBoth("USE_SPECULAR"); }
    virtual void SetUseSpecular(bool AValue) { SwitchBoth({"USE_SPECULAR"}, AValue, false); }
    bool UseTexturing() const { return DefinedBoth("USE_TEXTURE"); }
    virtual void SetUseTexturing(bool AValue);
    bool UseTexture0() const;
    virtual void SetUseTexture0(bool AValue);
    bool UseDisplacementMapping() const { return DefinedBoth("DISPLACEMENT"); }
    virtual void SetUseDisplacementMapping(bool AValue) { SwitchBoth({"DISPLACEMENT"}, AValue, true); }
    bool UseNormalMapping() const { return DefinedBoth("NORMALMAP") && DefinedBoth("BUMP"); }
    virtual void SetUseNormalMapping(bool AValue) { SwitchBoth({"NORMALMAP", "BUMP"}, AValue, true); }
    bool UseSpecularMapping() const { return DefinedBoth("SPECULARMAP"); }
    virtual void SetUseSpecularMapping(bool AValue) { SwitchBoth({"SPECULARMAP"}, AValue, true); }
    bool UseEmissiveTexture() const { return DefinedBoth("EMISSIVEMAP"); }
    virtual void SetUseEmissiveTexture(bool AValue) { SwitchBoth({"EMISSIVEMAP"}, AValue, true); }
    bool UseDepthMap() const { return DefinedBoth("DEPTH"); }
    virtual void SetUseDepthMap(bool AValue) { SwitchBoth({"DEPTH"}, AValue, true); }
    bool UseParallaxOcclusion() const { return FFSNode && FFSNode->Defined("POM"); }
    virtual void SetUseParallaxOcclusion(bool AValue) { SwitchBoth({"POM"}, AValue, false); }
    bool UsePBRAlbedoTexture() const { return DefinedFragment("PBR_TEX_ALBEDO"); }
    virtual void SetUsePBRAlbedoTexture(bool AValue) { SwitchFragment("PBR_TEX_ALBEDO", AValue); }
    bool UsePBRMetallicTexture() const { return DefinedFragment("PBR_TEX_METALLIC"); }
    virtual void SetUsePBRMetallicTexture(bool AValue) { SwitchFragment("PBR_TEX_METALLIC", AValue); }
    bool UsePBRRoughnessTexture() const { return DefinedFragment("PBR_TEX_ROUGHNESS"); }
    virtual void SetUsePBRRoughnessTexture(bool AValue) { SwitchFragment("PBR_TEX_ROUGHNESS", AValue); }
    bool UsePBRAOTexture() const { return DefinedFragment("PBR_TEX_AO"); }
    virtual void SetUsePBRAOTexture(bool AValue) { SwitchFragment("PBR_TEX_AO", AValue); }
    bool UsePBREmissiveTexture() const { return DefinedFragment("PBR_TEX_EMISSIVE"); }
    virtual void SetUsePBREmissiveTexture(bool AValue) { SwitchFragment("PBR_TEX_EMISSIVE", AValue); }
    bool UsePBRSpecularTexture() const { return DefinedFragment("SpecularMapTexture"); }
    virtual void SetUsePBRSpecularTexture(bool AValue) { SwitchFragment("SpecularMapTexture", AValue); }
    bool UseVertexColor() const { return DefinedBoth("USE_VERTEXCOLOR"); }
    virtual void SetUseVertexColor(bool AValue) { SwitchBoth({"USE_VERTEXCOLOR"}, AValue, false); }
    bool UseColorClipping() const { return DefinedFragment("USE_COLORCLIP"); }
    virtual void SetUseColorClipping(bool AValue) { SwitchFragment("USE_COLORCLIP", AValue); }
    float AlphaCutoff() const { return FShaderData.Material[0].AlphaCutoff.Y; }
    void SetAlphaCutoff(float AValue) { FShaderData.Material[0].AlphaCutoff.Y = AValue; }
    bool UseAlphaCutoff() const { return DefinedFragment("USE_ALPHACUTOFF"); }
    virtual void SetUseAlphaCutoff(bool AValue);
    TTavolinTonemapping Tonemapping() const { return FTonemapping; }
    virtual void SetTonemapping(TTavolinTonemapping AValue);
    float TonemappingExposure() const { return FShaderData.Material[0].ToneMapExp; }
    virtual void SetTonemappingExposure(float AValue);
    float NormalIntensity() const { return FNormalIntensity; }
    virtual void SetNormalIntensity(float AValue);
    bool InverseNormalMapping() const { return FInverseNormalMapping; }
    void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
    std::int32_t ParallaxLevels() const { return FShaderData.PassData[0].ParallaxLevels; }
    virtual void SetParallaxLevels(std::int32_t AValue);
    float MetallicBias() const { return FShaderData.PassData[0].PBRMetallic; }
    virtual void SetMetallicBias(float AValue);
    float RoughnessBias() const { return FShaderData.PassData[0].PBRRoughness; }
    virtual void SetRoughnessBias(float AValue);
    float AOBias() const { return FShaderData.PassData[0].PBRAO; }
    virtual void SetAOBias(float AValue);
    float NearLimit() const { return FShaderData.ViewSize.Z; }
    void SetNearLimit(float AValue) { FShaderData.ViewSize.Z = AValue; }
    float FarLimit() const { return FShaderData.ViewSize.W; }
    void SetFarLimit(float AValue) { FShaderData.ViewSize.W = AValue; }

    bool Shadows() const { return FShadows; }
    virtual void SetShadows(bool AValue);
    TTavolinShadowMethod ShadowMethod() const { return FShadowMethod; }
    virtual void SetShadowMethod(TTavolinShadowMethod AValue);
    virtual void SetDepthMapping(bool AValue);
    bool DepthMapping() const { return FDepthMapping; }
    bool Reflections() const { return FReflections; }
    virtual void SetReflections(bool AValue);
    bool Refractions() const { return FRefractions; }
    virtual void SetRefractions(bool AValue);
    bool Environment() const { return FEnvironment; }
    virtual void SetEnvironment(bool AValue);
    float ReflectionPower() const { return FShaderData.PassData[0].ReflectionPower; }
    void SetReflectionPower(float AValue) { FShaderData.PassData[0].ReflectionPower = AValue; }
    float RefractionPower() const { return FShaderData.PassData[0].RefractionPower; }
    void SetRefractionPower(float AValue) { FShaderData.PassData[0].RefractionPower = AValue; }

    // Texture allowances, from the builders' defines.
    bool AllowTexture0() const { return FAllowTexture0; }
    bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
    bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
    bool AllowDepthTexture() const { return FAllowDepthTexture; }
    bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
    bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
    bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
    bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }
    virtual void UpdateTextureAllowances();
    virtual void InitTexturePool();
    virtual void AssignTexturePool(TTavolinBitmapPool* APool);

    // The per-apply steps.
    virtual void ApplyTexturePool(TTavolinContext& AContext);
    virtual void ApplyInputTextures(TTavolinContext& AContext);
    virtual void ApplyLights(TTavolinContext& AContext);
    virtual void ApplyShadowMaps(TTavolinContext& AContext);
    virtual void ApplyReflection(TTavolinContext& AContext);
    virtual void ApplyRefraction(TTavolinContext& AContext);
    virtual void ApplyDepthTexture(TTavolinContext& AContext);
    virtual void ApplyEnvironment(TTavolinContext& AContext);
    virtual void ApplyMatrices(TTavolinContext& AContext);
    virtual void ApplyTime();
    virtual void ApplyFog(TTavolinContext& AContext);
    virtual void ApplyBehaviours(Fw::TContext3D& AContext);
    // The material's source while behaviours are attached (the component
    // the calls that run their hooks hold), else null.
    Fw::TComponent* HeldSource() const;

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;
    // Rebuilds both texts, then notifies the change.
    virtual void DoChanged();

    virtual TTavolinGLSLTextureUniformNode* CreateTextureUniformNode(TTavolinNodeBuilder* ABuilder,
                                                                     const TTavolinTexturePoolEntry& AEntry);
    virtual void DoGetTextureShaderVariables(Fw::TContextShaderVariables& AResult, Fw::TContextShaderKind AKind,
                                             std::int32_t& AIndex);
    virtual void ReleaseShaderProgram();
    virtual void BuildAndRegisterShaders();
    virtual void RegisterUniformBuffers(Fw::TContext3D& AContext, TShaderProgram* AProgram);
    virtual void CreateVertexShaderBuilder();
    virtual void BuildVertexShaderSource();
    virtual void UpdateVertexShader();
    virtual void CreateFragmentShaderBuilder();
    virtual void BuildFragmentShaderSource();
    virtual void UpdateFragmentShader();
    // Calls AStep for each behaviour's item in order (Walk of the
    // collection) while AHeld, the hold of the source, stands and no item
    // was deleted meanwhile (which drops the program); answers whether the
    // walk reached its end.
    template <typename F>
    bool WalkBehaviours(const Fw::TComponent::THold& AHeld, F&& AStep) {
        if (!FBehaviours) return true;
        if (AHeld.Gone()) return false;
        const std::uint32_t removals = FBehaviours->Removals();
        return FBehaviours->Walk([&](TTavolinMaterialBehaviourItem& AItem) {
            AStep(AItem);
            return !AHeld.Gone() && FBehaviours->Removals() == removals;
        });
    }

    // Whether the builder holds a define whose switch turns texturing on
    // (shadows, pass textures and the maps).
    static bool NeedsTexturing(const TTavolinNodeBuilder& ABuilder);
    bool DefinedBoth(const std::string& ADefine) const;
    bool DefinedFragment(const std::string& ADefine) const;
    void AddBoth(const std::string& ADefine);
    void SetMapSwitch(bool& AField, const char* ADefine, bool AValue);
    void RemoveBoth(const std::string& ADefine);
    // Adds or removes the defines in both builders; ANeedsTexturing first
    // adds "USE_TEXTURE" on a switch-on. Rebuilds.
    void SwitchBoth(std::initializer_list<const char*> ADefines, bool AValue, bool ANeedsTexturing);
    void SwitchFragment(const char* ADefine, bool AValue);
    void EnsureTexturing();
    void BuildStageSource(TTavolinNodeBuilder& ABuilder, Fw::TContextShaderKind AKind,
                          Fw::TContextShaderSource& ASource, std::int32_t& AIndex);
    void SourceUpdateDefaultBitmaps();

    std::unique_ptr<TTavolinDefaultMaterialRef> FRef;
    TTavolinDefaultMaterialSource* FSource;
    TTavolinShaderData FShaderData;
    float FNormalIntensity = 1.0f;
    bool FInverseNormalMapping = false;
    std::unique_ptr<TTavolinGLSLVertexShader> FVSNode;
    Fw::TContextShaderSource FVSShaderSource;
    std::int32_t FVSVarIndex = 0;
    std::unique_ptr<TTavolinGLSLFragmentShader> FFSNode;
    Fw::TContextShaderSource FFSShaderSource;
    std::int32_t FFSVarIndex = 0;
    bool FErrorOnBuildingShader = false;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    // The pass-texture defines of the fragment text the registered shaders
    // were built from (read at every apply).
    bool FBuiltReflection = false;
    bool FBuiltRefraction = false;
    bool FBuiltDepth = false;
    bool FBuiltEnvironment = false;
    // Which terms ApplyInputTextures gave a picture at the last apply: a
    // drawn one from a pass of the kind the term reads.
    enum : std::uint8_t { BoundReflection = 1, BoundRefraction = 2, BoundEnvironment = 4 };
    std::uint8_t FBoundPictures = 0;
    // Which shadow maps (bit per index) ApplyShadowMaps bound at the last
    // apply with shadows on.
    std::uint8_t FMappedShadows = 0;
    // Whether those stages read _ModelViewProjectionMatrix (true until built).
    bool FBuiltReadsModelViewProjection = true;
    bool FAllowShadowMapTexture = false;
    std::chrono::steady_clock::time_point FStopWatch;
    bool FMeasureTime = false;
    std::unique_ptr<TTavolinTexturePool> FTextures;
    std::unique_ptr<TTavolinMaterialBehaviourCollection> FBehaviours;
    bool FShadows = false;
    TTavolinShadowMethod FShadowMethod = TTavolinShadowMethod::ShadowMapping;
    TTavolinTonemapping FTonemapping = TTavolinTonemapping::tmNone;
    bool FReflections = false;
    bool FRefractions = false;
    bool FDepthMapping = false;
    bool FEnvironment = false;
    // The identity of the shader names, 16 upper-case hexadecimal digits of
    // a process-wide counter, so a later material never reuses a name.
    std::string FNameId;
    bool FBuilding = false;
};

// The passes a default material source reads, by the name of the link (its
// term): a reference of the source. A pass that goes leaves its names with
// no pass; the depth link's pass going turns depth mapping off.
class TTavolinMaterialInputs final : public Fw::TComponentRefBase {
public:
    using TMap = std::map<std::string, IMaterialRenderPass*>;

    explicit TTavolinMaterialInputs(TTavolinDefaultMaterialSource* ASource);
    ~TTavolinMaterialInputs() override;

    const TMap& Items() const { return FItems; }
    IMaterialRenderPass* Get(const std::string& AName) const;
    // Stores the link (also a nil pass); a pass that is a component is
    // followed.
    void Set(const std::string& AName, IMaterialRenderPass* AValue);
    // Takes the link out, name and pass.
    void Remove(const std::string& AName);
    void Clear();

    std::string_view Name() const override { return "Inputs"; }
    Fw::TClass Accepts() const override;
    bool IsList() const override { return true; }
    bool Refers(const Fw::TComponent* AComponent) const override;
    void Targets(std::vector<Fw::TComponent*>& ATargets) const override;
    // Links a render pass under a name of its own.
    bool Put(Fw::TComponent* AComponent) override;
    void Take(const Fw::TComponent* AComponent) override;

protected:
    bool Drop(const Fw::TComponent* AComponent) override;
    void Went(Fw::TComponent* AComponent) override;

private:
    TMap FItems;
    // The components among the links' passes, once per link.
    std::vector<Fw::TComponent*> FLinked;
    bool FDepthWent = false;
    int FPuts = 0;
};

class TTavolinDefaultMaterialSource : public Fw::TMaterialSource {
    FW_CLASS(TTavolinDefaultMaterialSource, Fw::TMaterialSource)
public:
    explicit TTavolinDefaultMaterialSource(Fw::TComponent* AOwner = nullptr);
    ~TTavolinDefaultMaterialSource() override;
    // Leaves the factory's reach before it leaves its owner.
    void BeforeDestruction() override;

    void AfterConstruction() override;
    void Loaded() override;
    // Forms carry the bitmap pool ("Bitmaps": each entry's name, settings
    // and picture) and the user hooks' lines.
    void DefineProperties(Fw::TFiler& AFiler) override;

    TTavolinDefaultMaterial* DefaultMaterial();

    // ---- forwarders ----
    TTavolinShadingModel ShadingModel() { return DefaultMaterial()->ShadingModel(); }
    void SetShadingModel(TTavolinShadingModel AValue) { DefaultMaterial()->SetShadingModel(AValue); }
    float ShadingIntensity() { return DefaultMaterial()->ShadingIntensity(); }
    void SetShadingIntensity(float AValue) { DefaultMaterial()->SetShadingIntensity(AValue); }
    float Brightness() { return DefaultMaterial()->Brightness(); }
    void SetBrightness(float AValue) { DefaultMaterial()->SetBrightness(AValue); }
    Fw::TAlphaColor Color() { return DefaultMaterial()->Diffuse().ToAlphaColor(); }
    void SetColor(Fw::TAlphaColor AValue) { DefaultMaterial()->SetDiffuse(Fw::TAlphaColorF::Create(AValue)); }
    Fw::TAlphaColor Emissive() { return DefaultMaterial()->Emissive().ToAlphaColor(); }
    void SetEmissive(Fw::TAlphaColor AValue) { DefaultMaterial()->SetEmissive(Fw::TAlphaColorF::Create(AValue)); }
    Fw::TAlphaColor Ambient() { return DefaultMaterial()->Ambient().ToAlphaColor(); }
    void SetAmbient(Fw::TAlphaColor AValue) { DefaultMaterial()->SetAmbient(Fw::TAlphaColorF::Create(AValue)); }
    Fw::TAlphaColor Specular() { return DefaultMaterial()->Specular().ToAlphaColor(); }
    void SetSpecular(Fw::TAlphaColor AValue) { DefaultMaterial()->SetSpecular(Fw::TAlphaColorF::Create(AValue)); }
    float Shininess() { return DefaultMaterial()->Shininess(); }
    void SetShininess(float AValue) { DefaultMaterial()->SetShininess(AValue); }
    bool UseLighting() { return DefaultMaterial()->UseLighting(); }
    void SetUseLighting(bool AValue) { DefaultMaterial()->SetUseLighting(AValue); }
    bool UseTexturing() { return DefaultMaterial()->UseTexturing(); }
    void SetUseTexturing(bool AValue) { DefaultMaterial()->SetUseTexturing(AValue); }
    bool UseNormalMapping() { return DefaultMaterial()->UseNormalMapping(); }
    void SetUseNormalMapping(bool AValue) { DefaultMaterial()->SetUseNormalMapping(AValue); }
    bool UseDisplacementMapping() { return DefaultMaterial()->UseDisplacementMapping(); }
    void SetUseDisplacementMapping(bool AValue) { DefaultMaterial()->SetUseDisplacementMapping(AValue); }
    float NormalIntensity() { return DefaultMaterial()->NormalIntensity(); }
    void SetNormalIntensity(float AValue) { DefaultMaterial()->SetNormalIntensity(AValue); }
    // Forward, then the default bitmaps follow.
    bool UseTexture0() { return DefaultMaterial()->UseTexture0(); }
    void SetUseTexture0(bool AValue);
    bool Shadows() { return DefaultMaterial()->Shadows(); }
    void SetShadows(bool AValue);
    TTavolinShadowMethod ShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
    void SetShadowMethod(TTavolinShadowMethod AValue);
    bool Reflections() { return DefaultMaterial()->Reflections(); }
    void SetReflections(bool AValue) { DefaultMaterial()->SetReflections(AValue); }
    bool Refractions() { return DefaultMaterial()->Refractions(); }
    void SetRefractions(bool AValue) { DefaultMaterial()->SetRefractions(AValue); }
    bool Environment() { return DefaultMaterial()->Environment(); }
    void SetEnvironment(bool AValue) { DefaultMaterial()->SetEnvironment(AValue); }
    Fw::TVector3D Displacement() { return DefaultMaterial()->ShaderData().Material[0].Displacement; }
    void SetDisplacement(const Fw::TVector3D& AValue) { DefaultMaterial()->ShaderData().Material[0].Displacement = AValue; }

    // ---- pass links ----
    const std::map<std::string, IMaterialRenderPass*>& Inputs() const { return FInputs.Items(); }
    // The links as the reference that keeps them (any name).
    TTavolinMaterialInputs& InputLinks() { return FInputs; }
    IMaterialRenderPass* DepthPass() const { return Link("DepthTexture"); }
    void SetDepthPass(IMaterialRenderPass* AValue);
    IMaterialRenderPass* ReflectionPass() const { return Link("ReflectionTexture"); }
    void SetReflectionPass(IMaterialRenderPass* AValue) { SetLink("ReflectionTexture", AValue); }
    IMaterialRenderPass* RefractionPass() const { return Link("RefractionTexture"); }
    void SetRefractionPass(IMaterialRenderPass* AValue) { SetLink("RefractionTexture", AValue); }
    IMaterialRenderPass* EnvironmentPass() const { return Link("EnvironmentTexture"); }
    void SetEnvironmentPass(IMaterialRenderPass* AValue) { SetLink("EnvironmentTexture", AValue); }
    IMaterialRenderPass* GetShadowMapPass(std::int32_t AIndex) const;
    void SetShadowMapPass(std::int32_t AIndex, IMaterialRenderPass* AValue);
    IMaterialRenderPass* MainShadowMapPass() const { return GetShadowMapPass(0); }
    void SetMainShadowMapPass(IMaterialRenderPass* AValue) { SetShadowMapPass(0, AValue); }
    // Whether the material samples APass's picture (nullptr: never): a link
    // to it whose term the material draws. A reflection, refraction or
    // environment link counts while its term is on with some power; any
    // other link always.
    bool SamplesPass(const IMaterialRenderPass* APass) const;
    // A link as the component a form names (nullptr without a pass), and a
    // component as the pass a link takes: one that is not a render pass is
    // refused with "<name> is not a render pass".
    Fw::TComponent* LinkComponent(const std::string& AName) const;
    static IMaterialRenderPass* AsRenderPass(Fw::TComponent* AComponent);

    // ---- user hooks ----
    // nullptr when the builder or its hook node is missing.
    std::vector<std::string>* VertexShader();
    std::vector<std::string>* SurfaceShader();
    void SetVertexShader(const std::vector<std::string>& ALines);
    void SetSurfaceShader(const std::vector<std::string>& ALines);

    // ---- bitmaps ----
    TTavolinBitmapPool* Bitmaps() const { return FBitmaps.get(); }
    void SetBitmaps(const TTavolinBitmapPool* AValue);
    // The bitmaps of "Texture0", "NormalMapTexture", "DisplacementMapTexture"
    // ("... not activated in material" at run time, nullptr at design time,
    // when the entry is missing).
    TTavolinTextureBitmap* Texture();
    void SetTexture(const Fw::TBitmap* AValue);
    TTavolinTextureBitmap* NormalMap();
    void SetNormalMap(const Fw::TBitmap* AValue);
    TTavolinTextureBitmap* DisplacementMap();
    void SetDisplacementMap(const Fw::TBitmap* AValue);
    Fw::TPointF GetTextureTiling(std::int32_t AIndex) const;
    void SetTextureTiling(std::int32_t AIndex, Fw::TPointF AValue);
    Fw::TBitmap* FindBitmapByName(const std::string& AName) const;
    TTavolinBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;

    void UpdateDefaultBitmaps() { DoUpdateDefaultBitmaps(); }
    virtual void InitBitmapPool();
    virtual void UpdateBitmapPoolEntries();
    virtual void DoUpdateDefaultBitmaps();
    virtual TTavolinBitmapPoolEntry* AddBitmapEntry(const std::string& AName, TPixelFormatEx AComps,
                                                    TPixelFormatEx AFormat, TTavolinTextureDataType ADataType,
                                                    bool AIsDynamic, bool AIgnoreInArray,
                                                    bool AProtectFormatSettings, Fw::TContextShaderKind AShaderKind,
                                                    TTavolinTextureKind ATextureKind);
    void RemoveBitmapEntry(const std::string& AName);
    virtual void SyncTexturePool();
    virtual void DoContextReset() { SyncTexturePool(); }

    // ---- definitions ----
    // nullptr unless ADef is a material definition.
    static TTavolinDefaultMaterialSource* CreateFromDefinition(Fw::TComponent* AOwner, TCustomDef* ADef);
    // Both do nothing unless ADef is a material definition. Loading keeps the
    // definition as the source's tag object.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);
    // The definition the source was last loaded or built from (the link the
    // factory finds shared sources by; compared by identity only).
    TMaterialDef* TagDefinition() const { return FTagDefinition; }
    void SetTagDefinition(TMaterialDef* AValue);

    // ---- behaviours ----
    // The nearest ancestor model ("Tavolin.Model.TTavolinModel"), nullptr
    // when there is none.
    Fw::TFmxObject* FindModel();
    TTavolinMaterialBehaviourCollection* Behaviours();
    void SetBehaviours(const TTavolinMaterialBehaviourCollection* AValue);
    std::int32_t IndexOfMaterialBehaviour(const TTavolinMaterialBehaviour* ABehaviour);
    bool MaterialBehaviourAttached(const TTavolinMaterialBehaviour* ABehaviour) {
        return IndexOfMaterialBehaviour(ABehaviour) >= 0;
    }
    void AttachMaterialBehaviour(TTavolinMaterialBehaviour* ABehaviour);
    void DetachMaterialBehaviour(TTavolinMaterialBehaviour* ABehaviour);
    void ClearMaterialsBehaviours();

    // Raises the pool-limit message when the pool cannot take ANames (those
    // it holds already count as taken); changes nothing.
    void CheckBitmapPoolRoom(const std::vector<std::string>& ANames) const;

    static void RegisterClass();
    // The published properties every source class of the engine streams
    // (the variants call it for their own class records).
    template <typename T>
    static void PublishDefaultProperties(Fw::TClassBuilder<T>& ABuilder);
    // The switches the textured variants publish besides.
    template <typename T>
    static void PublishSwitches(Fw::TClassBuilder<T>& ABuilder, bool ATexturing);

protected:
    Fw::TMaterial* CreateMaterial() override;
    void ReadBitmaps(Fw::TReader& AReader);
    // Entries and switches from the definition's textures (their pictures
    // come through the material factory).
    void LoadTexturesFromDefinition(TMaterialDef& ADef);
    // Attaches the model's behaviours the definition refers to.
    void LoadBehavioursFromDefinition(TMaterialDef& ADef);
    // One texture per entry, each owning a standalone asset with a copy of
    // the entry's picture.
    void StoreTexturesToDefinition(TMaterialDef& ADef);
    void WriteBitmaps(Fw::TWriter& AWriter);
    // Each behaviour item as its name and the behaviour's component name;
    // the behaviours are found and attached once the form is loaded.
    void WriteBehaviours(Fw::TWriter& AWriter);
    void ReadBehaviours(Fw::TReader& AReader);
    void AttachReadBehaviours();
    // The module a stored definition names with the class ("TypeName").
    virtual std::string DefinitionUnitName() const { return "Tavolin.Material.Default"; }
    // Lets go of every linked pass.
    void ReleaseInputs();

    IMaterialRenderPass* Link(const std::string& AName) const;
    // Stores the link (also a nil pass) and takes the component's free
    // notification when the pass is one.
    void SetLink(const std::string& AName, IMaterialRenderPass* AValue);
    TTavolinTextureBitmap* EntryBitmap(const std::string& AName);
    // The bitmap of the entry AName; without the entry nullptr at design
    // time, else AMessage is raised.
    TTavolinTextureBitmap* NamedEntryBitmap(const std::string& AName, const std::string& AMessage);
    // Copies the pixels of AValue into the entry's bitmap (through the
    // getter, so a missing entry raises the same message).
    void SetNamedEntryBitmap(const std::string& AName, const std::string& AMessage, const Fw::TBitmap* AValue);
    // Adds or refreshes a variant's fragment-stage 2D entry (RGBA8 unsigned
    // bytes, not dynamic, left out of the texture array).
    void AddVariantBitmapEntry(const std::string& AName, TPixelFormatEx AFormat, bool AProtectFormatSettings);

    std::unique_ptr<TTavolinBitmapPool> FBitmaps;
    friend class TTavolinMaterialInputs;
    TTavolinMaterialInputs FInputs{this};
    TMaterialDef* FTagDefinition = nullptr;
    // Behaviour items read from a form (item name, component name) and the
    // component that form was read into, until Loaded attaches them.
    std::vector<std::pair<std::string, std::string>> FReadBehaviours;
    Fw::TComponentRef<Fw::TComponent, "ReadRoot"> FReadRoot{this};
};

template <typename T>
void TTavolinDefaultMaterialSource::PublishDefaultProperties(Fw::TClassBuilder<T>& ABuilder) {
    using S = TTavolinDefaultMaterialSource;
    auto shading = [](T* A) { return A->ShadingModel(); };
    auto setShading = [](T* A, TTavolinShadingModel AValue) { A->SetShadingModel(AValue); };
    ABuilder.Property("ShadingModel", shading, setShading)
        .Property("ShadingIntensity", [](T* A) { return A->ShadingIntensity(); },
                  [](T* A, float AValue) { A->SetShadingIntensity(AValue); })
        .Property("Brightness", [](T* A) { return A->Brightness(); }, [](T* A, float AValue) { A->SetBrightness(AValue); })
        .Property("MeasureTime", [](T* A) { return A->DefaultMaterial()->MeasureTime(); },
                  [](T* A, bool AValue) { A->DefaultMaterial()->SetMeasureTime(AValue); })
        .Property("Color", [](T* A) { return A->Color(); }, [](T* A, Fw::TAlphaColor AValue) { A->SetColor(AValue); })
        .Property("Diffuse", [](T* A) { return A->Color(); }, [](T* A, Fw::TAlphaColor AValue) { A->SetColor(AValue); })
        .Property("Emissive", [](T* A) { return A->Emissive(); },
                  [](T* A, Fw::TAlphaColor AValue) { A->SetEmissive(AValue); })
        .Property("Ambient", [](T* A) { return A->Ambient(); }, [](T* A, Fw::TAlphaColor AValue) { A->SetAmbient(AValue); })
        .Property("Specular", [](T* A) { return A->Specular(); },
                  [](T* A, Fw::TAlphaColor AValue) { A->SetSpecular(AValue); })
        .Property("Shininess", [](T* A) { return A->Shininess(); }, [](T* A, float AValue) { A->SetShininess(AValue); })
        .Property("ClippingColor", [](T* A) { return A->DefaultMaterial()->ClippingColor().ToAlphaColor(); },
                  [](T* A, Fw::TAlphaColor AValue) {
                      A->DefaultMaterial()->SetClippingColor(Fw::TAlphaColorF::Create(AValue));
                  })
        .Property("NormalIntensity", [](T* A) { return A->NormalIntensity(); },
                  [](T* A, float AValue) { A->SetNormalIntensity(AValue); })
        .Property("InverseNormalMapping", [](T* A) { return A->DefaultMaterial()->InverseNormalMapping(); },
                  [](T* A, bool AValue) { A->DefaultMaterial()->SetInverseNormalMapping(AValue); })
        .Property("ParallaxLevels", [](T* A) { return A->DefaultMaterial()->ParallaxLevels(); },
                  [](T* A, std::int32_t AValue) { A->DefaultMaterial()->SetParallaxLevels(AValue); })
        .Property("MetallicBias", [](T* A) { return A->DefaultMaterial()->MetallicBias(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetMetallicBias(AValue); })
        .Property("RoughnessBias", [](T* A) { return A->DefaultMaterial()->RoughnessBias(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetRoughnessBias(AValue); })
        .Property("AOBias", [](T* A) { return A->DefaultMaterial()->AOBias(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetAOBias(AValue); })
        .Property("NearLimit", [](T* A) { return A->DefaultMaterial()->NearLimit(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetNearLimit(AValue); })
        .Property("FarLimit", [](T* A) { return A->DefaultMaterial()->FarLimit(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetFarLimit(AValue); })
        .Property("Shadows", [](T* A) { return A->Shadows(); }, [](T* A, bool AValue) { A->SetShadows(AValue); })
        .Property("ShadowMethod", [](T* A) { return A->ShadowMethod(); },
                  [](T* A, TTavolinShadowMethod AValue) { A->SetShadowMethod(AValue); })
        .Property("MainShadowMapPass", [](T* A) { return A->LinkComponent("ShadowMapTexture0"); },
                  [](T* A, Fw::TComponent* AValue) { A->SetMainShadowMapPass(S::AsRenderPass(AValue)); })
        .Property("DepthPass", [](T* A) { return A->LinkComponent("DepthTexture"); },
                  [](T* A, Fw::TComponent* AValue) { A->SetDepthPass(S::AsRenderPass(AValue)); })
        .Property("Reflections", [](T* A) { return A->Reflections(); }, [](T* A, bool AValue) { A->SetReflections(AValue); })
        .Property("ReflectionPass", [](T* A) { return A->LinkComponent("ReflectionTexture"); },
                  [](T* A, Fw::TComponent* AValue) { A->SetReflectionPass(S::AsRenderPass(AValue)); })
        .Property("ReflectionPower", [](T* A) { return A->DefaultMaterial()->ReflectionPower(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetReflectionPower(AValue); })
        .Property("Refractions", [](T* A) { return A->Refractions(); }, [](T* A, bool AValue) { A->SetRefractions(AValue); })
        .Property("RefractionPass", [](T* A) { return A->LinkComponent("RefractionTexture"); },
                  [](T* A, Fw::TComponent* AValue) { A->SetRefractionPass(S::AsRenderPass(AValue)); })
        .Property("RefractionPower", [](T* A) { return A->DefaultMaterial()->RefractionPower(); },
                  [](T* A, float AValue) { A->DefaultMaterial()->SetRefractionPower(AValue); })
        .Property("Environment", [](T* A) { return A->Environment(); }, [](T* A, bool AValue) { A->SetEnvironment(AValue); })
        .Property("EnvironmentPass", [](T* A) { return A->LinkComponent("EnvironmentTexture"); },
                  [](T* A, Fw::TComponent* AValue) { A->SetEnvironmentPass(S::AsRenderPass(AValue)); });
}

template <typename T>
void TTavolinDefaultMaterialSource::PublishSwitches(Fw::TClassBuilder<T>& ABuilder, bool ATexturing) {
    ABuilder
        .Property("UseLighting", [](T* A) { return A->UseLighting(); }, [](T* A, bool AValue) { A->SetUseLighting(AValue); })
        .Property("UseSpecular", [](T* A) { return A->DefaultMaterial()->UseSpecular(); },
                  [](T* A, bool AValue) { A->DefaultMaterial()->SetUseSpecular(AValue); })
        .Property("UseVertexColor", [](T* A) { return A->DefaultMaterial()->UseVertexColor(); },
                  [](T* A, bool AValue) { A->DefaultMaterial()->SetUseVertexColor(AValue); })
        .Property("UseColorClipping", [](T* A) { return A->DefaultMaterial()->UseColorClipping(); },
                  [](T* A, bool AValue) { A->DefaultMaterial()->SetUseColorClipping(AValue); });
    if (!ATexturing) return;
    ABuilder
        .Property("UseTexturing", [](T* A) { return A->UseTexturing(); },
                  [](T* A, bool AValue) { A->SetUseTexturing(AValue); })
        .Property("UseTexture0", [](T* A) { return A->UseTexture0(); }, [](T* A, bool AValue) { A->SetUseTexture0(AValue); });
}

namespace MaterialDefault {
void Initialize();
void Finalize();
}  // namespace MaterialDefault

}  // namespace Tavolin
