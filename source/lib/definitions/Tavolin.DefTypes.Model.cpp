/*
 * Builds, searches, measures, writes and reads the tree of one model, which owns its materials,
 * behaviours, lights, cameras, armatures, controllers and animations through owning containers.
 * Reading runs from FromJSON into ReadDocument, which creates definitions in a fixed order and
 * records each one with its JSON object. LateResolve then goes over that record, once all lists
 * exist, so references by id can point forward in the document. Texture assets are kept as plain
 * pointers and handled through TextureAssetServices. Registered users hear of the model's end
 * before any of its contents are freed.
 */
#include "lib/definitions/Tavolin.DefTypes.Model.h"

#include "framework/core/Classes.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

namespace Tavolin {

// The package is kept as a plain pointer and is not freed here. Behaviours and metadata are
// created at once because Behaviours() and ToJSON dereference them without a check; the lists of
// lights, cameras, armatures, controllers and animations stay null until something is added.
TModelDef::TModelDef(TMeshDef* AOwner, TTavolinAssetsPackage* APackage)
    : TMeshDef(AOwner),
      FPackage(APackage),
      FBehaviours(std::make_unique<Fw::TObjectList<TBehaviourDef>>(true)),
      FMetaData(std::make_unique<TModelMetaDef>()) {
    // The number is the object's own address as a signed decimal: an object at 0x1000 is called
    // "Model_4096". Two living models cannot share an address, but a later model may reuse the one
    // of a freed model.
    SetId(Fw::Format("Model_%d", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this))));
}

TModelDef::~TModelDef() {
    // A user may let go of others while it is told.
    while (!FUsers.empty()) {
        // The first element is fetched afresh on each pass, since an iterator kept across the call
        // would dangle if the told user removed another one.
        IModelDefUser* user = *FUsers.begin();
        // Erased before the call, so the loop ends even if the user does nothing, and a RemoveUser
        // call from inside ModelDefGoing finds nothing left to erase.
        FUsers.erase(FUsers.begin());
        user->ModelDefGoing(this);
    }
    FMetaData.reset();
    FBehaviours.reset();
    // The owned materials are freed while FSubMaterials still exists; that second dictionary holds
    // plain pointers, and clearing it frees nothing.
    FMaterials.Clear();
    FSubMaterials.Clear();
    ClearTextureAssets();
    FControllers.reset();
    FArmatures.reset();
    FAnimations.reset();
    FLights.reset();
    FCameras.reset();
}

void TModelDef::AddUser(IModelDefUser* AUser) {
    if (AUser != nullptr) FUsers.insert(AUser);
}

// Erasing a user that is not listed does nothing, so a user may call this without knowing whether
// it has been told already.
void TModelDef::RemoveUser(IModelDefUser* AUser) { FUsers.erase(AUser); }

// ------------------------------------------------------------ materials

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) {
    // Together with the mirrored check in RegisterSubMaterial this keeps an id from standing in
    // both dictionaries, so FindMaterialById has one answer. When it throws, the model has not
    // taken the material and the caller still owns it.
    if (FSubMaterials.ContainsKey(AId)) throw Fw::EListError("Duplicates not allowed");
    FMaterials.Add(AId, AMaterial);
}

TMaterialDef* TModelDef::FindMaterialById(const std::string& AId) const {
    // A top-level entry comes first; the sub-materials are asked only when that lookup gives null.
    if (TMaterialDef* m = FMaterials.Get(AId)) return m;
    TMaterialDef* r = nullptr;
    return FSubMaterials.TryGetValue(AId, r) ? r : nullptr;
}

void TModelDef::RegisterSubMaterial(const std::string& AId, TMaterialDef* AMaterial) {
    if (FMaterials.ContainsKey(AId)) throw Fw::EListError("Duplicates not allowed");
    // Stored without ownership: the parent material must unregister the sub-material before
    // freeing it, or the entry would dangle.
    FSubMaterials.Add(AId, AMaterial);
}

// Looks the material up under its present id, so it has to be called before that id changes;
// AMaterial must not be null.
void TModelDef::UnregisterSubMaterial(const TMaterialDef* AMaterial) {
    TMaterialDef* current = nullptr;
    // The pointer is compared as well as the id, so that a material which was refused registration
    // cannot remove the entry of another one with the same id.
    if (FSubMaterials.TryGetValue(AMaterial->Id(), current) && current == AMaterial) FSubMaterials.Remove(AMaterial->Id());
}

// ------------------------------------------------------------ behaviours

void TModelDef::AddBehaviour(TBehaviourDef* ABehaviour) { FBehaviours->Add(ABehaviour); }

// The unique_ptr covers the time until the list holds the object; after release the list is the
// owner and the caller gets a borrowed pointer.
TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour() {
    auto b = std::make_unique<TMaterialBehaviourDef>();
    AddBehaviour(b.get());
    return b.release();
}

// The reference is resolved by id at each call, so a behaviour that has been removed gives null
// and not a stale pointer.
TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const {
    return ARef != nullptr ? FindBehaviourById(ARef->Id()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(std::string_view AUniqueId) const {
    const int i = IndexOfBehaviourById(AUniqueId);
    return i >= 0 ? FBehaviours->Items(i) : nullptr;
}

// A linear search by exact id; the first match wins if two behaviours share one. The index holds
// only until the list changes.
int TModelDef::IndexOfBehaviourById(std::string_view AUniqueId) const {
    for (int i = 0; i < FBehaviours->Count(); ++i)
        if (FBehaviours->Items(i)->Id() == AUniqueId) return i;
    return -1;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef) {
    if (ARef != nullptr) RemoveBehaviourById(ARef->Id());
}

void TModelDef::RemoveBehaviourById(std::string_view AUniqueId) {
    const int i = IndexOfBehaviourById(AUniqueId);
    // The list owns its items, so this also frees the behaviour, and pointers to it become
    // invalid. An unknown id changes nothing.
    if (i >= 0) FBehaviours->Delete(i);
}

void TModelDef::ClearBehaviours() { FBehaviours->Clear(); }

// ------------------------------------------------------------ lights and cameras

void TModelDef::AddLight(TLightDef* ALight) {
    // Created on the first light, so a model without any has a null Lights() and ToJSON writes no
    // "Lights" member. Cameras, armatures, controllers and animations follow the same pattern.
    if (!FLights) FLights = std::make_unique<Fw::TObjectList<TLightDef>>(true);
    FLights->Add(ALight);
}

void TModelDef::AddCamera(TCameraDef* ACamera) {
    if (!FCameras) FCameras = std::make_unique<Fw::TObjectList<TCameraDef>>(true);
    FCameras->Add(ACamera);
}

TLightDef* TModelDef::GetLight(int AIndex) const {
    // A missing list, a negative index and an index past the end all give null, so a caller may
    // count upwards until null comes back.
    return FLights && AIndex >= 0 && AIndex < FLights->Count() ? FLights->Items(AIndex) : nullptr;
}

TCameraDef* TModelDef::GetCamera(int AIndex) const {
    return FCameras && AIndex >= 0 && AIndex < FCameras->Count() ? FCameras->Items(AIndex) : nullptr;
}

TLightDef* TModelDef::FindLightById(std::string_view AId) const {
    if (FLights)
        for (TLightDef* l : *FLights)
            if (l->Id() == AId) return l;
    return nullptr;
}

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const {
    if (FCameras)
        for (TCameraDef* c : *FCameras)
            if (c->Id() == AId) return c;
    return nullptr;
}

// ------------------------------------------------------------ armatures

void TModelDef::AddArmature(TArmatureDef* AArmature) {
    if (!FArmatures) FArmatures = std::make_unique<Fw::TObjectList<TArmatureDef>>(true);
    // The list owns its items, so the same armature entered twice would be freed twice; a repeated
    // call is therefore ignored.
    if (!FArmatures->Contains(AArmature)) FArmatures->Add(AArmature);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(TJointDef* ASkeletonJoint) const {
    if (ASkeletonJoint == nullptr) return nullptr;
    // The joint's own link to its armature answers first. The search below compares with root
    // joints only, so it can find a joint without that link just when it is a root.
    if (TArmatureDef* a = ASkeletonJoint->Armature()) return a;
    if (FArmatures)
        for (TArmatureDef* a : *FArmatures)
            if (a->Root() == ASkeletonJoint) return a;
    return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const {
    // An empty id is refused up front, as it would otherwise match the first armature that has no
    // id.
    if (AId.empty() || !FArmatures) return nullptr;
    for (TArmatureDef* a : *FArmatures)
        if (a->Id() == AId) return a;
    return nullptr;
}

// Armatures are asked in list order, so a joint id present in two of them gives the joint of the
// first.
TJointDef* TModelDef::FindJointById(std::string_view AName) const {
    if (FArmatures)
        for (TArmatureDef* a : *FArmatures)
            if (TJointDef* j = a->FindJointById(AName)) return j;
    return nullptr;
}

// ------------------------------------------------------------ controllers

void TModelDef::AddController(TControllerDef* AController) {
    if (!FControllers) FControllers = std::make_unique<Fw::TObjectList<TControllerDef>>(true);
    // Add returns the position in the list, which becomes the controller's index: the first
    // controller gets 0, the next 1.
    AController->SetIndex(FControllers->Add(AController));
}

// A controller with id "Body" is found by "Body", "#Body" and "#body". Lights, cameras, armatures
// and animations are matched by exact id instead.
TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const {
    if (FControllers)
        for (TControllerDef* c : *FControllers)
            if (Fw::SameText("#" + c->Id(), AName) || Fw::SameText(c->Id(), AName)) return c;
    if (AThrowException) throw Fw::Exception(Fw::Format("controller with id \"%s\" not found", AName));
    return nullptr;
}

// Compares pointers and not ids, so the transform must be the very object the controller was made
// for. The first controller with that target wins.
TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const {
    if (FControllers)
        for (TControllerDef* c : *FControllers)
            if (c->Target() == ATransform) return c;
    if (AThrowException) {
        const std::string id = ATransform != nullptr ? ATransform->Id() : std::string();
        // The two messages tell a model that has no controller list at all from one whose
        // controllers all have other targets.
        if (!FControllers) throw Fw::Exception(Fw::Format("controller for transform \"%s\" not found", id));
        throw Fw::Exception(Fw::Format("controller for mesh \"%s\" not found", id));
    }
    return nullptr;
}

// ------------------------------------------------------------ animations

void TModelDef::AddAnimation(TAnimationDef* AAnimation) {
    if (!FAnimations) FAnimations = std::make_unique<Fw::TObjectList<TAnimationDef>>(true);
    FAnimations->Add(AAnimation);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
    auto a = std::make_unique<TAnimationDef>(this);
    a->SetId(AId);
    AddAnimation(a.get());
    return a.release();
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const {
    if (FAnimations)
        for (TAnimationDef* a : *FAnimations)
            if (a->Id() == AName) return a;
    return nullptr;
}

void TModelDef::CacheAnimations(const std::vector<TAnimationSelector>& ASelected, TAnimationCachingFlags AFlags,
                                Fw::TComponent* AModel) {
    Fw::TStopwatch watch = Fw::TStopwatch::StartNew();
    // Leaves before the factory is asked for, so a model without animations needs no caching
    // driver and raises nothing.
    if (!FAnimations || FAnimations->Count() == 0) return;
    const TAnimationCachingFactory& factory = AnimationCachingFactory();
    if (!factory) throw Fw::Exception("failed to cache model animations - no animation caching available");
    std::unique_ptr<IAnimationCaching> caching = factory(this, AFlags, AModel);
    if (!caching) throw Fw::Exception("failed to cache model animations - no animation caching available");
    // A bake's callbacks may free the model (which may own this definition),
    // what it lies under, or this definition: the bakes end there, and
    // nothing of either is read after.
    struct TGoing : IModelDefUser {
        TModelDef* Def;
        bool Gone = false;
        // Registers with the model for as long as the bakes run. The object lives on the stack, so
        // Gone can still be read after the model has been freed.
        explicit TGoing(TModelDef* ADef) : Def(ADef) { Def->AddUser(this); }
        ~TGoing() override {
            // Once Gone is set, Def points to a model being destroyed or already freed, and it has
            // dropped this user from its list itself.
            if (!Gone) Def->RemoveUser(this);
        }
        void ModelDefGoing(TModelDef*) override { Gone = true; }
    };
    // Watches the component as the inner object watches the definition; either one going ends the
    // loop.
    const Fw::TComponent::THold held(AModel);
    int count = 0;
    {
        TGoing going(this);
        // Count is read anew on each pass, so the bound follows the list if a callback adds or
        // removes animations.
        for (int i = 0; i < FAnimations->Count(); ++i) {
            TAnimationDef* animation = FAnimations->Items(i);
            // An empty selection takes every animation. Otherwise only string entries can match: a
            // selection of "Walk" and the number 3 picks "Walk" alone, and a selection holding
            // just the number 3 picks nothing.
            bool selected = ASelected.empty();
            for (const TAnimationSelector& s : ASelected)
                if (const auto* text = std::get_if<std::string>(&s); text != nullptr && *text == animation->Id())
                    selected = true;
            // An animation whose buffering has left the None state is skipped, so a repeated call
            // does not bake it again.
            if (!selected || animation->BufferingState() != TAnimationBufferingState::None) continue;
            animation->Cache(caching.get());
            ++count;
            // Has to come straight after the bake, because the loop's own step reads FAnimations,
            // which no longer exists if the model went. The bake just made has been counted
            // already.
            if (going.Gone || held.Gone()) break;
        }
    }
    // The driver is released before the watch stops, so its clean-up is part of the logged time.
    // From here on only locals are used, as the model may be gone.
    caching.reset();
    watch.Stop();
    Fw::Log::d(Fw::Format("Caching %d animations: elapsed time %n ms", count, watch.ElapsedSeconds() * 1000.0));
}

// ------------------------------------------------------------ lookups

TCustomDef* TModelDef::FindDefById(std::string_view AId) {
    // The order decides which definition wins when several kinds share an id; for instance, a
    // light hides an animation of the same id.
    if (Id() == AId) return this;
    if (TCustomDef* r = FindChildById(AId, false)) return r;
    if (TCustomDef* r = FindLightById(AId)) return r;
    if (TCustomDef* r = FindCameraById(AId)) return r;
    if (TCustomDef* r = FindAnimationById(AId)) return r;
    // False makes a miss return null, so that the search can go on to armatures and joints instead
    // of ending in an exception.
    if (TCustomDef* r = FindControllerById(AId, false)) return r;
    if (TCustomDef* r = FindArmatureById(AId)) return r;
    return FindJointById(AId);
}

// Declaring this overload would hide the inherited ones of the same name; the using declarations
// in the class keep them callable on a model. The same goes for the two methods below.
void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices) {
    ForEachChildMesh([&](TMeshDef* m) { m->CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon) {
    ForEachChildMesh([&](TMeshDef* m) { m->CalcSmoothNormals(Method, WeldEpsilon, true); });
}

void TModelDef::CalcTangentBinormals() {
    ForEachChildMesh([&](TMeshDef* m) { m->CalcTangentBinormals(true); });
}

// ------------------------------------------------------------ texture assets

namespace {

// Every "/" becomes "\", then pairs of backslashes become one, left to right.
std::string NormalisedName(std::string AName) {
    // Both separators are made one first, so "tex/wood.png" and "tex\wood.png" compare equal.
    std::replace(AName.begin(), AName.end(), '/', '\\');
    std::string r;
    r.reserve(AName.size());
    for (std::size_t i = 0; i < AName.size(); ++i) {
        r += AName[i];
        // Skips the second of a pair, so "a//b" ends as "a\b". The skipped character starts no new
        // pair: three separators in a row leave two.
        if (AName[i] == '\\' && i + 1 < AName.size() && AName[i + 1] == '\\') ++i;
    }
    return r;
}

// The text after the last "\" or ":".
std::string NamePart(const std::string& AName) {
    // "C:\tex\wood.png" and "C:wood.png" both give "wood.png", and a name without a separator
    // comes back whole. Callers normalise first, so "/" need not be looked for.
    const std::size_t p = AName.find_last_of("\\:");
    return p == std::string::npos ? AName : AName.substr(p + 1);
}

}  // namespace

// The same object, or an equal original or current filename, counts as present. Names are compared
// as they stand, so "tex/wood.png" and "tex\wood.png" differ here although TryGetTextureAsset
// treats them as equal.
bool TModelDef::TextureAssetExists(TTavolinTextureAsset* AAsset) const {
    if (AAsset == nullptr) return false;
    if (std::find(FTextureAssets.begin(), FTextureAssets.end(), AAsset) != FTextureAssets.end()) return true;
    if (FTextureAssets.empty()) return false;
    ITextureAssetServices& s = TextureAssetServices();
    const std::string original = s.OriginalFilename(AAsset);
    const std::string name = s.Filename(AAsset);
    for (TTavolinTextureAsset* a : FTextureAssets)
        if (s.OriginalFilename(a) == original || s.Filename(a) == name) return true;
    return false;
}

void TModelDef::RegisterTextureAsset(TTavolinTextureAsset* AAsset) {
    // An asset that is turned away as a duplicate does not enter the list, so ClearTextureAssets
    // will not free it and it stays with the caller.
    if (AAsset == nullptr || TextureAssetExists(AAsset)) return;
    FTextureAssets.push_back(AAsset);
}

// Goes from the strictest match to the loosest: the object itself, then the whole normalised
// original filename, then the bare file name. Each pass covers the full list before the next
// starts, so a path match late in the list beats a bare name match early in it.
TTavolinTextureAsset* TModelDef::TryGetTextureAsset(TTavolinTextureAsset* AAsset) const {
    if (AAsset == nullptr) return nullptr;
    for (TTavolinTextureAsset* a : FTextureAssets)
        if (a == AAsset) return a;
    if (FTextureAssets.empty()) return nullptr;
    ITextureAssetServices& s = TextureAssetServices();
    const std::string original = NormalisedName(s.OriginalFilename(AAsset));
    for (TTavolinTextureAsset* a : FTextureAssets)
        if (NormalisedName(s.OriginalFilename(a)) == original) return a;
    const std::string name = NamePart(NormalisedName(s.Filename(AAsset)));
    for (TTavolinTextureAsset* a : FTextureAssets)
        if (NamePart(NormalisedName(s.Filename(a))) == name) return a;
    return nullptr;
}

void TModelDef::ClearTextureAssets() {
    std::vector<TTavolinTextureAsset*> assets;
    // The list is emptied before anything is freed, so the model holds no pointer to a freed asset
    // while the services run.
    assets.swap(FTextureAssets);
    // Returns before the services are asked for, so a model without texture assets can be
    // destroyed when none are available.
    if (assets.empty()) return;
    ITextureAssetServices& s = TextureAssetServices();
    // Assets that are not standalone are merely dropped from the list and left alive.
    for (TTavolinTextureAsset* a : assets)
        if (s.IsStandalone(a)) s.FreeAsset(a);
}

void TModelDef::RequestBitmapCache(TTavolinBitmapCache* ACache) {
    if (ACache == nullptr) return;
    // Cleared even when the model has no assets, so entries of an earlier request do not linger.
    ACache->Clear();
    if (FTextureAssets.empty()) return;
    ITextureAssetServices& s = TextureAssetServices();
    for (TTavolinTextureAsset* a : FTextureAssets)
        ACache->AddEntry()->SetBitmapReference(s.OriginalFilename(a), s.Bitmap(a));
}

void TModelDef::ApplyBitmapCache(TTavolinBitmapCache* ACache) {
    if (ACache == nullptr || ACache->Count() == 0) return;
    ITextureAssetServices& s = TextureAssetServices();
    for (int i = 0; i < ACache->Count(); ++i) {
        TTavolinBitmapCacheEntry* entry = ACache->Entries(i);
        // The new asset has no owner until it joins the list, so a failed import must free it
        // here. Assets from earlier entries stay in the model when the exception leaves.
        TTavolinTextureAsset* asset = s.CreateTextureAsset();
        try {
            s.ImportFromCachedBitmap(asset, entry->Filename(), entry->Bitmap());
        } catch (...) {
            s.FreeAsset(asset);
            throw;
        }
        // Set only after the import has succeeded; on a failure the entry keeps the flag it had.
        entry->SetIsOnlyRef(true);
        // Added directly, without the duplicate check of RegisterTextureAsset, so each cache entry
        // yields one asset.
        FTextureAssets.push_back(asset);
    }
}

// ------------------------------------------------------------ late resolution

void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue) {
    // Only the address of the JSON object is kept, so both the document and the definition must
    // stay alive until LateResolve has run or the list is cleared.
    FLateResolveList.emplace_back(ADef, &AValue);
}

void TModelDef::LateResolve() {
    std::vector<std::pair<TCustomDef*, const TJSONObject*>> list;
    // Taking the list out first lets a definition call AddLateResolve while it is being resolved
    // without invalidating this iteration, and no entry is resolved twice.
    list.swap(FLateResolveList);
    for (auto& [def, json] : list) def->LateResolveFromJSON(this, *json);
}

// ------------------------------------------------------------ size and document

std::int64_t TModelDef::GetSize() const {
    std::int64_t r = TMeshDef::GetSize() + StringByteSize(FFilename);
    r += static_cast<std::int64_t>(sizeof(FMaterials));
    for (const auto& pair : FMaterials) r += StringByteSize(pair.Key) + pair.Value->GetSize();
    // Adds the list object itself plus the size each item reports; a list that was never created
    // adds nothing.
    auto add = [&r](const auto& AList) {
        if (!AList) return;
        r += static_cast<std::int64_t>(sizeof(*AList));
        for (const auto* item : *AList) r += item->GetSize();
    };
    add(FArmatures);
    add(FControllers);
    add(FAnimations);
    return r;
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const {
    auto r = TMeshDef::ToJSON();
    // Encoded here and decoded in ReadDocument; the two must change together.
    r->AddPair("Filename", Fw::TURLEncoding::Encode(FFilename));
    TJSONArray& behaviours = r->AddArray("Behaviours");
    for (const TBehaviourDef* b : *FBehaviours) behaviours.Add(b->ToJSON());
    // Top-level materials only: sub-materials are written inside their parent.
    TJSONArray& materials = r->AddArray("Materials");
    for (const auto& pair : FMaterials) materials.Add(pair.Value->ToJSON());
    auto list = [&r](const char* AName, const auto& AList) {
        // A list that was never created leaves its member out, while one that was created and is
        // empty writes an empty array. "Behaviours" and "Materials" are written in either case.
        if (!AList) return;
        TJSONArray& a = r->AddArray(AName);
        for (const auto* item : *AList) a.Add(item->ToJSON());
    };
    list("Lights", FLights);
    list("Cameras", FCameras);
    list("Armatures", FArmatures);
    list("Controllers", FControllers);
    list("Animations", FAnimations);
    r->AddPair("MetaData", FMetaData->ToJSON());
    return r;
}

void TModelDef::FromJSON(const TJSONObject& AValue) {
    // Entries left from elsewhere would point into another document, so the record starts empty.
    FLateResolveList.clear();
    FReading = true;
    try {
        ReadDocument(AValue);
    } catch (...) {
        // The recorded addresses lead into the caller's document, which may be freed once the
        // exception has left. What was read up to then stays in the model.
        FLateResolveList.clear();
        FReading = false;
        throw;
    }
    FLateResolveList.clear();
    FReading = false;
}

namespace {

// The elements of an array member (another kind raises the invalid cast),
// each of which must be an object.
template <class F>
void EachObject(const TJSONValue* AList, F&& AFn) {
    // A missing member means an empty list and is not an error.
    if (AList == nullptr) return;
    for (const auto& element : AList->As<TJSONArray>()) AFn(element->As<TJSONObject>());
}

// The deepest nesting of child nodes ("Children", and "Meshes" of older
// documents) anywhere in the document (armatures and joints hold nodes too),
// walked without recursion.
int NodeDepth(const TJSONObject& ARoot) {
    // Each entry pairs a value with the count of node members above it. For
    // {"Children":[{"Children":[]}]} the root has 0, the outer array and its object 1, the inner
    // array 2, and the result is 2.
    std::vector<std::pair<const TJSONValue*, int>> work{{&ARoot, 0}};
    int deepest = 0;
    while (!work.empty()) {
        // The pair is copied out, so it stays valid after pop_back and while new entries make the
        // vector grow.
        auto [value, depth] = work.back();
        work.pop_back();
        deepest = std::max(deepest, depth);
        // Only containers can hold nodes: the (many) numbers and texts of
        // vertex data are passed over where they stand.
        const auto container = [](const TJSONValue& AValue) {
            return AValue.Kind() == Fw::TJSONKind::Array || AValue.Kind() == Fw::TJSONKind::Object;
        };
        if (const auto* array = value->TryAs<TJSONArray>()) {
            for (const auto& element : *array)
                if (container(*element)) work.emplace_back(&*element, depth);
        } else if (const auto* object = value->TryAs<TJSONObject>()) {
            for (const auto& pair : *object) {
                const TJSONValue* member = pair.JsonValue();
                if (member == nullptr) continue;
                const bool nodes = pair.Name() == "Children" || pair.Name() == "Meshes";
                // Only a node member raises the depth; arrays and other objects pass it on
                // unchanged. A node member holding a plain value is not walked but still counts as
                // a level.
                if (container(*member)) work.emplace_back(member, nodes ? depth + 1 : depth);
                else if (nodes) deepest = std::max(deepest, depth + 1);
            }
        }
    }
    return deepest;
}

}  // namespace

void TModelDef::ReadDocument(const TJSONObject& AValue) {
    FFilename = Fw::TURLEncoding::Decode(ReadString(AValue, "Filename", ""));

    EachObject(AValue.GetValue("Behaviours"), [&](const TJSONObject& AItem) {
        // A behaviour without "Type" is read as a material behaviour; any other class name ends
        // the whole read.
        const std::string type = ReadString(AItem, "Type", "TMaterialBehaviourDef");
        if (type != "TMaterialBehaviourDef")
            throw Fw::Exception(
                Fw::Format("reading model data failed - unsupported behaviour class \"%s\" found", type));
        // The behaviour is in the model's list before it is read, so the model still owns it if
        // reading throws.
        TMaterialBehaviourDef* b = AddNewMaterialBehaviour();
        b->FromJSON(this, AItem);
        AddLateResolve(b, AItem);
    });

    EachObject(AValue.GetValue("Materials"), [&](const TJSONObject& AItem) {
        auto m = std::make_unique<TMaterialDef>(this, std::string());
        try {
            // Reading can enter the material in FMaterials under its id. Comparing the entry with
            // this very object tells who owns it: releasing without an entry would leak it, and
            // keeping it despite an entry would free it twice. An equal id alone proves nothing,
            // as it may belong to another material.
            m->FromJSON(this, AItem);
        } catch (...) {
            // Once registered, the dictionary owns it.
            if (FMaterials.Get(m->Id()) == m.get()) m.release();
            throw;
        }
        if (FMaterials.Get(m->Id()) != m.get()) return;  // no id: not kept, freed here
        AddLateResolve(m.release(), AItem);
    });

    // Nodes are read recursively: a document may not nest them deeper than
    // the reader's stack can take.
    if (NodeDepth(AValue) > MaxNodeDepth)
        throw Fw::Exception(Fw::Format("reading model data failed - nodes nested deeper than %d levels", MaxNodeDepth));
    // A depth of 512 still passes the check above and 513 raises. The nodes must be read before
    // the controllers, which look up their targets among them.
    TMeshDef::FromJSON(this, AValue);

    EachObject(AValue.GetValue("Lights"), [&](const TJSONObject& AItem) {
        auto* light = new TLightDef(this);  // owned by the light list from here on
        light->FromJSON(this, AItem);
        AddLateResolve(light, AItem);
    });
    EachObject(AValue.GetValue("Cameras"), [&](const TJSONObject& AItem) {
        auto* camera = new TCameraDef(this);
        camera->FromJSON(this, AItem);
        AddLateResolve(camera, AItem);
    });

    const TJSONValue* armatures = AValue.GetValue("Armatures");
    // "Humanoids" stands in when "Armatures" is missing or is not an array. If neither is an
    // array, armatures are skipped without an error, unlike the other lists.
    if (armatures == nullptr || !armatures->Is<TJSONArray>()) armatures = AValue.GetValue("Humanoids");
    if (armatures != nullptr && armatures->Is<TJSONArray>()) {
        EachObject(armatures, [&](const TJSONObject& AItem) {
            auto a = std::make_unique<TArmatureDef>(this);
            // Read before it is added, so an armature that fails to load is freed here and does
            // not reach the model.
            a->FromJSON(this, AItem);
            AddArmature(a.get());
            AddLateResolve(a.release(), AItem);
        });
    }

    EachObject(AValue.GetValue("Controllers"), [&](const TJSONObject& AItem) {
        std::string targetId = ReadString(AItem, "Target", "");
        // "Mesh" is used when "Target" is missing or empty; a controller with neither cannot be
        // bound and ends the read.
        if (targetId.empty()) targetId = ReadString(AItem, "Mesh", "");
        if (targetId.empty())
            throw Fw::Exception(
                Fw::Format("failed to load controller %s - mesh id not set", ReadString(AItem, "Id", "")));
        // A skin that deforms no mesh of its own is bound to the model itself,
        // and the writer stores the model's id for it.
        TTransformDef* target = FindChildById(targetId, false);
        // Child nodes were searched first, so a child with the same id wins over the model. For a
        // model "Root", "root" and "#Root" are both accepted.
        if (target == nullptr && (Fw::SameText(Id(), targetId) || Fw::SameText("#" + Id(), targetId))) target = this;
        if (target == nullptr) throw Fw::Exception(Fw::Format("transform with id \"%s\" not found", targetId));
        auto c = std::make_unique<TControllerDef>(target);
        c->FromJSON(this, AItem);
        // Sets the index as well, so controllers are numbered in document order.
        AddController(c.get());
        AddLateResolve(c.release(), AItem);
    });

    EachObject(AValue.GetValue("Animations"), [&](const TJSONObject& AItem) {
        auto a = std::make_unique<TAnimationDef>(this);
        a->FromJSON(this, AItem);
        AddAnimation(a.get());
        AddLateResolve(a.release(), AItem);
    });

    if (!FMetaData) FMetaData = std::make_unique<TModelMetaDef>();
    // Without a "MetaData" member the model keeps the metadata object it has.
    if (const TJSONValue* meta = AValue.GetValue("MetaData")) FMetaData->FromJSON(this, meta->As<TJSONObject>());

    // Must stay last: only now have all lists been read, so a definition can find by id another
    // that came after it. An exception earlier on skips this step, and FromJSON drops the record.
    LateResolve();
}

}  // namespace Tavolin
