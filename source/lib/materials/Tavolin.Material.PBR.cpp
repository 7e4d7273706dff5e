/*
 * Turns the parallax material into a physically based one with presets, shader defines, five named
 * bitmap entries and a set of texture switches. The accessors find their maps by entry name, so
 * they depend on UpdateBitmapPoolEntries adding entries under the same names. One table of
 * switches drives loading, storing and property registration, while the switch values themselves
 * stay in the material. A definition carries the switches in the extension "PBR", next to flags
 * that tell which maps hold an image.
 */
#include "lib/materials/Tavolin.Material.PBR.h"

#include "framework/core/ClassBuilder.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"

namespace Tavolin {

namespace {

// For "RoughnessTexture" the text is "TTavolinPBRMaterialSource.RoughnessTexture not activated in
// material"; the getter and the setter of a map pass the same one.
std::string Message(const char* AProperty) {
    return std::string("TTavolinPBRMaterialSource.") + AProperty + " not activated in material";
}

}  // namespace

void TTavolinPBRMaterial::DoInitialize() {
    // Has to come first: the displacement below is scaled from the value this leaves, not set
    // outright.
    TTavolinPOMMaterial::DoInitialize();
    FShaderData.Material[0].Ambient = Fw::TAlphaColorF{0.03f, 0.03f, 0.03f, 1.0f};
    // A reference, so the halving lands in the shader data itself. All four components are scaled,
    // W included: 0.2 becomes 0.1.
    Fw::TVector3D& displacement = FShaderData.Material[0].Displacement;
    displacement = Fw::TVector3D{displacement.X * 0.5f, displacement.Y * 0.5f, displacement.Z * 0.5f,
                                 displacement.W * 0.5f};
    // The parallax set-up chooses no shading model of its own, so it is chosen here.
    SetShadingModel(TTavolinShadingModel::smPBR);
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    // These four switches pair with the albedo, metallic, roughness and AO defines that
    // AddCreationDefines gives the pixel stage. The emissive and specular maps get neither a
    // preset nor a define here.
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

// Called by the parallax class's builder methods, once per stage with its kind, so this class
// needs no builder overrides of its own. Several names repeat the parallax list; "PBR" is the one
// new to both stages.
void TTavolinPBRMaterial::AddCreationDefines(TTavolinNodeBuilder& ABuilder, Fw::TContextShaderKind AKind) {
    TTavolinPOMMaterial::AddCreationDefines(ABuilder, AKind);
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"})
        ABuilder.AddDefine(define);
    // The vertex stage stops at "PBR"; the texture defines go to the pixel stage alone.
    if (AKind == Fw::TContextShaderKind::PixelShader)
        for (const char* define : {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
            ABuilder.AddDefine(define);
}

TTavolinTextureBitmap* TTavolinPBRMaterialSource::MetalnessTexture() {
    return NamedEntryBitmap("MetalnessTexture", Message("MetalnessTexture"));
}
void TTavolinPBRMaterialSource::SetMetalnessTexture(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("MetalnessTexture", Message("MetalnessTexture"), AValue);
}
TTavolinTextureBitmap* TTavolinPBRMaterialSource::RoughnessTexture() {
    return NamedEntryBitmap("RoughnessTexture", Message("RoughnessTexture"));
}
void TTavolinPBRMaterialSource::SetRoughnessTexture(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("RoughnessTexture", Message("RoughnessTexture"), AValue);
}
TTavolinTextureBitmap* TTavolinPBRMaterialSource::AmbientOcclusionTexture() {
    return NamedEntryBitmap("AmbientOcclusionTexture", Message("AmbientOcclusionTexture"));
}
void TTavolinPBRMaterialSource::SetAmbientOcclusionTexture(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("AmbientOcclusionTexture", Message("AmbientOcclusionTexture"), AValue);
}
TTavolinTextureBitmap* TTavolinPBRMaterialSource::SpecularMap() {
    // The entry's name differs from the accessor's: it is "SpecularMapTexture", as
    // UpdateBitmapPoolEntries adds it.
    return NamedEntryBitmap("SpecularMapTexture", Message("GetSpecularMap"));
}
void TTavolinPBRMaterialSource::SetSpecularMap(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("SpecularMapTexture", Message("GetSpecularMap"), AValue);
}
TTavolinTextureBitmap* TTavolinPBRMaterialSource::EmissiveTexture() {
    return NamedEntryBitmap("EmissiveTexture", Message("EmissiveTexture"));
}
void TTavolinPBRMaterialSource::SetEmissiveTexture(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("EmissiveTexture", Message("EmissiveTexture"), AValue);
}

// Each name must match the one its accessor looks up, so another map needs a line here as well as
// its accessors.
void TTavolinPBRMaterialSource::UpdateBitmapPoolEntries() {
    TTavolinPOMMaterialSource::UpdateBitmapPoolEntries();
    for (const char* name :
         {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
        AddVariantBitmapEntry(name, TPixelFormatEx::BGRA, false);
}

namespace {

using TSwitchGetter = bool (TTavolinPBRMaterialSource::*)();
using TSwitchSetter = void (TTavolinPBRMaterialSource::*)(bool);

// One switch with the methods that read and write it. The name is both the published property and
// the key in the definition, so after a rename values stored under the old key are no longer
// found.
struct TSwitchKey {
    const char* Name;
    TSwitchGetter Getter;
    TSwitchSetter Setter;
};

// Walked by LoadFromDefinition, StoreToDefinition and RegisterClass, so one more row reaches all
// three.
const TSwitchKey SwitchKeys[] = {
    {"UsePBRAlbedoTexture", &TTavolinPBRMaterialSource::UsePBRAlbedoTexture,
     &TTavolinPBRMaterialSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TTavolinPBRMaterialSource::UsePBRMetallicTexture,
     &TTavolinPBRMaterialSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TTavolinPBRMaterialSource::UsePBRRoughnessTexture,
     &TTavolinPBRMaterialSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TTavolinPBRMaterialSource::UsePBRAOTexture, &TTavolinPBRMaterialSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TTavolinPBRMaterialSource::UsePBREmissiveTexture,
     &TTavolinPBRMaterialSource::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &TTavolinPBRMaterialSource::UsePBRSpecularTexture,
     &TTavolinPBRMaterialSource::SetUsePBRSpecularTexture},
};

}  // namespace

void TTavolinPBRMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    TTavolinPOMMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    // The cast gives null for a null pointer as well as for a definition of another type; the
    // inherited part has run by then.
    if (def == nullptr) return;
    TExtensionDef* ext = def->GetExtension("PBR");
    if (ext == nullptr) return;
    Fw::TValue value;
    // A missing or empty key leaves its switch as it is, so a definition may name just the ones it
    // wants to set.
    for (const TSwitchKey& key : SwitchKeys)
        if (ext->Properties().TryGetValue(key.Name, value) && !value.IsEmpty()) (this->*key.Setter)(value.AsBoolean());
}

void TTavolinPBRMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    TTavolinPOMMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TExtensionDef* ext = def->GetExtension("PBR");
    // Storing makes the extension when it is missing, where loading simply returns.
    if (ext == nullptr) ext = def->AddExtension("PBR");
    for (const TSwitchKey& key : SwitchKeys)
        ext->Properties().AddOrSetValue(key.Name, Fw::TValue::FromBoolean((this->*key.Getter)()));
    // Left the key to write, right the pool entry to ask. The two differ for the normal and the
    // specular map.
    const std::pair<const char*, const char*> maps[] = {{"NormalMap", "NormalMapTexture"},
                                                        {"SpecularMap", "SpecularMapTexture"},
                                                        {"MetalnessTexture", "MetalnessTexture"},
                                                        {"RoughnessTexture", "RoughnessTexture"},
                                                        {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
                                                        {"EmissiveTexture", "EmissiveTexture"}};
    // Records whether the bitmap has content, not its pixels. Without an entry or a bitmap nothing
    // is written, and a value already under the key stays.
    for (const auto& [key, entryName] : maps)
        if (TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName(entryName); entry != nullptr && entry->Bitmap())
            ext->Properties().AddOrSetValue(key, Fw::TValue::FromBoolean(!entry->Bitmap()->IsEmpty()));
}

void TTavolinPBRMaterialSource::RegisterClass() {
    Fw::TClassBuilder<TTavolinPBRMaterialSource> builder("Tavolin.Material.PBR");
    builder.Property(
        "UseParallaxOcclusion", [](TTavolinPBRMaterialSource* A) { return A->UseParallaxOcclusion(); },
        [](TTavolinPBRMaterialSource* A, bool V) { A->SetUseParallaxOcclusion(V); });
    for (const TSwitchKey& key : SwitchKeys)
        builder.Property(key.Name, key.Getter, key.Setter);
}

namespace MaterialPBR {
void Initialize() { TTavolinPBRMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinPBRMaterialSource::ClassInfo()); }
}  // namespace MaterialPBR

}  // namespace Tavolin
