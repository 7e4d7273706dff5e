/*
 * Turns a material definition into a ready material source and finds a source that was already
 * built from the same definition. CreateMaterial picks a builder by the definition's kind; the
 * builder creates the source, copies values through the shared blocks and hands over the bitmaps,
 * and only after that does the source get its definition link. Sources report link changes to
 * Relink, which keeps a mutex-guarded table from definition to sources. FindBuiltSource reads that
 * table when a mesh's reference is resolved, so meshes below one model can share a source. Layered
 * definitions go through CreateMaterial again for each layer.
 */
#include "lib/materials/Tavolin.Material.Factory.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.NormalMap.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

namespace {

using TChannel = TColorChannelDef;

// Whether the definition has a texture on the channel (the switches
// follow this, whether or not the texture has an asset).
bool HasTexture(const TMaterialDef& ADef, TChannel AChannel) { return ADef.GetTexture(AChannel) != nullptr; }

// The bitmap of the definition's first texture of a channel, handed to
// ASetter; a texture without asset hands over nothing. A copy the asset
// makes for the call is freed once the source has taken its pixels.
// Answers whether the channel has a texture.
template <typename F>
bool HandOver(TMaterialDef& ADef, TChannel AChannel, F ASetter) {
    TTextureDef* texture = ADef.GetTexture(AChannel);
    if (texture == nullptr) return false;
    Fw::TBitmap* bitmap = texture->GetAssetBitmapInstance(false);
    // The channel still counts as textured here: in BuildPBR such a texture turns its use switch
    // on although no bitmap was set.
    if (bitmap == nullptr) return true;
    std::unique_ptr<Fw::TBitmap> copy;
    // Only a bitmap other than the one the asset service holds is a copy and belongs to this call.
    // The smart pointer frees it on return and also when ASetter throws, so a setter must not keep
    // the pointer it is given.
    if (TextureAssetServices().Bitmap(texture->AssetRef()) != bitmap) copy.reset(bitmap);
    ASetter(bitmap);
    return true;
}

// Each non-layered kind takes these settings, either through FullBlock or, in builders that leave
// out one of the other blocks, by a direct call.
void SurfaceBlock(TTavolinDefaultMaterialSource& ASource, const TMaterialDef& ADef) {
    TTavolinDefaultMaterial& m = *ASource.DefaultMaterial();
    m.SetUseColorClipping(ADef.UseClipping);
    m.SetClippingColor(ADef.Clipping);
    m.SetUseAlphaCutoff(ADef.UseAlphaCutoff);
    m.SetAlphaCutoff(ADef.AlphaCutoff);
    m.SetTonemapping(ADef.Tonemapping);
}

void ColourBlock(TTavolinDefaultMaterialSource& ASource, const TMaterialDef& ADef) {
    TTavolinDefaultMaterial& m = *ASource.DefaultMaterial();
    m.SetDiffuse(ADef.Diffuse);
    m.SetAmbient(ADef.Ambient);
}

// Kept apart from ColourBlock because BuildNormalMap and the textured branch of BuildDefault leave
// it out; their sources keep the emissive colour they were created with.
void EmissiveCopy(TTavolinDefaultMaterialSource& ASource, const TMaterialDef& ADef) {
    ASource.DefaultMaterial()->SetEmissive(ADef.Emissive);
}

void SpecularBlock(TTavolinDefaultMaterialSource& ASource, const TMaterialDef& ADef) {
    TTavolinDefaultMaterial& m = *ASource.DefaultMaterial();
    m.SetSpecular(ADef.Specular);
    // The definition stores a specular power, which has to be converted; it is not copied as it
    // stands like the other values.
    m.SetShininess(ShininessFromSpecPow(ADef.SpecPow));
    m.SetBrightness(ADef.Brightness);
    m.SetReflectionPower(ADef.ReflectionPower);
    // The reflection and refraction switches are set on the source, while their powers are set on
    // the material.
    ASource.SetReflections(ADef.UseReflection);
    m.SetRefractionPower(ADef.RefractionPower);
    ASource.SetRefractions(ADef.UseRefraction);
}

// None of the four blocks sets a texturing, lighting or vertex colour switch. Those stay with the
// builder that calls it.
void FullBlock(TTavolinDefaultMaterialSource& ASource, const TMaterialDef& ADef) {
    SurfaceBlock(ASource, ADef);
    ColourBlock(ASource, ADef);
    EmissiveCopy(ASource, ADef);
    SpecularBlock(ASource, ADef);
}

// Lambert, Phong and Blinn: lighting, the full block, the diffuse texture.
template <typename TSource>
TSource* BuildTextured(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(true);
    FullBlock(*source, ADef);
    if (HasTexture(ADef, TChannel::Diffuse)) {
        m.SetUseTexturing(true);
        source->SetUseTexture0(true);
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); });
        source->UpdateDefaultBitmaps();
    } else {
        // The Lambert material's own set-up turns both switches on, so without a texture they must
        // be turned off explicitly.
        m.SetUseTexturing(false);
        source->SetUseTexture0(false);
    }
    return source;
}

// A plain colour is a Lambert source with texturing off. A diffuse texture on the definition is
// ignored for this kind.
Fw::TMaterialSource* BuildColor(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinLambertMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseTexturing(false);
    source->SetUseTexture0(false);
    m.SetUseVertexColor(false);
    m.SetUseLighting(true);
    FullBlock(*source, ADef);
    return source;
}

// Texturing stays on even without a diffuse texture; only the texture 0 switch follows the diffuse
// channel. The normal map is handed over in either case.
Fw::TMaterialSource* BuildNormalMap(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinNormalMapMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseTexturing(true);
    m.SetUseLighting(true);
    SurfaceBlock(*source, ADef);
    ColourBlock(*source, ADef);
    SpecularBlock(*source, ADef);
    if (HasTexture(ADef, TChannel::Diffuse)) {
        source->SetUseTexture0(true);
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); });
    } else {
        source->SetUseTexture0(false);
    }
    HandOver(ADef, TChannel::Normal, [&](Fw::TBitmap* ABitmap) { source->SetNormalMap(ABitmap); });
    source->UpdateDefaultBitmaps();
    return source;
}

// Unlike the normal map builder, this one copies the emissive colour, takes a specular map and
// turns texturing off when there is no diffuse texture.
Fw::TMaterialSource* BuildBumpMap(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinBumpMapMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseTexturing(true);
    m.SetUseLighting(true);
    FullBlock(*source, ADef);
    if (HasTexture(ADef, TChannel::Diffuse)) {
        source->SetUseTexture0(true);
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); });
    } else {
        m.SetUseTexturing(false);
    }
    HandOver(ADef, TChannel::Normal, [&](Fw::TBitmap* ABitmap) { source->SetNormalMap(ABitmap); });
    HandOver(ADef, TChannel::Specular, [&](Fw::TBitmap* ABitmap) { source->SetSpecularMap(ABitmap); });
    source->UpdateDefaultBitmaps();
    return source;
}

// Same steps as BuildColor, but on the vertex colour source and with the vertex colour switch on.
// Textures of the definition are ignored here too.
Fw::TMaterialSource* BuildVertexColor(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinVertexColorMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseTexturing(false);
    source->SetUseTexture0(false);
    m.SetUseVertexColor(true);
    m.SetUseLighting(true);
    FullBlock(*source, ADef);
    return source;
}

Fw::TMaterialSource* BuildCustom(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinDefaultMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    // This kind takes its shading model and switches from the definition instead of fixing them by
    // kind.
    m.SetShadingModel(ADef.ShadingModel);
    m.SetUseTexturing(ADef.UseTexturing);
    source->SetUseTexture0(ADef.UseTexture0);
    m.SetUseLighting(ADef.UseLighting);
    m.SetUseVertexColor(ADef.UseVertexColor);
    m.SetUseSpecular(ADef.UseSpecular);
    FullBlock(*source, ADef);
    if (HasTexture(ADef, TChannel::Diffuse)) {
        // A diffuse texture overrides the definition's switches, so this must come after they are
        // copied: with UseTexturing false and a diffuse texture present, texturing ends up on.
        // Without a texture the copied values stand.
        m.SetUseTexturing(true);
        source->SetUseTexture0(true);
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); });
        source->UpdateDefaultBitmaps();
    }
    return source;
}

// HandOver's answer feeds the use switch of each map, so setting a bitmap and turning its map on
// happen in one step. The normal and displacement maps have no such switch here, and their answer
// is dropped.
Fw::TMaterialSource* BuildPBR(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinPBRMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseTexturing(true);
    source->SetUseTexture0(true);
    m.SetUseLighting(ADef.UseLighting);
    SurfaceBlock(*source, ADef);
    // Parallax occlusion and normal intensity are fixed for this kind and not read from the
    // definition.
    m.SetUseParallaxOcclusion(false);
    m.SetNormalIntensity(1.0f);
    ColourBlock(*source, ADef);
    EmissiveCopy(*source, ADef);
    SpecularBlock(*source, ADef);
    m.SetMetallicBias(ADef.Metallic);
    m.SetRoughnessBias(ADef.Roughness);
    m.SetAOBias(ADef.AO);
    source->SetUsePBRAlbedoTexture(
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); }));
    HandOver(ADef, TChannel::Normal, [&](Fw::TBitmap* ABitmap) { source->SetNormalMap(ABitmap); });
    source->SetUsePBRMetallicTexture(
        HandOver(ADef, TChannel::Metalness, [&](Fw::TBitmap* ABitmap) { source->SetMetalnessTexture(ABitmap); }));
    source->SetUsePBRRoughnessTexture(
        HandOver(ADef, TChannel::Roughness, [&](Fw::TBitmap* ABitmap) { source->SetRoughnessTexture(ABitmap); }));
    source->SetUsePBRAOTexture(HandOver(
        ADef, TChannel::AO, [&](Fw::TBitmap* ABitmap) { source->SetAmbientOcclusionTexture(ABitmap); }));
    if (HandOver(ADef, TChannel::Emissive, [&](Fw::TBitmap* ABitmap) { source->SetEmissiveTexture(ABitmap); })) {
        source->SetUsePBREmissiveTexture(true);
        // Replaces the colour EmissiveCopy wrote above, so it has to come later. A definition with
        // a red emissive colour and an emissive texture ends with white, while without the texture
        // the red stays.
        m.SetEmissive(Fw::TAlphaColorF{1.0f, 1.0f, 1.0f, 1.0f});
    } else {
        source->SetUsePBREmissiveTexture(false);
    }
    source->SetUsePBRSpecularTexture(
        HandOver(ADef, TChannel::Specular, [&](Fw::TBitmap* ABitmap) { source->SetSpecularMap(ABitmap); }));
    HandOver(ADef, TChannel::Displacement, [&](Fw::TBitmap* ABitmap) { source->SetDisplacementMap(ABitmap); });
    // Comes after the last handover, when all the maps this builder sets are in place.
    source->UpdateDefaultBitmaps();
    return source;
}

// Serves the kinds CreateMaterial has no case for, using a Lambert source. With a diffuse texture
// it copies all blocks but the emissive colour; without one it copies the full block and turns
// texturing off.
Fw::TMaterialSource* BuildDefault(Fw::TComponent* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinLambertMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    if (HasTexture(ADef, TChannel::Diffuse)) {
        m.SetUseTexturing(true);
        source->SetUseTexture0(true);
        m.SetUseLighting(true);
        m.SetUseVertexColor(false);
        SurfaceBlock(*source, ADef);
        ColourBlock(*source, ADef);
        SpecularBlock(*source, ADef);
        HandOver(ADef, TChannel::Diffuse, [&](Fw::TBitmap* ABitmap) { source->SetTexture(ABitmap); });
    } else {
        m.SetUseLighting(true);
        m.SetUseVertexColor(false);
        m.SetUseTexturing(false);
        source->SetUseTexture0(false);
        FullBlock(*source, ADef);
    }
    return source;
}

Fw::TMaterialSource* BuildLayered(TTavolinControl* AOwner, TMaterialDef& ADef) {
    auto* source = Fw::Create<TTavolinLayeredMaterialSource>(AOwner);
    // A definition without a list gives a layered source with no layers.
    if (Fw::TObjectList<TMaterialDef>* layers = ADef.Materials()) {
        const int count = layers->Count();
        for (int i = 0; i < count; ++i) {
            // Layers get the same owner as the layered source, not the layered source itself, so
            // the control owns them and the layer item only refers to them. This overload builds a
            // new source each time, and a layer may itself be layered. A null entry in the list
            // becomes a layer without a material.
            Fw::TMaterialSource* layer = TTavolinMaterial::CreateMaterial(AOwner, layers->Items(i));
            source->AddLayer("", layer);
        }
    }
    return source;
}

// Depth first over the components ARoot owns (the root itself is not
// tested): the first material source built from ADef.
Fw::TMaterialSource* SearchBuiltSource(Fw::TComponent* ARoot, TMaterialDef* ADef) {
    const int count = ARoot->ComponentCount();
    // The count is taken once and checked again on each step: components added during the search
    // are not visited, and a list that shrinks is not read past its end.
    for (int i = 0; i < count && i < ARoot->ComponentCount(); ++i) {
        Fw::TComponent* component = ARoot->Components(i);
        if (auto* source = dynamic_cast<Fw::TMaterialSource*>(component);
            source != nullptr && TTavolinMaterial::DefinitionOf(source) == ADef)
            return source;
        // A component is tested before the ones it owns, which fixes what "first" means when
        // several sources match.
        if (Fw::TMaterialSource* hit = SearchBuiltSource(component, ADef)) return hit;
    }
    return nullptr;
}

// The sources linked to each definition (see TTavolinMaterial::Relink).
struct TLinkedSources {
    // Guards Of. FindBuiltSource also walks the owners of the listed sources under it, so a source
    // must be taken out through Relink before it is destroyed.
    std::mutex Lock;
    // The definitions serve as keys by address only and are not read through this table. Relink
    // removes an entry once its list is empty.
    std::unordered_map<const TMaterialDef*, std::vector<Fw::TMaterialSource*>> Of;
};

TLinkedSources& LinkedSources() {
    // A function-local static is initialised once even when several threads get here first. It is
    // never deleted, so a source destroyed during program exit can still call Relink.
    static TLinkedSources* sources = new TLinkedSources;  // outlives every source
    return *sources;
}

// Whether ARoot owns AComponent, directly or through its owned components.
bool OwnedBelow(const Fw::TComponent* AComponent, const Fw::TComponent* ARoot) {
    // The walk begins at the owner, so a component does not count as below itself.
    for (const Fw::TComponent* o = AComponent->Owner(); o != nullptr; o = o->Owner())
        if (o == ARoot) return true;
    return false;
}

// What the depth-first search over the root's components finds, from the
// sources linked to ADef: a model has mostly one source per definition, so
// a model of many meshes with a material each is built in linear time. With
// several below the root the search tells which comes first.
Fw::TMaterialSource* FindBuiltSource(Fw::TComponent* ARoot, TMaterialDef* ADef) {
    {
        TLinkedSources& linked = LinkedSources();
        std::lock_guard<std::mutex> guard(linked.Lock);
        auto it = linked.Of.find(ADef);
        // No entry means that no source carries this definition as its link, so there is nothing
        // to search for.
        if (it == linked.Of.end()) return nullptr;
        Fw::TMaterialSource* found = nullptr;
        int below = 0;
        // The list is in the order of linking, not in tree order. One source below the root is the
        // answer at once; with two, say one under the second mesh linked before one under the
        // first, the list cannot tell which the search would meet first.
        for (Fw::TMaterialSource* source : it->second)
            if (OwnedBelow(source, ARoot) && ++below == 1) found = source;
        if (below <= 1) return found;
    }
    // The search reads the definition from the sources themselves and not from the table, so the
    // lock is already released.
    return SearchBuiltSource(ARoot, ADef);
}

// Passes the mesh as the owner: a source that has to be built belongs to the mesh that first asked
// for it.
Fw::TMaterialSource* MeshHook(TTavolinMesh* AMesh, TModelDef* AModel, TMaterialRefDef* AMaterial) {
    return TTavolinMaterial::CreateMaterial(AMesh, AModel, AMaterial);
}

}  // namespace

void TTavolinMaterial::Relink(Fw::TMaterialSource* ASource, const TMaterialDef* AOld, const TMaterialDef* ANew) {
    // Also covers a repeated clear: a layered source drops its link in BeforeDestruction and again
    // in its destructor, and the second call, from null to null, ends here.
    if (AOld == ANew || ASource == nullptr) return;
    TLinkedSources& linked = LinkedSources();
    std::lock_guard<std::mutex> guard(linked.Lock);
    // AOld has to be the link the source really had. With another value the source would stay
    // listed under its former definition.
    if (AOld != nullptr) {
        auto it = linked.Of.find(AOld);
        if (it != linked.Of.end()) {
            std::erase(it->second, ASource);
            if (it->second.empty()) linked.Of.erase(it);
        }
    }
    // The subscript creates the list when this is the first source linked to the definition.
    if (ANew != nullptr) linked.Of[ANew].push_back(ASource);
}

// The two source classes each hold their own link, so both are tried. A null source fails both
// casts and gives nullptr.
TMaterialDef* TTavolinMaterial::DefinitionOf(const Fw::TMaterialSource* ASource) {
    if (auto* source = dynamic_cast<const TTavolinDefaultMaterialSource*>(ASource)) return source->TagDefinition();
    if (auto* source = dynamic_cast<const TTavolinLayeredMaterialSource*>(ASource)) return source->TagDefinition();
    return nullptr;
}

Fw::TMaterialSource* TTavolinMaterial::CreateMaterial(TTavolinControl* AOwner, TModelDef* AModel,
                                                      TMaterialRefDef* ADef) {
    if (AModel == nullptr || ADef == nullptr) return nullptr;
    // Only a direct reference is looked up for sharing. A reference by id, further down, gets a
    // new source on each call.
    if (TMaterialDef* reference = ADef->Reference()) {
        if (AOwner != nullptr) {
            Fw::TComponent* root = AOwner;
            // Widening the root from the mesh to its model is what lets meshes share. If two
            // meshes owned by one model refer to the same definition, the first builds the source
            // and the second finds it below the first mesh.
            if (auto* mesh = dynamic_cast<TTavolinMesh*>(AOwner))
                if (Fw::TControl3D* model = mesh->Model()) root = model;
            if (Fw::TMaterialSource* found = FindBuiltSource(root, reference)) return found;
        }
        return CreateMaterial(AOwner, reference);
    }
    TMaterialDef* def = AModel->GetMaterial(ADef->Id());
    return def == nullptr ? nullptr : CreateMaterial(AOwner, def);
}

Fw::TMaterialSource* TTavolinMaterial::CreateMaterial(TTavolinControl* AOwner, TMaterialDef* ADef) {
    if (ADef == nullptr) return nullptr;
    Fw::TMaterialSource* source = nullptr;
    switch (ADef->Kind) {
        case TMaterialDefKind::mkColor: source = BuildColor(AOwner, *ADef); break;
        case TMaterialDefKind::mkLambert: source = BuildTextured<TTavolinLambertMaterialSource>(AOwner, *ADef); break;
        case TMaterialDefKind::mkPhong: source = BuildTextured<TTavolinPhongMaterialSource>(AOwner, *ADef); break;
        case TMaterialDefKind::mkBlinnPhong:
            source = BuildTextured<TTavolinBlinnMaterialSource>(AOwner, *ADef);
            break;
        case TMaterialDefKind::mkNormalMap: source = BuildNormalMap(AOwner, *ADef); break;
        case TMaterialDefKind::mkBumpMap: source = BuildBumpMap(AOwner, *ADef); break;
        case TMaterialDefKind::mkLayered: source = BuildLayered(AOwner, *ADef); break;
        case TMaterialDefKind::mkVertexColor: source = BuildVertexColor(AOwner, *ADef); break;
        case TMaterialDefKind::mkCustom: source = BuildCustom(AOwner, *ADef); break;
        case TMaterialDefKind::mkPBR: source = BuildPBR(AOwner, *ADef); break;
        // Kinds not listed above still get a usable source instead of nullptr, so the steps after
        // the switch can use the pointer without a test.
        default: source = BuildDefault(AOwner, *ADef); break;
    }
    // Linked only once filled, so a source a failure left half-built is
    // never found and shared.
    if (auto* s = dynamic_cast<TTavolinDefaultMaterialSource*>(source)) s->SetTagDefinition(ADef);
    // The builders return one class or the other, so just one of these two casts succeeds and sets
    // the link.
    if (auto* s = dynamic_cast<TTavolinLayeredMaterialSource*>(source)) s->SetTagDefinition(ADef);
    source->SetStored(false);
    source->SetParent(AOwner);
    return source;
}

namespace MaterialFactory {
void Initialize() { SetMeshMaterialFactory(&MeshHook); }
void Finalize() {
    // Removes the hook only if it is still this one, so a factory installed later by other code
    // stays in place.
    if (MeshMaterialFactory() == &MeshHook) SetMeshMaterialFactory(nullptr);
}
}  // namespace MaterialFactory

}  // namespace Tavolin
