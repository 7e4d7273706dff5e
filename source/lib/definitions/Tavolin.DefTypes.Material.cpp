/*
 * Holds a material's textures, shaders, behaviour references, extensions and layers, and carries
 * them with its settings to and from JSON. Each list is made on first use and owns its items, so
 * the pointers handed out are borrowed. Once it has an id, a material enters its model's main
 * table or, if it has a parent, the sub-material table. Loading reads the id, registers, reads the
 * kind and settings, then builds the lists; layers come last and recurse through the same method.
 * Behaviour references without a target are queued with the model for a second lookup.
 */
#include "lib/definitions/Tavolin.DefTypes.Material.h"

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

namespace Tavolin {

namespace {

// Both texts belong to exceptions thrown when a layer is added or fetched while Kind is not
// mkLayered.
constexpr const char* SAddToNoneLayered =
    "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";
constexpr const char* SGetOfNoneLayered =
    "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";

// A null list writes no member, while an empty one writes an empty array. TMaterialDef::FromJSON
// makes an empty list for such an array, so the difference survives saving and loading.
template <class T>
void AppendArray(TJSONObject& AJSON, std::string_view AName, const Fw::TObjectList<T>* AList) {
    if (AList == nullptr) return;
    TJSONArray& a = AJSON.AddArray(std::string(AName));
    for (const T* item : *AList) a.Add(item->ToJSON());
}

// Each element of the array member AName (when present), which must be an object.
template <class F>
void ForEachObject(const TJSONObject& AValue, std::string_view AName, F&& AFn) {
    const TJSONValue* list = AValue.GetValue(AName);
    if (list == nullptr) return;
    for (const auto& element : list->As<TJSONArray>()) AFn(element->As<TJSONObject>());
}

}  // namespace

// ------------------------------------------------------------ shaders

void TShaderDef::SetSourceText(std::string_view AText) {
    // Replaces the old lines. "\r\n", "\r" and "\n" each end a line, and a break at the very end
    // adds no empty line. For "a\r\nb\n", "a" ends at 1, the pair moves start to 3, "b" ends at 4,
    // and start becomes 5, the size, which ends the loop with two lines.
    FSourceCode.clear();
    if (AText.empty()) return;
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            FSourceCode.emplace_back(AText.substr(start));
            break;
        }
        FSourceCode.emplace_back(AText.substr(start, end - start));
        // Steps over the second half of a "\r\n" pair, which would otherwise count as an extra
        // empty line.
        if (AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
        start = end + 1;
        // Without this stop the next search would find nothing and append an empty last line.
        if (start == AText.size()) break;
    }
}

// Joins the lines with "\r\n" whatever breaks the text came with and puts none after the last, so
// "a\nb\n" comes back as "a\r\nb".
std::string TShaderDef::SourceText() const {
    std::string r;
    for (std::size_t i = 0; i < FSourceCode.size(); ++i) {
        if (i > 0) r += "\r\n";
        r += FSourceCode[i];
    }
    return r;
}

std::unique_ptr<TJSONObject> TShaderDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    // Other kinds write no "Kind", and FromJSON then leaves the field as it was.
    switch (Kind) {
        case TContextShaderKindEx::VertexShader: r->AddPair("Kind", "VertexShader"); break;
        case TContextShaderKindEx::PixelShader: r->AddPair("Kind", "PixelShader"); break;
        case TContextShaderKindEx::GeometryShader: r->AddPair("Kind", "GeometryShader"); break;
        default: break;
    }
    switch (Language) {
        case TShaderLanguage::GLSL: r->AddPair("Language", "GLSL"); break;
        case TShaderLanguage::HLSL: r->AddPair("Language", "HLSL"); break;
        case TShaderLanguage::MSL: r->AddPair("Language", "MSL"); break;
    }
    r->AddPair("SourceCode", SourceText());
    return r;
}

void TShaderDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // Upper-casing makes the match ignore case. A missing or unknown kind keeps the current one.
    const std::string kind = Fw::UpperCase(ReadString(AValue, "Kind", ""));
    if (kind == "VERTEXSHADER") Kind = TContextShaderKindEx::VertexShader;
    else if (kind == "PIXELSHADER") Kind = TContextShaderKindEx::PixelShader;
    else if (kind == "GEOMETRYSHADER") Kind = TContextShaderKindEx::GeometryShader;
    // A missing language means GLSL, but an unknown name matches no branch and keeps the current
    // Language.
    const std::string language = Fw::UpperCase(ReadString(AValue, "Language", "GLSL"));
    if (language == "GLSL") Language = TShaderLanguage::GLSL;
    else if (language == "HLSL") Language = TShaderLanguage::HLSL;
    else if (language == "MSL") Language = TShaderLanguage::MSL;
    SetSourceText(ReadString(AValue, "SourceCode", ""));
}

// ------------------------------------------------------------ behaviour references

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    r->AddPair("Name", DisplayName);
    // Written just for a linked reference. FromJSON does not read this member back; it finds the
    // behaviour by the reference's own id.
    if (FReference != nullptr) r->AddPair("Reference", FReference->Id());
    return r;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    DisplayName = ReadString(AValue, "Name", "");
    // Works because AddMaterialBehaviourRef gives the reference the same id as its behaviour. A
    // behaviour the model does not know yet is left for LateResolveFromJSON.
    FReference = AModel != nullptr ? AModel->FindBehaviourById(Id()) : nullptr;
}

// Second attempt, for a behaviour that was not in the model when the reference was read. An
// earlier link is kept, and the result is true even if the reference stays unlinked.
bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    if (FReference == nullptr && AModel != nullptr) FReference = AModel->FindBehaviourById(Id());
    return true;
}

// ------------------------------------------------------------ materials

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) {
    // The id must be set first, since RegisterInModel does nothing for an empty one. A material
    // made without an id is registered later by FromJSON.
    SetId(std::move(AId));
    RegisterInModel();
}

// The lists go first, while FModel is still set, and destroying FMaterials makes each registered
// layer take itself out of the model. After that a sub-material removes its own lookup entry. A
// top-level material leaves its entry alone, because the model's main table is what holds it.
TMaterialDef::~TMaterialDef() {
    FTextures.reset();
    FShaders.reset();
    FBehaviourRefs.reset();
    FExtensions.reset();
    FMaterials.reset();
    if (FRegistered && FParent != nullptr && FModel != nullptr) FModel->UnregisterSubMaterial(this);
}

// Registers at most once, so both the constructor and FromJSON may call it. FParent picks the
// table, so a layer needs its parent set before this runs, or it would land among the top-level
// materials.
void TMaterialDef::RegisterInModel() {
    if (FModel == nullptr || Id().empty() || FRegistered) return;
    if (FParent != nullptr) FModel->RegisterSubMaterial(Id(), this);
    else FModel->AddMaterial(Id(), this);
    FRegistered = true;
}

// Takes ownership of ATexDef. Channels are not checked for duplicates; with two textures on one
// channel, GetTexture returns the one added first.
TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
    if (!FTextures) FTextures = std::make_unique<Fw::TObjectList<TTextureDef>>(true);
    FTextures->Add(ATexDef);
    return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TTavolinTextureAsset* AAsset, bool AIsAssetOwner) {
    auto t = std::make_unique<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner);
    // The texture is released after Add has returned, so if Add throws, the unique_ptr still owns
    // it.
    AddTexture(t.get());
    return t.release();
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
    if (!FTextures) return nullptr;
    for (TTextureDef* t : *FTextures)
        if (t->Channel == AChannel) return t;
    return nullptr;
}

bool TMaterialDef::TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }

void TMaterialDef::ClearTextures() {
    // Empties the list but keeps it, so ToJSON still writes "Textures" as an empty array.
    if (FTextures) FTextures->Clear();
}

// Neither id nor kind has to be unique. Both GetShader overloads search from the front, so the
// shader added first hides later ones with the same key.
TShaderDef* TMaterialDef::AddShader(const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                                    TShaderLanguage ALanguage) {
    auto s = std::make_unique<TShaderDef>();
    s->SetId(AId);
    s->Kind = AKind;
    s->Language = ALanguage;
    s->SetSourceText(ASourceCode);
    if (!FShaders) FShaders = std::make_unique<Fw::TObjectList<TShaderDef>>(true);
    FShaders->Add(s.get());
    return s.release();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const {
    if (!FShaders) return nullptr;
    for (TShaderDef* s : *FShaders)
        if (s->Id() == AId) return s;
    return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const {
    if (!FShaders) return nullptr;
    for (TShaderDef* s : *FShaders)
        if (s->Kind == AKind) return s;
    return nullptr;
}

void TMaterialDef::RemoveShader(std::string_view AId) {
    if (!FShaders) return;
    // Going backwards, a deletion shifts just the items already visited, so none is skipped. With
    // ids a, a, b and AId "a", index 1 goes first, then index 0, and b remains.
    for (int i = FShaders->Count() - 1; i >= 0; --i)
        if (FShaders->Items(i)->Id() == AId) FShaders->Delete(i);
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind) {
    if (!FShaders) return;
    // Removes each shader of this kind, not just the one GetShader would return; backwards for the
    // same reason as in RemoveShader.
    for (int i = FShaders->Count() - 1; i >= 0; --i)
        if (FShaders->Items(i)->Kind == AKind) FShaders->Delete(i);
}

void TMaterialDef::ClearShaders() {
    if (FShaders) FShaders->Clear();
}

// Returns null and adds nothing for an empty name or a null behaviour. The behaviour itself is not
// owned; the new reference holds its id and a pointer to it.
TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour) {
    if (ADisplayName.empty() || ABehaviour == nullptr) return nullptr;
    auto r = std::make_unique<TBehaviourRefDef>();
    r->SetId(ABehaviour->Id());
    r->DisplayName = ADisplayName;
    r->SetReference(ABehaviour);
    if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<Fw::TObjectList<TBehaviourRefDef>>(true);
    FBehaviourRefs->Add(r.get());
    return r.release();
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const {
    if (!FBehaviourRefs) return nullptr;
    // Searches from the back, so of several references with one id the latest added is returned,
    // the opposite of GetTexture and GetShader.
    for (int i = FBehaviourRefs->Count() - 1; i >= 0; --i)
        if (FBehaviourRefs->Items(i)->Id() == AUniqueID) return FBehaviourRefs->Items(i);
    return nullptr;
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const {
    if (!FBehaviourRefs) return nullptr;
    // Compares pointers, so a null ABehaviour matches references that are still unlinked.
    for (int i = FBehaviourRefs->Count() - 1; i >= 0; --i)
        if (FBehaviourRefs->Items(i)->Reference() == ABehaviour) return FBehaviourRefs->Items(i);
    return nullptr;
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const {
    if (!FBehaviourRefs) return nullptr;
    for (int i = FBehaviourRefs->Count() - 1; i >= 0; --i)
        if (FBehaviourRefs->Items(i)->DisplayName == ADisplayName) return FBehaviourRefs->Items(i);
    return nullptr;
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId) {
    if (!FBehaviourRefs) return;
    // Deletes each reference with this id, and the behaviours they point to are left as they are.
    for (int i = FBehaviourRefs->Count() - 1; i >= 0; --i)
        if (FBehaviourRefs->Items(i)->Id() == AId) FBehaviourRefs->Delete(i);
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour) {
    if (!FBehaviourRefs) return;
    // Here too a null argument matches unlinked references, and all of those would be deleted.
    for (int i = FBehaviourRefs->Count() - 1; i >= 0; --i)
        if (FBehaviourRefs->Items(i)->Reference() == ABehaviour) FBehaviourRefs->Delete(i);
}

void TMaterialDef::ClearMaterialBehaviourRefs() {
    if (FBehaviourRefs) FBehaviourRefs->Clear();
}

// An id already in use is accepted. GetExtension searches from the back, so the newest extension
// with that id is the one found.
TExtensionDef* TMaterialDef::AddExtension(const std::string& AId) {
    auto e = std::make_unique<TExtensionDef>();
    e->SetId(AId);
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    FExtensions->Add(e.get());
    return e.release();
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const {
    if (!FExtensions) return nullptr;
    for (int i = FExtensions->Count() - 1; i >= 0; --i)
        if (FExtensions->Items(i)->Id() == AId) return FExtensions->Items(i);
    return nullptr;
}

void TMaterialDef::RemoveExtension(std::string_view AId) {
    if (!FExtensions) return;
    // Removes all extensions with this id, including older ones that GetExtension did not show.
    for (int i = FExtensions->Count() - 1; i >= 0; --i)
        if (FExtensions->Items(i)->Id() == AId) FExtensions->Delete(i);
}

void TMaterialDef::ClearExtensions() {
    if (FExtensions) FExtensions->Clear();
}

// Takes ownership of AMaterial. The kind is checked first, so a material that is not layered
// throws even for null. On a layered one, null and a material already in the list are ignored,
// which keeps a layer from being held twice.
void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial) {
    if (Kind != TMaterialDefKind::mkLayered) throw Fw::Exception(SAddToNoneLayered);
    if (AMaterial == nullptr) return;
    if (!FMaterials) FMaterials = std::make_unique<Fw::TObjectList<TMaterialDef>>(true);
    if (FMaterials->Contains(AMaterial)) return;
    // A material registered as a top-level one now belongs to this parent:
    // the model keeps only a lookup entry, so it is freed exactly once.
    if (AMaterial->FRegistered && AMaterial->FParent == nullptr && AMaterial->FModel != nullptr) {
        TModelDef* model = AMaterial->FModel;
        // The pointer is compared as well as the id, so a different material stored under the same
        // id is not pulled out of the table.
        if (model->Materials().Find(AMaterial->Id()) != nullptr && model->Materials()[AMaterial->Id()] == AMaterial) {
            model->Materials().ExtractPair(AMaterial->Id());
            // With the parent set, the layer's destructor will remove the lookup entry registered
            // on the next line.
            AMaterial->FParent = this;
            model->RegisterSubMaterial(AMaterial->Id(), AMaterial);
        }
    }
    // Also covers materials that skipped the block above, such as one without a model or an id, or
    // a layer being loaded, whose parent is already this material.
    AMaterial->FParent = this;
    FMaterials->Add(AMaterial);
}

// Throws if this material is not layered, so null means that no direct layer has the id; layers of
// layers are not searched.
TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const {
    if (Kind != TMaterialDefKind::mkLayered) throw Fw::Exception(SGetOfNoneLayered);
    if (!FMaterials) return nullptr;
    for (TMaterialDef* m : *FMaterials)
        if (m->Id() == AId) return m;
    return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int AIdx) const {
    if (Kind != TMaterialDefKind::mkLayered) throw Fw::Exception(SGetOfNoneLayered);
    // An index outside 0 to Count - 1 gives null, as does a layered material that has no list yet.
    if (!FMaterials || AIdx < 0 || AIdx >= FMaterials->Count()) return nullptr;
    return FMaterials->Items(AIdx);
}

// Frees the layers, and their destructors take them out of the model. Unlike the other clear
// methods it drops the list itself, so ToJSON then writes no "Materials". Kind is not checked, so
// it also works after the kind has changed.
void TMaterialDef::ClearLayeredMaterials() { FMaterials.reset(); }

// Adds the size of each existing list object and of its items to the base size. Layers count their
// own contents in the same way, so the sum covers the whole tree. Two textures of 100 add 200 plus
// the size of the list object; a null list adds nothing.
std::int64_t TMaterialDef::GetSize() const {
    std::int64_t r = TCustomDef::GetSize();
    auto add = [&r](const auto* AList) {
        if (AList == nullptr) return;
        r += static_cast<std::int64_t>(sizeof(*AList));
        for (const auto* item : *AList) r += item->GetSize();
    };
    add(FTextures.get());
    add(FShaders.get());
    add(FBehaviourRefs.get());
    add(FExtensions.get());
    add(FMaterials.get());
    return r;
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    // A second "Type" after the base members. FromJSON reads the last one as TypeName, so this
    // must stay behind them.
    r->AddPair("Type", TypeName);
    r->AddPair("Model", FModel != nullptr ? FModel->Id() : std::string());
    // Enumerations are saved as numbers, so reordering their values would change the meaning of
    // files already written.
    r->AddPair("Kind", static_cast<std::int32_t>(Kind));
    // These settings are saved and read for custom materials only; for other kinds their values
    // are not kept in the file.
    if (Kind == TMaterialDefKind::mkCustom) {
        r->AddPair("ShadingModel", static_cast<std::int32_t>(ShadingModel));
        r->AddPair("UseTexturing", UseTexturing);
        r->AddPair("UseTexture0", UseTexture0);
        r->AddPair("UseLighting", UseLighting);
        r->AddPair("UseVertexColor", UseVertexColor);
        r->AddPair("UseSpecular", UseSpecular);
    }
    auto f = [&r](const char* AName, float AValue) { r->AddPair(AName, FloatToJSON(AValue)); };
    auto c = [&r](const char* AName, const TAlphaColorF& AValue) { r->AddPair(AName, Vector3DToString(AValue)); };
    r->AddPair("UseOpacity", UseOpacity);
    f("Opacity", Opacity);
    r->AddPair("DoubleSided", DoubleSided);
    c("Diffuse", Diffuse);
    c("Ambient", Ambient);
    c("Emissive", Emissive);
    c("Specular", Specular);
    f("SpecPow", SpecPow);
    f("Brightness", Brightness);
    c("ReflectionColor", ReflectionColor);
    f("ReflectionPower", ReflectionPower);
    r->AddPair("UseReflection", UseReflection);
    c("RefractionColor", RefractionColor);
    f("RefractionPower", RefractionPower);
    r->AddPair("UseRefraction", UseRefraction);
    f("Metallic", Metallic);
    f("Roughness", Roughness);
    f("AO", AO);
    r->AddPair("UseClipping", UseClipping);
    c("Clipping", Clipping);
    r->AddPair("UseAlphaCutoff", UseAlphaCutoff);
    f("AlphaCutoff", AlphaCutoff);
    r->AddPair("ParallaxOcclusionMapping", ParallaxOcclusionMapping);
    r->AddPair("ParallaxLevels", ParallaxLevels);
    f("NormalIntensity", NormalIntensity);
    r->AddPair("Tonemapping", static_cast<std::int32_t>(Tonemapping));
    f("TonemappingExposure", TonemappingExposure);
    AppendArray(*r, "Textures", FTextures.get());
    AppendArray(*r, "Shaders", FShaders.get());
    AppendArray(*r, "BehaviourRefs", FBehaviourRefs.get());
    AppendArray(*r, "Extensions", static_cast<const Fw::TObjectList<TExtensionDef>*>(FExtensions.get()));
    AppendArray(*r, "Materials", FMaterials.get());
    return r;
}

namespace {

// Guards the cast from a number in the file. ACount is the first value refused: with 11, 10 is
// kept, while 11 and -1 give ADefault. A new enumerator at the end needs a higher ACount, or it
// will load as the default.
template <class E>
E EnumOr(std::int32_t AValue, int ACount, E ADefault) {
    return AValue >= 0 && AValue < ACount ? static_cast<E>(AValue) : ADefault;
}

}  // namespace

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    // The class name is the first "Type"; the material source's is the last.
    TypeName.clear();
    // A lone "Type" is the class name, in which case first and last are the same value and
    // TypeName stays empty.
    if (AValue.Count() > 0) {
        const Fw::TJSONPair* first = AValue.Get("Type");
        const TJSONValue* last = AValue.GetLastValue("Type");
        if (first != nullptr && last != nullptr && last != first->JsonValue() && last->Is<Fw::TJSONString>())
            TypeName = last->Value();
    }
    // Comes after the base read, which a material made without an id depends on, and does nothing
    // if the constructor has already registered this one.
    RegisterInModel();
    // Must be known before the layers are read, because AddLayeredMaterial throws unless it is
    // mkLayered.
    Kind = EnumOr(ReadInteger(AValue, "Kind", 0), 11, TMaterialDefKind::mkDefault);
    if (Kind == TMaterialDefKind::mkCustom) {
        ShadingModel = EnumOr(ReadInteger(AValue, "ShadingModel", 0), 4, TTavolinShadingModel::smLambert);
        UseTexturing = ReadBoolean(AValue, "UseTexturing", false);
        UseTexture0 = ReadBoolean(AValue, "UseTexture0", false);
        UseLighting = ReadBoolean(AValue, "UseLighting", false);
        UseVertexColor = ReadBoolean(AValue, "UseVertexColor", false);
        UseSpecular = ReadBoolean(AValue, "UseSpecular", false);
    }
    // ADefault decides what a missing member means: Opacity becomes 1 and NormalIntensity 0,
    // whatever they held, while fields passed as their own default, such as SpecPow, keep their
    // value.
    auto f = [&](const char* AName, float& AField, double ADefault) {
        AField = static_cast<float>(ReadFloat(AValue, AName, ADefault));
    };
    UseOpacity = ReadBoolean(AValue, "UseOpacity", false);
    f("Opacity", Opacity, 1.0);
    DoubleSided = ReadBoolean(AValue, "DoubleSided", false);
    Diffuse = ReadColor(AValue, "Diffuse", Diffuse);
    Ambient = ReadColor(AValue, "Ambient", Ambient);
    Emissive = ReadColor(AValue, "Emissive", Emissive);
    Specular = ReadColor(AValue, "Specular", Specular);
    f("SpecPow", SpecPow, SpecPow);
    f("Brightness", Brightness, Brightness);
    ReflectionColor = ReadColor(AValue, "ReflectionColor", ReflectionColor);
    f("ReflectionPower", ReflectionPower, ReflectionPower);
    UseReflection = ReadBoolean(AValue, "UseReflection", false);
    RefractionColor = ReadColor(AValue, "RefractionColor", RefractionColor);
    f("RefractionPower", RefractionPower, RefractionPower);
    UseRefraction = ReadBoolean(AValue, "UseRefraction", false);
    f("Metallic", Metallic, Metallic);
    f("Roughness", Roughness, Roughness);
    f("AO", AO, AO);
    Clipping = ReadColor(AValue, "Clipping", Clipping);
    // When the file has no switch, the colour decides: an alpha of 0.5 turns clipping on and 0
    // turns it off. Clipping therefore has to be read before this line.
    if (HasValue(AValue, "UseClipping")) UseClipping = ReadBoolean(AValue, "UseClipping", false);
    else UseClipping = Clipping.A > 0.0f;
    f("AlphaCutoff", AlphaCutoff, 0.0);
    UseAlphaCutoff = ReadBoolean(AValue, "UseAlphaCutoff", false);
    ParallaxOcclusionMapping = ReadBoolean(AValue, "ParallaxOcclusionMapping", false);
    ParallaxLevels = ReadInteger(AValue, "ParallaxLevels", 16);
    f("NormalIntensity", NormalIntensity, 0.0);
    Tonemapping = EnumOr(ReadInteger(AValue, "Tonemapping", 0), 11, TTavolinTonemapping::tmNone);
    f("TonemappingExposure", TonemappingExposure, 0.0);

    ForEachObject(AValue, "Textures", [&](const TJSONObject& AItem) {
        if (!FTextures) FTextures = std::make_unique<Fw::TObjectList<TTextureDef>>(true);
        // The channel and the null asset are starting values for the texture's own FromJSON. The
        // unique_ptr frees the texture if reading it throws.
        auto t = std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false);
        t->FromJSON(AModel, AItem);
        FTextures->Add(t.get());
        t.release();
    });
    // An array without elements never ran the lambda, so the empty list is made here, matching
    // what ToJSON saved. The other lists do the same.
    if (AValue.GetValue("Textures") != nullptr && !FTextures)
        FTextures = std::make_unique<Fw::TObjectList<TTextureDef>>(true);
    ForEachObject(AValue, "Shaders", [&](const TJSONObject& AItem) {
        auto s = std::make_unique<TShaderDef>();
        // The list is made after the shader has been read, so a failing first shader leaves
        // FShaders null.
        s->FromJSON(AModel, AItem);
        if (!FShaders) FShaders = std::make_unique<Fw::TObjectList<TShaderDef>>(true);
        FShaders->Add(s.get());
        s.release();
    });
    if (AValue.GetValue("Shaders") != nullptr && !FShaders) FShaders = std::make_unique<Fw::TObjectList<TShaderDef>>(true);
    ForEachObject(AValue, "BehaviourRefs", [&](const TJSONObject& AItem) {
        auto b = std::make_unique<TBehaviourRefDef>();
        b->FromJSON(AModel, AItem);
        if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<Fw::TObjectList<TBehaviourRefDef>>(true);
        FBehaviourRefs->Add(b.get());
        TBehaviourRefDef* ref = b.release();
        // Queues just the references that the first lookup missed. By now the list owns the
        // object, so the queued pointer refers to the reference that stays in the material.
        if (AModel != nullptr && ref->Reference() == nullptr) AModel->AddLateResolve(ref, AItem);
    });
    if (AValue.GetValue("BehaviourRefs") != nullptr && !FBehaviourRefs)
        FBehaviourRefs = std::make_unique<Fw::TObjectList<TBehaviourRefDef>>(true);
    ForEachObject(AValue, "Extensions", [&](const TJSONObject& AItem) {
        // Extensions are appended as they come, without a check for repeated ids, so the order in
        // the file decides which one GetExtension finds.
        auto e = std::make_unique<TExtensionDef>();
        e->FromJSON(AModel, AItem);
        if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
        FExtensions->Add(e.get());
        e.release();
    });
    if (AValue.GetValue("Extensions") != nullptr && !FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    if (AValue.GetValue("Materials") != nullptr) {
        // Layers of layers are read recursively: a file may not nest them
        // deeper than the reader's stack can take.
        int depth = 0;
        // Counts the parents above this material: 0 for a top-level one, 1 for its layers. If the
        // limit were 2, a layer of a layer would have depth 2 and throw for having a "Materials"
        // member, even an empty one, but would load without it.
        for (const TMaterialDef* p = FParent; p != nullptr; p = p->FParent) ++depth;
        if (depth >= MaxLayeredMaterialDepth)
            throw Fw::Exception(Fw::Format("failed to load material %s - layered materials nested deeper than %d levels",
                                           Id(), MaxLayeredMaterialDepth));
    }
    ForEachObject(AValue, "Materials", [&](const TJSONObject& AItem) {
        // The empty id keeps the constructor from registering the layer as a top-level material
        // before its parent is set. Registration follows inside its FromJSON, which also counts
        // the parents through FParent.
        auto m = std::make_unique<TMaterialDef>(FModel, std::string());
        m->FParent = this;  // registered as a sub-material while it reads
        m->FromJSON(AModel, AItem);
        AddLayeredMaterial(m.get());  // refused (and freed) unless this one is layered
        m.release();
    });
}

}  // namespace Tavolin
