/*
 * Adds parallax occlusion mapping to the default material through shader defines, one more bitmap
 * entry and an extension in the definition. When a builder is made, the default class creates it
 * and the virtual AddCreationDefines then fills in the names, which lets a descendant extend the
 * list per stage. The levels and the occlusion switch live in the material; the source forwards to
 * it and moves them to and from the definition.
 */
#include "lib/materials/Tavolin.Material.POM.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/materials/Tavolin.Material.NormalMap.h"

namespace Tavolin {

namespace {
constexpr const char* POMMessage = "TTavolinPOMMaterialSource.ParallaxOcclusionMap not activated in material";
}

void TTavolinPOMMaterial::DoInitialize() {
    // The presets follow so that they replace what this assigned. No shading model is among them,
    // so the inherited one stays unless a descendant sets its own.
    TTavolinDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

// The stage is left unnamed because both get the same list here; it is passed for overrides that
// tell them apart. "POM_DISCARD" is in the list, so edge discarding starts switched on.
void TTavolinPOMMaterial::AddCreationDefines(TTavolinNodeBuilder& ABuilder, Fw::TContextShaderKind) {
    for (const char* define :
         {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
        ABuilder.AddDefine(define);
}

void TTavolinPOMMaterial::CreateVertexShaderBuilder() {
    TTavolinDefaultMaterial::CreateVertexShaderBuilder();
    if (FVSNode) AddCreationDefines(*FVSNode, Fw::TContextShaderKind::VertexShader);
}

void TTavolinPOMMaterial::CreateFragmentShaderBuilder() {
    TTavolinDefaultMaterial::CreateFragmentShaderBuilder();
    if (FFSNode) AddCreationDefines(*FFSNode, Fw::TContextShaderKind::PixelShader);
}

// Asking one stage is enough, since the define is added to and removed from both together.
bool TTavolinPOMMaterial::ParallaxDiscardEdges() const { return DefinedFragment("POM_DISCARD"); }

void TTavolinPOMMaterial::SetParallaxDiscardEdges(bool AValue) {
    if (AValue)
        AddBoth("POM_DISCARD");
    else
        RemoveBoth("POM_DISCARD");
    // Comes after both stages are edited, so that they change as one. It runs even when the value
    // is the one already set.
    DoChanged();
}

TTavolinTextureBitmap* TTavolinPOMMaterialSource::ParallaxOcclusionMap() {
    return NamedEntryBitmap("POMTexture", POMMessage);
}

void TTavolinPOMMaterialSource::SetParallaxOcclusionMap(const Fw::TBitmap* AValue) {
    SetNamedEntryBitmap("POMTexture", POMMessage, AValue);
}

float TTavolinPOMMaterialSource::GetDisplacementValue(std::int32_t AIndex) {
    // The component helpers come from the normal-map unit, so both sources number the components
    // alike.
    return DisplacementComponent(Displacement(), AIndex);
}

void TTavolinPOMMaterialSource::SetDisplacementValue(std::int32_t AIndex, float AValue) {
    // SetDisplacement takes the whole vector, so the current one is read first to keep the other
    // three components.
    SetDisplacement(WithDisplacementComponent(Displacement(), AIndex, AValue));
}

void TTavolinPOMMaterialSource::UpdateBitmapPoolEntries() {
    TTavolinDefaultMaterialSource::UpdateBitmapPoolEntries();
    // ParallaxOcclusionMap and its setter look the entry up by this name.
    AddVariantBitmapEntry("POMTexture", TPixelFormatEx::RGBA, true);
}

void TTavolinPOMMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    TTavolinDefaultMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    // Null for a definition of another type; the default keys have been handled by then.
    if (def == nullptr) return;
    TExtensionDef* ext = def->GetExtension("ParallaxOcclusionMapping");
    if (ext == nullptr) return;
    Fw::TValue value;
    if (ext->Properties().TryGetValue("ParallaxLevels", value) && !value.IsEmpty())
        SetParallaxLevels(static_cast<std::int32_t>(std::clamp<std::int64_t>(value.AsInt64(), 0, 1 << 16)));
    if (ext->Properties().TryGetValue("UseParallaxOcclusion", value) && !value.IsEmpty())
        SetUseParallaxOcclusion(value.AsBoolean());
}

void TTavolinPOMMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    TTavolinDefaultMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TExtensionDef* ext = def->GetExtension("ParallaxOcclusionMapping");
    if (ext == nullptr) ext = def->AddExtension("ParallaxOcclusionMapping");
    ext->Properties().AddOrSetValue("UseParallaxOcclusion", Fw::TValue::FromBoolean(UseParallaxOcclusion()));
    ext->Properties().AddOrSetValue("ParallaxLevels", Fw::TValue::FromInteger(ParallaxLevels()));
    // Only whether the map has content is stored. With no entry or no bitmap the key is left
    // untouched.
    if (TTavolinBitmapPoolEntry* entry = FindBitmapEntryByName("POMTexture"); entry != nullptr && entry->Bitmap())
        ext->Properties().AddOrSetValue("ParallaxOcclusionMap", Fw::TValue::FromBoolean(!entry->Bitmap()->IsEmpty()));
}

void TTavolinPOMMaterialSource::RegisterClass() {
    using C = TTavolinPOMMaterialSource;
    Fw::TClassBuilder<C> builder("Tavolin.Material.POM");
    PublishSwitches(builder, true);
    builder
        .Property("ParallaxDiscardEdges", [](C* A) { return A->ParallaxDiscardEdges(); },
                  [](C* A, bool V) { A->SetParallaxDiscardEdges(V); })
        .Property("DisplacementX", [](C* A) { return A->DisplacementX(); }, [](C* A, float V) { A->SetDisplacementX(V); })
        .Property("DisplacementY", [](C* A) { return A->DisplacementY(); }, [](C* A, float V) { A->SetDisplacementY(V); })
        .Property("DisplacementZ", [](C* A) { return A->DisplacementZ(); }, [](C* A, float V) { A->SetDisplacementZ(V); })
        .Property("DisplacementDir", [](C* A) { return A->DisplacementDir(); },
                  [](C* A, float V) { A->SetDisplacementDir(V); });
}

namespace MaterialPOM {
void Initialize() { TTavolinPOMMaterialSource::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinPOMMaterialSource::ClassInfo()); }
}  // namespace MaterialPOM

}  // namespace Tavolin
